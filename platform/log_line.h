// Writes one log line through the logging library, always the same way:
// priority 500, category "root", the caller's source name and line.
#pragma once

#include <type_traits>

#include "log4c/log4c.h"

namespace platform {

inline constexpr int LOG_PRIORITY = 500;
inline constexpr const char* LOG_CATEGORY = "root";

// A format text together with the line it is written on. The built-in (GCC
// and clang alike) is taken at the call site, where std::source_location is
// not yet there for every compiler the project builds with.
struct LogFormat {
    const char* text;
    int line;
    LogFormat(const char* format, int at = __builtin_LINE()) : text(format), line(at) {}
};

void EmitLogRecord(const char* sourceName, int line, const LogRecord& record);

// Values are 8-bit texts (%s) and 32-bit integers (%d), as the format says.
template <typename... Values>
void LogLine(const char* sourceName, LogFormat format, Values... values) {
    static_assert(((std::is_convertible_v<Values, const char*> || std::is_same_v<Values, int>) &&
                   ...),
                  "log values are texts and 32-bit integers");
    const LogRecord record = log_vsprintf_wrapper(LOG_PRIORITY, format.text, values...);
    EmitLogRecord(sourceName, format.line, record);
}

}  // namespace platform
