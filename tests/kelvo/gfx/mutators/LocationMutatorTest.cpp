#include "kelvo/gfx/mutators/LocationMutator.h"

#include "kelvo/gfx/mutators/LocationKeyFrame.h"

#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <memory>

using kelvo_test::TestNode;
using libs::kelvo::gfx::Point;
using libs::kelvo::gfx::mutators::LocationKeyFrame;
using libs::kelvo::gfx::mutators::LocationMutator;

namespace {

// Every quarter from (10, 20) by 100 across and 50 down or up. The start is
// off the origin on purpose: cos 90 degrees is not exactly 0, and a start x
// of 10 computed as 9.99999... must still give 10.
TEST(LocationMutatorTest, EveryQuarterEllipseStartsAndStopsOnItsPoints)
{
    const struct {
        bool clockwise;
        int32_t stopX;
        int32_t stopY;
        Point middle; // 45 degrees along the arc
    } rows[] = {
        {true, 110, 70, {80, 34}},     // right and down, about (10, 70)
        {true, -90, 70, {-19, 55}},    // left and down, about (-90, 20)
        {true, 110, -30, {39, -15}},   // right and up, about (110, 20)
        {true, -90, -30, {-60, 5}},    // left and up, about (10, -30)
        {false, 110, 70, {39, 55}},    // right and down, about (110, 20)
        {false, -90, 70, {-60, 34}},   // left and down, about (10, 70)
        {false, 110, -30, {80, 5}},    // right and up, about (10, -30)
        {false, -90, -30, {-19, -15}}, // left and up, about (-90, 20)
    };
    for (const auto& row : rows) {
        const LocationKeyFrame frame(100, 10, 20, row.stopX, row.stopY, true, row.clockwise);
        SCOPED_TRACE(testing::Message() << (row.clockwise ? "clockwise to " : "anticlockwise to ") << row.stopX << ","
                                        << row.stopY);
        EXPECT_EQ(LocationMutator::locationAt(frame, 0.0), (Point{10, 20}));
        EXPECT_EQ(LocationMutator::locationAt(frame, 0.5), row.middle);
        EXPECT_EQ(LocationMutator::locationAt(frame, 1.0), (Point{row.stopX, row.stopY}));
    }
    // From the origin: about (70, 14) halfway along the arc centred at (0, 50).
    EXPECT_EQ(LocationMutator::locationAt(LocationKeyFrame(100, 0, 0, 100, 50, true, true), 0.5), (Point{70, 14}));
}

TEST(LocationMutatorTest, MovesItsNodeStraightOrAlongTheArc)
{
    TestNode node;
    LocationMutator mutator(&node, nullptr);
    mutator.addKeyFrame(std::make_shared<LocationKeyFrame>(100, 10, 20, 110, 70));
    mutator.addKeyFrame(std::make_shared<LocationKeyFrame>(100, 110, 70, 10, 20, true, false));
    mutator.start(1, 0);

    const struct {
        int64_t now;
        Point at;
    } steps[] = {
        {0, {10, 20}},    {29, {39, 34}},  // 0.29 of 100 is 28.999... in doubles
        {100, {110, 70}}, {150, {80, 34}}, // left and up, anticlockwise, about (10, 70)
        {200, {10, 20}},
    };
    for (const auto& step : steps) {
        mutator.update(step.now);
        EXPECT_EQ(node.getLocation(), step.at) << step.now;
    }
    EXPECT_FALSE(mutator.isRunning());
}

} // namespace
