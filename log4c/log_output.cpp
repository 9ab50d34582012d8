#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "log4c/log4c.h"
#include "log4c/log_file.h"
#if !defined(_WIN32)
#include "log4c/log_destination.h"
#include "log4c/system_log4c.h"
#endif

namespace {

// Lines of several threads never interleave: each is built whole, then
// written under this lock in one call.
std::mutex outputLock;

// Closed when the library is unloaded or the process ends.
logging::LogFile& KeptFile() {
    // Built when the first line goes to a file. The caller must hold outputLock, since LogFile has
    // no lock of its own.
    static logging::LogFile file;
    return file;
}

// The platforms take the arguments in opposite order and report success differently: zero from
// localtime_s, a non-null pointer from localtime_r.
bool LocalTime(std::time_t seconds, std::tm* out) {
#if defined(_WIN32)
    return localtime_s(out, &seconds) == 0;
#else
    return localtime_r(&seconds, out) != nullptr;
#endif
}

std::string TimeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // Stays in the stamp when the local time cannot be had; the milliseconds still follow it.
    char text[64] = "0000-00-00 00:00:00";
    if (LocalTime(system_clock::to_time_t(now), &local)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    }
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%s.%03d", text, static_cast<int>(millis));
    return stamp;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

std::string RecordText(const LogRecord* record) {
    // The text may fill its whole array without a closing zero, so the search for its end stops at
    // the array's size.
    return record ? std::string(record->text, strnlen(record->text, sizeof record->text))
                  : std::string();
}

std::string FormatLine(const char* sourceFile, int line, const char* category, int recordValue,
                       const std::string& text) {
    std::string out = TimeStamp();
    char fields[64];
    std::snprintf(fields, sizeof fields, " %d ", recordValue);
    out += fields;
    out += OrEmpty(category);
    out += ' ';
    out += OrEmpty(sourceFile);
    std::snprintf(fields, sizeof fields, ":%d ", line);
    out += fields;
    out += text;
    out += '\n';
    return out;
}

#if !defined(_WIN32)
// Not a std::string: a thread_local that needs destroying would keep the
// library in the process until the thread ends.
thread_local const char* fallbackFile = nullptr;
#endif

bool WriteOwnLine(const std::string& line) {
    const char* path = std::getenv("LOG4C_FILE");
#if !defined(_WIN32)
    if (!path) {
        if (!fallbackFile || !*fallbackFile) return true;
        path = fallbackFile;
    }
#endif
    std::lock_guard<std::mutex> hold(outputLock);
    if (!path || !*path) {
        return std::fwrite(line.data(), 1, line.size(), stderr) == line.size() &&
               std::fflush(stderr) == 0;
    }
    return KeptFile().Append(path, line);
}

bool WriteLine(const char* sourceFile, int line, const char* category, int recordValue,
               const LogRecord* record) {
    const std::string text = RecordText(record);
#if !defined(_WIN32)
    if (logging::SystemLog4cConfigured()) {
        std::lock_guard<std::mutex> hold(outputLock);
        logging::WriteThroughSystemLog4c(OrEmpty(category), recordValue, OrEmpty(sourceFile),
                                         line, text.c_str());
        // The call above gives no result, so a line handed to log4c counts as written.
        return true;
    }
#endif
    return WriteOwnLine(FormatLine(sourceFile, line, category, recordValue, text));
}

}  // namespace

#if !defined(_WIN32)
void logging::SetThreadFallbackFile(const char* path) { fallbackFile = path; }
#endif

extern "C" void log_begin_batch(void) {
    std::lock_guard<std::mutex> hold(outputLock);
    KeptFile().BeginBatch();
}

extern "C" void log_end_batch(void) {
    std::lock_guard<std::mutex> hold(outputLock);
    KeptFile().EndBatch();
}

extern "C" int log_would_write(void) {
#if !defined(_WIN32)
    if (!std::getenv("LOG4C_FILE") && (!fallbackFile || !*fallbackFile)) {
        return logging::SystemLog4cConfigured() ? 1 : 0;
    }
#endif
    return 1;
}

extern "C" int log_msg(const char* sourceFile, int line, const char* category, int recordValue,
                       const LogRecord* record) {
    // The caller's cause of a failure stays what it was.
    const int savedErrno = errno;
    // Stays -1 when an exception is caught below; none may pass into a C caller.
    int result = -1;
    try {
        result = WriteLine(sourceFile, line, category, recordValue, record) ? 0 : -1;
    } catch (...) {
    }
    errno = savedErrno;
    return result;
}
