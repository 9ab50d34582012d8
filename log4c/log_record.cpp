#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "log4c/log4c.h"

static_assert(sizeof(LogRecord) == LOG4C_RECORD_SIZE);
static_assert(offsetof(LogRecord, priority) == LOG4C_PRIORITY_OFFSET);

namespace {

// Texts are GB2312, whose characters are two bytes of 0x81 or more. A cut may
// fall between the two; the lone first byte is dropped, so the line stays
// readable GB2312.
void EndOnWholeCharacter(char* text) {
    std::size_t i = 0;
    const std::size_t length = std::strlen(text);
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
        if (length >= static_cast<int>(sizeof record.text)) EndOnWholeCharacter(record.text);
    }
    return record;
}
