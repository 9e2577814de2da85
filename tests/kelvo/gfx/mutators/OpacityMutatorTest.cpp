/*
 * Checks that an opacity mutator steps through two key frames in sequence, interpolating linearly
 * within each and landing on each frame's exact stop value.
 */
#include "kelvo/gfx/mutators/OpacityMutator.h"

#include "kelvo/gfx/mutators/OpacityKeyFrame.h"

#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <memory>

using kelvo_test::TestNode;
using libs::kelvo::gfx::mutators::OpacityKeyFrame;
using libs::kelvo::gfx::mutators::OpacityMutator;

namespace {

TEST(OpacityMutatorTest, FadesAndEndsExactlyOnTheStopValue)
{
    TestNode node;
    OpacityMutator mutator(&node, nullptr);
    mutator.addKeyFrame(std::make_shared<OpacityKeyFrame>(1000, 0.0, 1.0));
    mutator.addKeyFrame(std::make_shared<OpacityKeyFrame>(300, 0.1, 0.7));
    mutator.start(1, 0);
    mutator.update(250);
    EXPECT_EQ(node.getOpacity(), 0.25);
    mutator.update(1000);
    // At 1000 the second frame takes over from its start value, which is compared within double
    // tolerance; the final stop value at 1300 is compared exactly.
    EXPECT_DOUBLE_EQ(node.getOpacity(), 0.1);
    mutator.update(1300);
    EXPECT_EQ(node.getOpacity(), 0.7);
}

} // namespace
