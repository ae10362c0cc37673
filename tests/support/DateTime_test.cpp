/*
 * Checks date and time texts under a fixed clock and locale, and the real clock against Qt's. The
 * fixture sets the clock and each test picks its locale; both settings outlive the fixture object,
 * so TearDown clears them for the tests that follow. The clock test changes the TZ variable of the
 * process instead and puts it back itself.
 */
#include "support/host/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace fervane::host {
namespace {

class DateTimeTest : public ::testing::Test {
protected:
    void SetUp() override { SetFixedClock(QDateTime(QDate(1999, 12, 21), QTime(14, 3, 5))); }
    void TearDown() override
    {
        SetFixedClock(std::nullopt);
        SetFixedLocale(std::nullopt);
    }
};

TEST_F(DateTimeTest, TimeStampFollowsTheLocale)
{
    // The same moment differs in field order, year digits and 12 or 24 hours: 14:03:05 becomes
    // 2:03:05 PM for the United States.
    struct Row {
        QLocale locale;
        const char* stamp;
        const char* month;
    } rows[] = {
        {QLocale(QLocale::German, QLocale::Germany), "21.12.99 14:03:05 - ", "Dez"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "12/21/99 2:03:05 PM - ", "Dec"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "21/12/1999 14:03:05 - ", "Dec"},
        {QLocale(QLocale::French, QLocale::France), "21/12/1999 14:03:05 - ", "d\xC3\xA9" "c"},
    };
    for (const Row& row : rows) {
        SetFixedLocale(row.locale);
        EXPECT_EQ(TimeStamp(), row.stamp) << row.locale.name().toStdString();
        EXPECT_EQ(ShortMonthName(12), row.month) << row.locale.name().toStdString();
    }
}

TEST_F(DateTimeTest, LongTimeHasSecondsAndNoTimeZone)
{
    SetFixedLocale(QLocale(QLocale::German, QLocale::Germany));
    SetFixedClock(QDateTime(QDate(2026, 1, 2), QTime(9, 8, 7)));
    EXPECT_EQ(LongTimeText(Now()), "09:08:07");
    EXPECT_EQ(ShortDateText(Now()), "02.01.26");
}

// The real clock: the same moment and the same local date and time as Qt's
// own local time, in zones east and west of UTC and with half-hour offsets.
TEST(DateTimeClock, NowIsTheLocalTimeOfTheZone)
{
    const char* previous = std::getenv("TZ");
    // Copied before the loop, as setenv may overwrite what getenv pointed to.
    const std::string saved = previous != nullptr ? previous : "";
    for (const char* zone : {"UTC", "America/New_York", "Australia/Adelaide", "Asia/Kathmandu"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        const QDateTime qt = QDateTime::currentDateTime();
        const QDateTime ours = Now();
        // The two clocks are read one after the other, so a small difference is allowed.
        EXPECT_LE(std::llabs(ours.toSecsSinceEpoch() - qt.toSecsSinceEpoch()), 2) << zone;
        EXPECT_LE(std::abs(ours.time().secsTo(qt.time())), 2) << zone;
        EXPECT_EQ(ours.date(), qt.date()) << zone;  // may differ only within 2 s of midnight
        // Compared exactly, in seconds: Kathmandu, for example, is 20700 ahead of UTC.
        EXPECT_EQ(ours.offsetFromUtc(), qt.offsetFromUtc()) << zone;
    }
    if (previous != nullptr)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(DateTimeText, CharacterCountCountsCharactersNotBytes)
{
    EXPECT_EQ(CharacterCount(""), 0u);
    EXPECT_EQ(CharacterCount("21.12.99 - "), 11u);
    // Four bytes but three characters. The literal is split because "c" is a hex digit and would
    // otherwise join the escape before it.
    EXPECT_EQ(CharacterCount("d\xC3\xA9" "c"), 3u);
}

}  // namespace
}  // namespace fervane::host
