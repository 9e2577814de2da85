// Weak references to scene nodes: the node while it lives, none after, and
// never a newer node that happens to take the same address.
#include "kelvo/gfx/AnimationRef.h"

#include "kelvo/gfx/TestNode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>

using kelvo_test::TestNode;
using libs::kelvo::gfx::Animation;
using libs::kelvo::gfx::AnimationRef;

TEST(AnimationRefTest, AnswersTheNodeWhileItLivesAndNoneAfter)
{
    EXPECT_EQ(AnimationRef().get(), nullptr);
    EXPECT_EQ(AnimationRef(nullptr).get(), nullptr);
    EXPECT_FALSE(AnimationRef(nullptr));

    // Storage of our own, so that the next node surely takes the same address.
    alignas(TestNode) std::byte storage[sizeof(TestNode)];
    TestNode* const first = new (storage) TestNode();
    Animation* const address = first;
    const AnimationRef ref(address);
    AnimationRef copy = ref;
    EXPECT_EQ(ref.get(), address);
    EXPECT_TRUE(copy);
    std::destroy_at(first);
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_FALSE(copy);

    // A newer node at the very address of the dead one is not it: the old
    // references still answer none.
    TestNode* const next = new (storage) TestNode();
    EXPECT_EQ(static_cast<Animation*>(next), address);
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_FALSE(copy);
    copy = AnimationRef(next);
    EXPECT_EQ(copy.get(), next);
    copy.reset();
    EXPECT_EQ(copy.get(), nullptr);
    std::destroy_at(next);
}
