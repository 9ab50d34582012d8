// The Date header value: English day and month names from the library's own
// tables (the process locale is never consulted or changed) and the numeric
// time zone.
#pragma once

#include <ctime>
#include <string>

#include "platform/platform.h"

// "+hhmm" or "-hhmm" for the offset of local time from UTC. Daylight time
// adds its bias only while it is in force; a failed query gives "+0000".
std::string FormatZoneText(const platform::TimeZoneQuery& zone);

// "Mon, 07 Mar 2011 14:05:09 " (with the trailing space), or empty when a
// field is outside its range.
std::string FormatLocalTimeText(const std::tm& local);

// The present local time and zone, e.g. "Mon, 07 Mar 2011 14:05:09 +0800";
// the zone text alone when the local time cannot be had.
std::string ComposeDateText();
