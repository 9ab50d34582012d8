// Log lines of the session. Writing a line may itself touch the thread's
// last-error slot (the log file may be opened, or opened again, for a line),
// so the cause of a failure is put back afterwards for the caller to see.
#pragma once

#include "platform/log_line.h"
#include "platform/platform.h"

inline constexpr const char* SESSION_LOG_SOURCE = "Smtp";

// A MAIL, RCPT or DATA command that could not be sent, with the number.
inline constexpr const char* logCommandNotSent =
    "Failed in call to send MAIL command, GetLastError returns: %d";

template <typename... Values>
void LogKeepingLastError(platform::LogFormat format, Values... values) {
    const std::uint32_t cause = platform::GetLastError();
    platform::LogLine(SESSION_LOG_SOURCE, format, values...);
    platform::SetLastError(cause);
}
