/*
 * Builds the text of a date header from the platform's clock and time zone. ComposeDateText gets
 * the zone text first, then the local time, and joins the two. The day and month names are looked
 * up by the tm fields, so the formatter checks the ranges of these before it touches a table.
 */
#include "mime/header_date.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool InRange(int value, int lowest, int highest) {
    return value >= lowest && value <= highest;
}

}  // namespace

std::string FormatZoneText(const platform::TimeZoneQuery& zone) {
    if (!zone.succeeded) return "+0000";
    // UTC = local time + bias, so the offset of local time is minus the bias.
    std::int64_t bias = zone.bias;
    if (zone.daylightInForce) bias += zone.daylightBias;
    const std::int64_t offset = -bias;
    const std::int64_t minutes = offset < 0 ? -offset : offset;
    char text[32];
    // Hours and minutes come from the absolute value, so the sign is written once: a bias of -480
    // gives "+0800", one of 210 gives "-0330".
    std::snprintf(text, sizeof text, "%c%02d%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text;
}

std::string FormatLocalTimeText(const std::tm& local) {
    // Second 60 is allowed for a leap second; the year limits stand for 0 to 9999.
    if (!InRange(local.tm_wday, 0, 6) || !InRange(local.tm_mon, 0, 11) ||
        !InRange(local.tm_mday, 1, 31) || !InRange(local.tm_hour, 0, 23) ||
        !InRange(local.tm_min, 0, 59) || !InRange(local.tm_sec, 0, 60) ||
        !InRange(local.tm_year, -1900, 9999 - 1900)) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d ", dayNames[local.tm_wday],
                  local.tm_mday, monthNames[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec);
    return text;
}

std::string ComposeDateText() {
    const std::string zone = FormatZoneText(platform::GetTimeZoneInformation());
    std::tm local{};
    if (!platform::LocalTimeNow(&local)) return zone;
    // A field out of range makes the first part empty, so the zone stands alone here too.
    return FormatLocalTimeText(local) + zone;
}
