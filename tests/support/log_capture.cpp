/*
 * Reads the scratch log file back as records, each a source field and a message text. The
 * constructor points the logging library at the file through an environment variable, and the
 * destructor takes the variable away. Messages and Sources parse the whole file anew on each call,
 * so they also see lines written since the last one.
 */
#include "tests/support/log_capture.h"

#include <sstream>

namespace testsupport {

namespace {

// A line of the logging library starts "YYYY-MM-DD HH:MM:SS.mmm 500 root ".
bool StartsRecord(const std::string& line) {
    // The size test comes first: it keeps the indexes in range, and compare would throw for a
    // start beyond the end.
    return line.size() > 24 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
           line[13] == ':' && line[19] == '.' && line.compare(23, 10, " 500 root ") == 0;
}

struct Record {
    std::string source;
    std::string message;
};

std::vector<Record> Records(const std::string& whole) {
    std::vector<Record> records;
    std::istringstream in(whole);
    std::string line;
    while (std::getline(in, line)) {
        if (!StartsRecord(line)) {
            // Text before the first record has no message to join and is dropped.
            if (!records.empty()) records.back().message += "\n" + line;
            continue;
        }
        // The 23 characters of the time and the 10 of " 500 root " make 33.
        const std::size_t sourceStart = 33;
        const std::size_t sourceEnd = line.find(' ', sourceStart);
        records.push_back({line.substr(sourceStart, sourceEnd - sourceStart),
                           sourceEnd == std::string::npos ? "" : line.substr(sourceEnd + 1)});
    }
    return records;
}

platform::LogContext ContextIn(platform::LogEncoding encoding) {
    platform::LogContext context;
    context.encoding = encoding;
    return context;
}

}  // namespace

LogCapture::LogCapture(const std::string& tag, platform::LogEncoding encoding)
    : file_(tag), context_(ContextIn(encoding)) {
    SetEnvironment("LOG4C_FILE", file_.PathText().c_str());
}

LogCapture::~LogCapture() {
    UnsetEnvironment("LOG4C_FILE");
}

std::vector<std::string> LogCapture::Messages() const {
    std::vector<std::string> messages;
    for (const Record& record : Records(Whole())) messages.push_back(record.message);
    return messages;
}

std::vector<std::string> LogCapture::Sources() const {
    std::vector<std::string> sources;
    for (const Record& record : Records(Whole())) sources.push_back(record.source);
    return sources;
}

}  // namespace testsupport
