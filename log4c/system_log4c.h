// The system's log4c (Linux), used when a log4crc configures it.
#pragma once

namespace logging {

// True when log4c finds a configuration file where it looks for one
// ($LOG4C_RCPATH/log4crc, $HOME/.log4crc, ./log4crc) and has read it. Decided
// at the first line of the process.
bool SystemLog4cConfigured();

// Hands one line to log4c's category API at `priority`; the message is
// "file:line text", the place given as log4c's location too.
void WriteThroughSystemLog4c(const char* category, int priority, const char* sourceFile, int line,
                             const char* text);

}  // namespace logging
