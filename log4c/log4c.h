/* The logging library's record interface: one record-making call and one
 * record-writing call. C linkage and the default variadic calling convention,
 * so that any host language can call it.
 *
 * On Linux the two functions are part of libquendo (not exported) and write
 * through the system's log4c when a log4crc configures it; on Windows they
 * are log4c.dll, which quendo.dll loads from its own folder. */
#ifndef LOG4C_LOG4C_H
#define LOG4C_LOG4C_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(LOG4C_BUILDING)
#define LOG4C_API __declspec(dllexport)
#else
#define LOG4C_API __declspec(dllimport)
#endif
#else
#define LOG4C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { LOG4C_TEXT_CAPACITY = 1024, LOG4C_RECORD_SIZE = 1040, LOG4C_PRIORITY_OFFSET = 1024 };

/* The formatted text, zero-terminated, in the first 1024 bytes; the priority
 * as a 32-bit integer at byte offset 1024. */
typedef struct LogRecord {
    char text[LOG4C_TEXT_CAPACITY];
    int32_t priority;
    unsigned char reserved[LOG4C_RECORD_SIZE - LOG4C_TEXT_CAPACITY - sizeof(int32_t)];
} LogRecord;

/* Formats the text of one line (printf conversions); a text that does not fit
 * is cut, never written past the record, and never inside a two-byte GB2312
 * character. */
LOG4C_API LogRecord log_vsprintf_wrapper(int priority, const char* format, ...);

/* Writes one line at the record's priority in `category`.
 *
 * When a log4crc configures log4c (Linux; found as log4c finds it:
 * $LOG4C_RCPATH/log4crc, $HOME/.log4crc, ./log4crc), the line goes to log4c's
 * category API, whose appenders, layouts and thresholds decide; its message is
 * "file:line text".
 *
 * Otherwise the line is: local time with milliseconds, the priority, the
 * category, "file:line", then the record's text byte for byte. It goes, in one
 * write, to the file named by LOG4C_FILE (kept open between lines; on Linux
 * opened again when it was removed or renamed, and created readable by its
 * owner alone),
 * or to standard error when that is unset. A LOG4C_FILE that cannot be opened
 * is reported once on standard error. Returns 0 when the line was written,
 * -1 otherwise. */
LOG4C_API int log_msg(const char* sourceFile, int line, const char* category, int recordValue,
                      const LogRecord* record);

/* A batch of lines (one send) begins or ends. Batches nest. Within one, the
 * check that LOG4C_FILE still names the open file (not removed or renamed)
 * is made at the batch's first line only; outside any batch, at every line.
 * Optional for a logging library: a caller looks them up and does without. */
LOG4C_API void log_begin_batch(void);
LOG4C_API void log_end_batch(void);

/* Whether a line the calling thread logs now goes anywhere: 0 on Linux when
 * no log4crc configures log4c, LOG4C_FILE is unset and the thread names no
 * file of its own, so that a caller need not compose lines nobody reads.
 * Optional for a logging library, like the batch marks. */
LOG4C_API int log_would_write(void);

#ifdef __cplusplus
}
#endif

#endif
