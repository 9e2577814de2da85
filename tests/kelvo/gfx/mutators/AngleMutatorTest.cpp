/*
 * Checks that an angle mutator turning a test node from 350 to 370 over 100 time units
 * interpolates linearly and writes the angle back to the node reduced into the 0 to 359 range.
 */
#include "kelvo/gfx/mutators/AngleMutator.h"

#include "kelvo/gfx/mutators/AngleKeyFrame.h"

#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <memory>

using kelvo_test::TestNode;
using libs::kelvo::gfx::mutators::AngleKeyFrame;
using libs::kelvo::gfx::mutators::AngleMutator;

namespace {

TEST(AngleMutatorTest, TurnsPastTheFullCircleAndStoresItInRange)
{
    TestNode node;
    AngleMutator mutator(&node, nullptr);
    mutator.addKeyFrame(std::make_shared<AngleKeyFrame>(100, 350, 370));
    mutator.start(1, 1000);
    const struct {
        int64_t now;
        int32_t angle;
    } steps[] = {{1000, 350}, {1025, 355}, {1050, 0}, {1099, 9}, {1100, 10}};
    for (const auto& step : steps) {
        mutator.update(step.now);
        EXPECT_EQ(node.getAngle(), step.angle) << step.now;
    }
}

} // namespace
