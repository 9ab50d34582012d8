#include <cstdio>
#include <string>

#include "log4c/log_file.h"

namespace logging {

bool LogFile::Append(const char* path, const std::string& line) {
    if (!IsOpenAt(path)) {
        Close();
        if (!Open(path)) return false;
    }
    return Write(line);
}

void LogFile::BeginBatch() {
    ++batchDepth_;
    identityCheckDue_ = true;
}

void LogFile::EndBatch() {
    if (batchDepth_ > 0) --batchDepth_;
}

bool LogFile::IdentityCheckDue() {
    if (batchDepth_ == 0) return true;
    const bool due = identityCheckDue_;
    identityCheckDue_ = false;
    return due;
}

void LogFile::ReportOpenFailure(const char* path, const std::string& reason) {
    if (reportedPath_ == path) return;
    reportedPath_ = path;
    const std::string text = "quendo: cannot open the log file LOG4C_FILE=" + std::string(path) +
                             " (" + reason + "); its log lines are lost until it can be opened\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace logging
