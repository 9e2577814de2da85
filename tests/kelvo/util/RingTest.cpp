#include "kelvo/util/Ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using libs::kelvo::util::swapInRing;

namespace {

struct Link {
    char name;
    Link* next = nullptr;
    Link* prev = nullptr;
};

// A ring of the letters, in order.
std::vector<Link> ringOf(const std::string& letters)
{
    std::vector<Link> links;
    for (char letter : letters)
        links.push_back({letter});
    const size_t n = links.size();
    for (size_t i = 0; i < n; ++i) {
        links[i].next = &links[(i + 1) % n];
        links[i].prev = &links[(i + n - 1) % n];
    }
    return links;
}

// The ring read forwards from `from`, checking every back link on the way.
std::string read(const Link* from)
{
    std::string letters;
    const Link* link = from;
    do {
        letters += link->name;
        EXPECT_EQ(link->next->prev, link);
        link = link->next;
    } while (link != from && letters.size() < 100);
    return letters;
}

TEST(RingTest, SwapsKeepTheRingWhole)
{
    const struct {
        const char* ring;
        int a;
        int b;
        const char* expected; // read from the node first in the ring before
    } cases[] = {
        {"ABCD", 0, 2, "ADCB"}, {"ABCD", 0, 1, "ACDB"}, {"ABCD", 1, 0, "ACDB"}, {"ABCD", 3, 0, "ADBC"},
        {"ABCD", 2, 2, "ABCD"}, {"AB", 0, 1, "AB"},     {"ABC", 0, 2, "ACB"},   {"A", 0, 0, "A"},
    };
    for (const auto& c : cases) {
        auto links = ringOf(c.ring);
        swapInRing(&links[c.a], &links[c.b], &Link::next, &Link::prev);
        EXPECT_EQ(read(&links[0]), c.expected) << c.ring << " " << c.a << "," << c.b;
    }
}

} // namespace
