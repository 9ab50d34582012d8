/*
 * Formats a printf-style text into a record of fixed size, then writes such a record as one line
 * to a file or to standard error. A caller makes the record with log_vsprintf_wrapper and passes
 * it to log_msg, which adds time, number, category and source position. The output lock is the
 * only state the calls share here.
 */
#include "log4c/log4c.h"

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

// Callers in other languages read the record by byte offset, so a changed layout has to stop the
// build.
static_assert(sizeof(LogRecord) == LOG4C_RECORD_SIZE);
static_assert(offsetof(LogRecord, priority) == LOG4C_PRIORITY_OFFSET);

namespace {

// Lines of several threads never interleave: each is built whole, then
// written under this lock in one call.
std::mutex outputLock;

// Both variants fill the caller's struct, so threads do not share localtime's static one. They
// differ in argument order and in how they report success.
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
    char text[64] = "0000-00-00 00:00:00";
    if (LocalTime(system_clock::to_time_t(now), &local)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    }
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%s.%03d", text, static_cast<int>(millis));
    return stamp;
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

std::string FormatLine(const char* sourceFile, int line, const char* category, int recordValue,
                       const LogRecord* record) {
    std::string out = TimeStamp();
    char fields[64];
    std::snprintf(fields, sizeof fields, " %d ", recordValue);
    out += fields;
    out += OrEmpty(category);
    out += ' ';
    out += OrEmpty(sourceFile);
    std::snprintf(fields, sizeof fields, ":%d ", line);
    out += fields;
    // strnlen keeps the read inside the record even when a caller's text has no terminating zero.
    if (record) out.append(record->text, strnlen(record->text, sizeof record->text));
    out += '\n';
    return out;
}

// Texts are GB2312, whose characters are two bytes of 0x81 or more. A cut may
// fall between the two; the lone first byte is dropped, so the line stays
// readable GB2312.
void EndOnWholeCharacter(char* text) {
    std::size_t i = 0;
    const std::size_t length = std::strlen(text);
    // The scan starts at the front because a second byte can look like a first one. With 41 B0 A1
    // C4, i goes 0, 1, 3; C4 has no partner and becomes the end.
    while (i < length) {
        if (static_cast<unsigned char>(text[i]) < 0x81) {
            ++i;
        } else if (i + 1 < length) {
            i += 2;
        } else {
            text[i] = '\0';
            return;
        }
    }
}

bool WriteWhole(const std::string& line) {
    const char* path = std::getenv("LOG4C_FILE");
    std::lock_guard<std::mutex> hold(outputLock);
    if (!path || !*path) {
        return std::fwrite(line.data(), 1, line.size(), stderr) == line.size() &&
               std::fflush(stderr) == 0;
    }
    std::FILE* file = std::fopen(path, "ab");
    if (!file) return false;
    // The stream buffer holds the whole line, so the close writes it at once.
    std::setvbuf(file, nullptr, _IOFBF, line.size() + 1);
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // fclose stands first so that the file is closed even after a short write, and a failure to
    // flush counts as a failed line.
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" LogRecord log_vsprintf_wrapper(int priority, const char* format, ...) {
    LogRecord record;
    std::memset(&record, 0, sizeof record);
    record.priority = priority;
    if (format) {
        va_list values;
        va_start(values, format);
        const int length = std::vsnprintf(record.text, sizeof record.text, format, values);
        va_end(values);
        // vsnprintf returns the length the full text needs, without its zero: 1023 just fits, 1024
        // was cut. A negative result, an error, skips the trimming.
        if (length >= static_cast<int>(sizeof record.text)) EndOnWholeCharacter(record.text);
    }
    return record;
}

extern "C" int log_msg(const char* sourceFile, int line, const char* category, int recordValue,
                       const LogRecord* record) {
    // Building the line can throw, for instance when memory runs out, and an exception must not
    // leave a function with C linkage that other languages call.
    try {
        return WriteWhole(FormatLine(sourceFile, line, category, recordValue, record)) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}
