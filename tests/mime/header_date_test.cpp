/*
 * Pins down the text of a mail Date value: the zone offset, the English local time, and the two
 * joined together. Zone and Time build their inputs by hand, so those cases are compared exactly
 * and do not depend on the clock or zone of the machine. The last test reads the present time and
 * can therefore only match a pattern.
 */
#include "mime/header_date.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>

namespace {

struct ZoneCase {
    const char* label;
    platform::TimeZoneQuery zone;
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const ZoneCase& c) {
    return out << c.label;
}

// A bias is the number of minutes added to local time to reach UTC, so its sign is the reverse of
// the printed one: -480 gives +0800.
platform::TimeZoneQuery Zone(std::int32_t bias, std::int32_t daylightBias = 0,
                             bool daylightInForce = false, bool succeeded = true) {
    platform::TimeZoneQuery zone;
    zone.succeeded = succeeded;
    zone.bias = bias;
    zone.daylightBias = daylightBias;
    zone.daylightInForce = daylightInForce;
    return zone;
}

class ZoneTexts : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneTexts, SignHoursAndMinutesOfTheOffset) {
    EXPECT_EQ(FormatZoneText(GetParam().zone), GetParam().expected);
}

// The daylight bias counts only while daylight time is in force: 300 - 60 = 240 minutes prints
// -0400, and 30 - 60 = -30 prints +0030. A failed query ignores both biases; otherwise the last
// case would print +0900.
INSTANTIATE_TEST_SUITE_P(
    Biases, ZoneTexts,
    testing::Values(ZoneCase{"China", Zone(-480), "+0800"},
                    ZoneCase{"UsEastern", Zone(300), "-0500"},
                    ZoneCase{"India", Zone(-330), "+0530"},
                    ZoneCase{"Newfoundland", Zone(210), "-0330"}, ZoneCase{"Utc", Zone(0), "+0000"},
                    ZoneCase{"DaylightInForce", Zone(0, -60, true), "+0100"},
                    ZoneCase{"DaylightNotInForce", Zone(0, -60, false), "+0000"},
                    ZoneCase{"DaylightAddsToBias", Zone(300, -60, true), "-0400"},
                    ZoneCase{"DaylightCrossesZero", Zone(30, -60, true), "+0030"},
                    ZoneCase{"QueryFailed", Zone(-480, -60, true, false), "+0000"}),
    [](const testing::TestParamInfo<ZoneCase>& info) { return std::string(info.param.label); });

std::tm Time(int year, int month, int day, int weekday, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    // Months in std::tm count from 0, so March is stored as 2, and month 13 becomes 12, one past
    // the last valid value.
    time.tm_mon = month - 1;
    time.tm_mday = day;
    // The weekday is stored as given, with Sunday as 0, and is not derived from the date. The test
    // of day names relies on this when it pairs one date with all seven weekdays.
    time.tm_wday = weekday;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

TEST(LocalTimeText, EnglishNamesAndTwoDigitFields) {
    EXPECT_EQ(FormatLocalTimeText(Time(2011, 3, 7, 1, 14, 5, 9)), "Mon, 07 Mar 2011 14:05:09 ");
    // Second 60 is the leap second that std::tm allows.
    EXPECT_EQ(FormatLocalTimeText(Time(1999, 12, 31, 5, 23, 59, 60)), "Fri, 31 Dec 1999 23:59:60 ");
}

TEST(LocalTimeText, EveryDayAndMonthName) {
    const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int day = 0; day < 7; ++day) {
        EXPECT_EQ(FormatLocalTimeText(Time(2020, 1, 1, day, 0, 0, 0)).substr(0, 4),
                  std::string(days[day]) + ",");
    }
    for (int month = 1; month <= 12; ++month) {
        // The month name starts at offset 8, after "Sun, 01 ".
        EXPECT_EQ(FormatLocalTimeText(Time(2020, month, 1, 0, 0, 0, 0)).substr(8, 3),
                  months[month - 1]);
    }
}

TEST(LocalTimeText, FieldOutOfRangeGivesNothing) {
    EXPECT_EQ(FormatLocalTimeText(Time(2011, 13, 7, 1, 14, 5, 9)), "");
    EXPECT_EQ(FormatLocalTimeText(Time(2011, 3, 7, 7, 14, 5, 9)), "");
    EXPECT_EQ(FormatLocalTimeText(Time(2011, 3, 7, -1, 14, 5, 9)), "");
    EXPECT_EQ(FormatLocalTimeText(Time(2011, 3, 0, 1, 14, 5, 9)), "");
    EXPECT_EQ(FormatLocalTimeText(Time(2011, 3, 7, 1, 24, 5, 9)), "");
}

TEST(DateText, PresentTimeWithZone) {
    const std::regex date(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-3][0-9] "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{4}");
    const std::string text = ComposeDateText();
    EXPECT_TRUE(std::regex_match(text, date)) << text;
}

}  // namespace
