/*
 * Checks a fixed-capacity ring of pointers through what its calls return. addObject appends until
 * the capacity is reached and then drops the oldest entry. getObject counts from the oldest entry
 * and getLastObject from the newest, and both give nullptr outside the filled range. setLastObject
 * replaces the newest entry in place, and toString lists the entries oldest first.
 */
#include "kelvo/util/RingBuffer.h"

#include <gtest/gtest.h>

using libs::kelvo::util::RingBuffer;
using namespace Qt::StringLiterals;

namespace {

// The ring's toString is seen to print each held item's own toString, indented by two spaces, so
// the name is what appears in the listing.
struct Item {
    QString name;
    QString toString() const { return name; }
};

TEST(RingBufferTest, OverwritesTheOldestWhenFull)
{
    Item a{u"A"_s}, b{u"B"_s}, c{u"C"_s}, d{u"D"_s}, e{u"E"_s};
    RingBuffer<Item> ring(3);
    ring.addObject(&a);
    EXPECT_EQ(ring.getObject(0), &a);
    EXPECT_EQ(ring.getLastObject(0), &a);
    EXPECT_EQ(ring.getObject(1), nullptr);
    ring.addObject(&b);
    ring.addObject(&c);
    ring.addObject(&d);
    EXPECT_EQ(ring.getSize(), 3);
    EXPECT_EQ(ring.getMaxSize(), 3);
    // With capacity 3 and four adds, A was dropped: index 0 is now B, the oldest survivor, and
    // index 2 is D.
    EXPECT_EQ(ring.getObject(0), &b);
    EXPECT_EQ(ring.getObject(2), &d);
    EXPECT_EQ(ring.getLastObject(0), &d);
    // Counting back from the newest: 0 is D, 1 is C, 2 is B.
    EXPECT_EQ(ring.getLastObject(2), &b);
    EXPECT_EQ(ring.getObject(3), nullptr);
    EXPECT_EQ(ring.getLastObject(-1), nullptr);
    // Replaces D without adding, so B stays and the size stays 3, as the listing shows.
    ring.setLastObject(&e);
    EXPECT_EQ(ring.getLastObject(0), &e);
    EXPECT_EQ(ring.toString(), u"RingBuffer:\n  B\n  C\n  E\n"_s);

    // After removeAll the ring fills again from the start, so the next add is both first and last.
    ring.removeAll();
    EXPECT_EQ(ring.getSize(), 0);
    EXPECT_EQ(ring.getObject(0), nullptr);
    ring.addObject(&a);
    EXPECT_EQ(ring.getSize(), 1);
    EXPECT_EQ(ring.getObject(0), &a);
    EXPECT_EQ(ring.getLastObject(0), &a);
}

TEST(RingBufferTest, DegenerateRingsDoNoHarm)
{
    Item a{u"A"_s};
    // A capacity of 0 takes calls but keeps nothing; a negative capacity is read as 0.
    RingBuffer<Item> empty(0);
    empty.addObject(&a);
    empty.setLastObject(&a);
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.getObject(0), nullptr);
    EXPECT_EQ(RingBuffer<Item>(-5).getMaxSize(), 0);

    RingBuffer<Item> one(1);
    one.setLastObject(&a); // empty ring: nothing to replace
    EXPECT_EQ(one.getSize(), 0);
    Item b{u"B"_s};
    one.addObject(&a);
    one.addObject(&b);
    EXPECT_EQ(one.getObject(0), &b);
    EXPECT_EQ(one.toString(), u"RingBuffer:\n  B\n"_s);
}

} // namespace
