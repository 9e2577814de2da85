/*
 * Tests the per-address budget of failed logins against a manual clock, so that the window is
 * stepped in exact milliseconds. Failures count within a sliding window per address. The table of
 * addresses has a size bound and forgets the address whose latest failure is oldest.
 */
#include "server/LoginFailures.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace {

using tarvik::server::LoginFailures;

class LoginFailuresTest : public testing::Test {
protected:
    kelvo_test::ManualClock clock_;
    // Members are built in declaration order, so clock_ exists before installed_ takes it.
    kelvo_test::ManualClock::Installed installed_{clock_};
};

TEST_F(LoginFailuresTest, TenFailuresWithinAMinuteUseUpTheBudgetOfThatAddressOnly)
{
    LoginFailures failures;
    const QString guesser = QStringLiteral("6.6.6.6");
    // Failures one second apart land at 0, 1000, …, 9000 ms, and the loop leaves the clock at
    // 10000 ms.
    for (int i = 0; i < LoginFailures::LIMIT; ++i) {
        EXPECT_FALSE(failures.isExhausted(guesser)) << i;
        failures.add(guesser);
        clock_.advance(1000);
    }
    EXPECT_TRUE(failures.isExhausted(guesser));
    EXPECT_FALSE(failures.isExhausted(QStringLiteral("7.7.7.7")));

    // A sliding window: room again once the first failure is 60 s old, and
    // only for one more.
    clock_.advance(60000 - 10 * 1000 - 1);
    EXPECT_TRUE(failures.isExhausted(guesser));
    clock_.advance(1);
    EXPECT_FALSE(failures.isExhausted(guesser));
    failures.add(guesser);
    // The new failure takes the freed slot. One second later the failure at 1000 ms leaves the
    // window.
    EXPECT_TRUE(failures.isExhausted(guesser));
    clock_.advance(1000);
    EXPECT_FALSE(failures.isExhausted(guesser));
}

TEST_F(LoginFailuresTest, SlowFailuresNeverUseItUp)
{
    LoginFailures failures;
    const QString address = QStringLiteral("10.0.0.1");
    for (int i = 0; i < 100; ++i) {
        failures.add(address);
        EXPECT_FALSE(failures.isExhausted(address)) << i;
        // Ten failures span 9 × 6700 = 60300 ms, so the oldest has left the window before the
        // tenth arrives.
        clock_.advance(6700); // nine gaps span more than a minute
    }
}

TEST_F(LoginFailuresTest, TheTableForgetsTheAddressThatFailedLongestAgo)
{
    // Here two failures exhaust an address and the table holds three.
    LoginFailures failures(2, 60000, 3);
    for (const char* address : {"a", "b", "c"}) {
        failures.add(QString::fromLatin1(address));
        failures.add(QString::fromLatin1(address));
    }
    EXPECT_TRUE(failures.isExhausted(QStringLiteral("a")));
    // "a" fails again, so "b" is now the one that failed longest ago.
    failures.add(QStringLiteral("a"));
    // Adding d drops b, whose latest failure is now the oldest. With one failure, d stays below
    // the limit of two.
    failures.add(QStringLiteral("d"));
    EXPECT_EQ(failures.size(), 3);
    EXPECT_FALSE(failures.isExhausted(QStringLiteral("b")));
    EXPECT_TRUE(failures.isExhausted(QStringLiteral("a")));
    EXPECT_TRUE(failures.isExhausted(QStringLiteral("c")));
    EXPECT_FALSE(failures.isExhausted(QStringLiteral("d")));
}

} // namespace
