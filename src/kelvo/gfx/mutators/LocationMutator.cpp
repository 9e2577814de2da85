/*
 * Finds a node's location at time t from the active LocationKeyFrame: a straight line or a quarter
 * ellipse at the step's fraction, and exactly the stop point on a step marked last. For the
 * ellipse, quarterOf picks the centre corner and the arc's angles from the turn and the direction
 * of travel.
 */
#include "kelvo/gfx/mutators/LocationMutator.h"

#include "kelvo/gfx/Animation.h"

#include <cstdlib>

namespace libs::kelvo::gfx::mutators {

namespace {

// Where the quarter ellipse is centred and which arc of it runs from start
// to stop. Angles: 0 top, 90 right, clockwise on the screen.
struct Quarter {
    bool centreAtStartX; // centre (sx, ey), else (ex, sy)
    int32_t startAngle;
    int32_t stopAngle;
};

// Example: clockwise, right and down from (0,0) to (4,3): the centre is (0,3) and the arc runs 0
// to 90, from the ellipse's top at (0,0) to its right side at (4,3).
Quarter quarterOf(bool clockwise, bool right, bool down)
{
    if (clockwise) {
        if (right)
            return down ? Quarter{true, 0, 90} : Quarter{false, 270, 360};
        return down ? Quarter{false, 90, 180} : Quarter{true, 180, 270};
    }
    if (right)
        return down ? Quarter{false, 270, 180} : Quarter{true, 180, 90};
    return down ? Quarter{true, 0, -90} : Quarter{false, 90, 0};
}

} // namespace

Point LocationMutator::locationAt(const LocationKeyFrame& frame, double f)
{
    const int32_t sx = frame.getStartX();
    const int32_t sy = frame.getStartY();
    const int32_t ex = frame.getStopX();
    const int32_t ey = frame.getStopY();
    if (!frame.isElliptical())
        return {truncate(sx + (static_cast<double>(ex) - sx) * f), truncate(sy + (static_cast<double>(ey) - sy) * f)};
    const Quarter quarter = quarterOf(frame.isClockwise(), ex > sx, ey > sy);
    // Differences are taken in 64 bits, so extreme int32 coordinates cannot overflow before the
    // absolute value.
    const auto a = static_cast<int32_t>(std::llabs(int64_t{ex} - sx));
    const auto b = static_cast<int32_t>(std::llabs(int64_t{ey} - sy));
    const int32_t cx = quarter.centreAtStartX ? sx : ex;
    const int32_t cy = quarter.centreAtStartX ? ey : sy;
    return getEllipseLocation(cx, cy, a, b, quarter.startAngle, quarter.stopAngle, f);
}

void LocationMutator::mutate(int64_t t)
{
    const Step step = activeKeyFrame(t);
    if (!step.frame)
        return;
    const auto& frame = frameAs<LocationKeyFrame>(*step.frame);
    const Point at = step.last ? Point{frame.getStopX(), frame.getStopY()} : locationAt(frame, step.f);
    target().setLocation(at.x, at.y);
}

} // namespace libs::kelvo::gfx::mutators
