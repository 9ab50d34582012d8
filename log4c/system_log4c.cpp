/*
 * Decides once per process whether the system's log4c takes the lines, and hands them over.
 * Writing relies on log4c_init having succeeded, so SystemLog4cConfigured must have returned true
 * first.
 */
#include "log4c/system_log4c.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <log4c/category.h>
#include <log4c/init.h>

namespace logging {

namespace {

// Where log4c itself looks; Debian's build of it looks in /etc when
// LOG4C_RCPATH is unset.
bool ConfigurationFileExists() {
    const char* folder = std::getenv("LOG4C_RCPATH");
    const char* home = std::getenv("HOME");
    // An unset HOME gives an empty candidate, which the loop skips.
    const std::string candidates[] = {
        std::string(folder ? folder : "/etc") + "/log4crc",
        home ? std::string(home) + "/.log4crc" : std::string(),
        "./log4crc",
    };
    for (const std::string& candidate : candidates) {
        if (!candidate.empty() && ::access(candidate.c_str(), R_OK) == 0) return true;
    }
    return false;
}

}  // namespace

bool SystemLog4cConfigured() {
    // Initialised once even when several threads arrive together. log4c_init runs only after a
    // readable file was found.
    static const bool configured = ConfigurationFileExists() && ::log4c_init() == 0;
    return configured;
}

void WriteThroughSystemLog4c(const char* category, int priority, const char* sourceFile, int line,
                             const char* text) {
    const log4c_category_t* target = ::log4c_category_get(category);
    // The text is passed below as an argument of a fixed format, so a percent sign in it is
    // printed as it is.
    const log4c_location_info_t place = {sourceFile, line, "", nullptr};
    ::log4c_category_log_locinfo(target, &place, priority, "%s:%d %s", sourceFile, line, text);
}

}  // namespace logging
