// Weak references to scene nodes: the node while it lives, none after, and
// never a newer node that happens to take the same address.
#include "kelvo/gfx/AnimationRef.h"

#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <memory>

using kelvo_test::TestNode;
using libs::kelvo::gfx::Animation;
using libs::kelvo::gfx::AnimationRef;

TEST(AnimationRefTest, AnswersTheNodeWhileItLivesAndNoneAfter)
{
    EXPECT_EQ(AnimationRef().get(), nullptr);
    EXPECT_EQ(AnimationRef(nullptr).get(), nullptr);
    EXPECT_FALSE(AnimationRef(nullptr));

    auto node = std::make_unique<TestNode>();
    Animation* const address = node.get();
    const AnimationRef ref(address);
    AnimationRef copy = ref;
    EXPECT_EQ(ref.get(), address);
    EXPECT_TRUE(copy);
    node.reset();
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_FALSE(copy);

    // A node made afterwards may reuse the memory; the old reference still
    // answers none.
    auto next = std::make_unique<TestNode>();
    EXPECT_EQ(ref.get(), nullptr);
    copy = AnimationRef(next.get());
    EXPECT_EQ(copy.get(), next.get());
    copy.reset();
    EXPECT_EQ(copy.get(), nullptr);
}
