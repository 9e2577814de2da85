/*
 * Checks that a scale mutator interpolates the x and y axes separately across two key frames, and
 * that a negative interpolated scale is read back from the test node as 0.
 */
#include "kelvo/gfx/mutators/ScaleMutator.h"

#include "kelvo/gfx/mutators/ScaleKeyFrame.h"

#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <memory>

using kelvo_test::TestNode;
using libs::kelvo::gfx::mutators::ScaleKeyFrame;
using libs::kelvo::gfx::mutators::ScaleMutator;

namespace {

TEST(ScaleMutatorTest, ScalesEachAxisAndTheNodeClampsNegatives)
{
    TestNode node;
    ScaleMutator mutator(&node, nullptr);
    mutator.addKeyFrame(std::make_shared<ScaleKeyFrame>(100, -1.0, 1.0));
    mutator.addKeyFrame(std::make_shared<ScaleKeyFrame>(100, 1.0, 2.0, 3.0, 0.5));
    mutator.start(1, 0);
    mutator.update(25);
    // At 25 the first frame gives -1 + 0.25 × 2 = -0.5 on both axes, expected back as 0.
    EXPECT_EQ(node.getScaleX(), 0.0);
    EXPECT_EQ(node.getScaleY(), 0.0);
    mutator.update(75);
    EXPECT_EQ(node.getScaleX(), 0.5);
    mutator.update(150);
    // Halfway through the second frame x runs from 1 to 3 and y from 2 to 0.5, giving 2.0 and
    // 1.25.
    EXPECT_EQ(node.getScaleX(), 2.0);
    EXPECT_EQ(node.getScaleY(), 1.25);
    mutator.update(200);
    EXPECT_EQ(node.getScaleX(), 3.0);
    EXPECT_EQ(node.getScaleY(), 0.5);
}

} // namespace
