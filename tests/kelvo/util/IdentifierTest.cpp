#include "kelvo/util/Identifier.h"

#include "support/ManualClock.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

using kelvo_test::ManualClock;
using libs::kelvo::util::Clock;
using libs::kelvo::util::Identifier;
using namespace Qt::StringLiterals;

namespace {

// Local wall time of a calendar moment, as the identifiers read it.
qint64 localMillis(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms)).toMSecsSinceEpoch();
}

TEST(IdentifierTest, FormatValue)
{
    const struct {
        int32_t value;
        int32_t width;
        QString expected;
    } cases[] = {
        {5, 2, u"05"_s},
        {123, 2, u"123"_s},
        {0, 3, u"000"_s},
        {-5, 3, u"0-5"_s},
        {7, 0, u"7"_s},
        {7, -4, u"7"_s},
        {INT32_MIN, 12, u"0-2147483648"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Identifier::formatValue(c.value, c.width), c.expected) << c.value << " " << c.width;
}

TEST(IdentifierTest, Versions)
{
    EXPECT_EQ(Identifier::formatVersion(0), u"1.0"_s);
    EXPECT_EQ(Identifier::formatVersion(6), u"1.6"_s);
    EXPECT_EQ(Identifier::formatVersion(16), u"2.6"_s);
    EXPECT_EQ(Identifier::formatVersion(INT32_MAX), u"214748365.7"_s);
    for (int32_t version : {0, 6, 16, 123456})
        EXPECT_EQ(Identifier::parseVersion(Identifier::formatVersion(version)), version);
    EXPECT_EQ(Identifier::parseVersion(u"2.6"_s), 16);
    EXPECT_EQ(Identifier::parseVersion(u"-1.+3"_s), -17);
    for (const QString& bad : {u""_s, u"2"_s, u"2."_s, u".6"_s, u"2.6.1"_s, u" 2.6"_s, u"2.x"_s, u"300000000.0"_s})
        EXPECT_EQ(Identifier::parseVersion(bad), std::nullopt) << bad.toStdString();
}

TEST(IdentifierTest, FormAndCountWithinOneSecond)
{
    ManualClock clock(localMillis(2014, 1, 12, 15, 30, 0, 250));
    ManualClock::Installed installed(clock);
    EXPECT_EQ(Identifier::createUniqueID(), u"20140112T153000M000"_s);
    EXPECT_EQ(Identifier::createUniqueID(), u"20140112T153000M001"_s);
    clock.advance(700);
    EXPECT_EQ(Identifier::createUniqueID(), u"20140112T153000M002"_s);
    clock.advance(50);
    EXPECT_EQ(Identifier::createUniqueID(), u"20140112T153001M000"_s);
    clock.setWall(localMillis(2009, 11, 3, 4, 5, 6, 0));
    EXPECT_EQ(Identifier::createUniqueID(), u"20091103T040506M000"_s);
}

// Makes the 1000 identifiers of the clock's current second.
std::set<QString> useUpTheSecond()
{
    std::set<QString> made;
    for (int i = 0; i < 1000; ++i)
        made.insert(Identifier::createUniqueID());
    return made;
}

// Asks for one identifier more on another thread, where it must wait.
std::future<QString> askPastTheLimit()
{
    auto next = std::async(std::launch::async, [] { return Identifier::createUniqueID(); });
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    return next;
}

// Past the 1000th identifier of a second the call waits for the clock to
// reach the next second, and then counts from 000 again.
TEST(IdentifierTest, RollsOverAfter999)
{
    ManualClock clock(localMillis(2015, 6, 30, 23, 59, 59, 500));
    ManualClock::Installed installed(clock);
    const std::set<QString> made = useUpTheSecond();
    ASSERT_EQ(made.size(), 1000u);
    EXPECT_EQ(*made.rbegin(), u"20150630T235959M999"_s);

    auto next = askPastTheLimit();
    clock.advance(1000);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(next.get(), u"20150701T000000M000"_s);
}

// A clock whose wall time and steady time move separately.
class SplitClock : public Clock {
public:
    explicit SplitClock(qint64 wall) : wall_(wall) {}
    qint64 wallMillis() const override { return wall_.load(); }
    qint64 steadyMillis() const override { return steady_.load(); }
    std::atomic<qint64> wall_;
    std::atomic<qint64> steady_{5'000'000};
};

// When the second has not changed after the wait (the clock was set back
// meanwhile), restarting the count would repeat an identifier: the call
// waits on until the second changes.
TEST(IdentifierTest, CountRestartsOnlyOnceTheSecondHasChanged)
{
    SplitClock clock(localMillis(2016, 2, 29, 12, 0, 0, 100));
    ManualClock::Installed installed(clock);
    const std::set<QString> made = useUpTheSecond();

    auto next = askPastTheLimit();
    clock.steady_ += 1500;
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    clock.wall_ += 1000;
    ASSERT_EQ(next.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const QString id = next.get();
    EXPECT_EQ(id, u"20160229T120001M000"_s);
    EXPECT_FALSE(made.contains(id));
}

// The calls that must not wait: none once the second is spent, or the
// next second's first identifier, counted on from by every later call.
TEST(IdentifierTest, CallsThatNeverWaitPastTheLimit)
{
    ManualClock clock(localMillis(2017, 3, 4, 5, 6, 7, 100));
    ManualClock::Installed installed(clock);
    std::set<QString> made = useUpTheSecond();
    EXPECT_FALSE(Identifier::canCreateUniqueID());
    EXPECT_EQ(Identifier::tryCreateUniqueID(), std::nullopt);

    EXPECT_EQ(Identifier::createUniqueIDAhead(), u"20170304T050608M000"_s);
    EXPECT_EQ(Identifier::tryCreateUniqueID(), u"20170304T050608M001"_s);
    clock.advance(1000);
    EXPECT_TRUE(Identifier::canCreateUniqueID());
    EXPECT_EQ(Identifier::createUniqueID(), u"20170304T050608M002"_s);
    clock.advance(1000);
    EXPECT_EQ(Identifier::tryCreateUniqueID(), u"20170304T050609M000"_s);

    // A second taken ahead and spent as well: the wait lasts until the clock
    // has passed it, and nothing is made twice.
    clock.advance(1000);
    made = useUpTheSecond();
    const QString ahead = Identifier::createUniqueIDAhead();
    EXPECT_EQ(ahead, u"20170304T050611M000"_s);
    for (int i = 1; i < 1000; ++i)
        ASSERT_TRUE(Identifier::tryCreateUniqueID()) << i;
    EXPECT_EQ(Identifier::tryCreateUniqueID(), std::nullopt);
    auto next = askPastTheLimit();
    clock.advance(1000);
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    clock.advance(1000);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(next.get(), u"20170304T050612M000"_s);
}

} // namespace
