// Writes one log line through the logging library, always the same way:
// priority 500, category "root", the caller's source name and line.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "log4c/log4c.h"

namespace platform {

inline constexpr int LOG_PRIORITY = 500;

// The encoding of a log line. The library's own texts are GB2312; in UTF-8
// (Linux's default) they are converted, and so are the host's texts, from
// the charset of the message they belong to, so that a whole line is one
// encoding. Windows writes GB2312, its log's encoding of old.
enum class LogEncoding { Gb2312, Utf8 };
#if defined(_WIN32)
inline constexpr LogEncoding DEFAULT_LOG_ENCODING = LogEncoding::Gb2312;
#else
inline constexpr LogEncoding DEFAULT_LOG_ENCODING = LogEncoding::Utf8;
#endif

// How the calling thread's lines are written while a send runs; outside a
// send, the defaults.
struct LogContext {
    LogEncoding encoding = DEFAULT_LOG_ENCODING;
    // The charset the host's texts are in (the message's).
    std::string hostCharset = "gb2312";
    // Where lines go when LOG4C_FILE is unset and no log4crc decides
    // (Linux; empty: nowhere).
    std::string file;
};

// Sets the calling thread's context for its lifetime, then restores the one
// before.
class ScopedLogContext {
  public:
    explicit ScopedLogContext(LogContext context);
    ~ScopedLogContext();
    ScopedLogContext(const ScopedLogContext&) = delete;
    ScopedLogContext& operator=(const ScopedLogContext&) = delete;

  private:
    LogContext context_;
    const LogContext* saved_;
};

const LogContext& CurrentLogContext();

// One of the library's own (GB2312) texts as the calling thread's lines are
// written: in UTF-8 converted, once per text for the process.
const char* LogFormatText(const char* ownText);
inline constexpr const char* LOG_CATEGORY = "root";

// A format text together with the line it is written on. The built-in (GCC
// and clang alike) is taken at the call site, where std::source_location is
// not yet there for every compiler the project builds with.
struct LogFormat {
    const char* text;
    int line;
    LogFormat(const char* format, int at = __builtin_LINE()) : text(format), line(at) {}
};

using MakeLogRecordFunction = LogRecord (*)(int priority, const char* format, ...);
using WriteLogRecordFunction = int (*)(const char* sourceFile, int line, const char* category,
                                       int recordValue, const LogRecord* record);
using MarkLogBatchFunction = void (*)();
using LogWouldWriteFunction = int (*)();

// The logging library's two functions; both null when it is not there (on
// Windows, a log4c.dll missing from quendo.dll's folder), and then nothing is
// logged.
// The batch marks are optional: a logging library without them checks its
// file at every line.
struct LoggingLibrary {
    MakeLogRecordFunction makeRecord = nullptr;
    WriteLogRecordFunction writeRecord = nullptr;
    MarkLogBatchFunction beginBatch = nullptr;
    MarkLogBatchFunction endBatch = nullptr;
    // Optional too: without it every line is composed and handed over.
    LogWouldWriteFunction wouldWrite = nullptr;
};
const LoggingLibrary& Logging();

// Whether a line logged now by the calling thread would be written anywhere.
inline bool LogLinesWanted() {
    const LoggingLibrary& logging = Logging();
    return logging.makeRecord && (!logging.wouldWrite || logging.wouldWrite() != 0);
}

// The lines logged while it lives are one batch (one send): the logging
// library checks that its file is still the one it has open at the first of
// them only.
class LogBatch {
  public:
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;
};

// A value text as it may appear in the log: every control character but TAB
// (below 0x20, and 0x7F) in its escaped form ("\r", "\n", "\x1b"), so that no
// text from a server or a host can start a line of its own or drive a
// terminal. Other bytes stay as they are in a GB2312 log; a UTF-8 log has
// them converted from the host's charset, a byte that does not convert
// escaped as "\xHH". The copy is made only when a
// byte needs it, and holds no more than a log line can.
class LoggedText {
  public:
    explicit LoggedText(const char* text);
    LoggedText(const LoggedText&) = delete;
    LoggedText& operator=(const LoggedText&) = delete;
    const char* Text() const { return escaped_ ? escaped_->c_str() : text_; }

  private:
    const char* text_;
    // The host's text in UTF-8, when the log is written in UTF-8.
    std::string converted_;
    std::optional<std::string> escaped_;
};

// The text as LoggedText writes it, for a text composed before it is logged.
std::string EscapedLogText(const std::string& text);

// A text the library composed from one of its own log texts (through
// LogFormatText), with every outside text in it already escaped
// (LoggedText): it goes as it is, so the log text's own line break stays.
struct ComposedLogText {
    const char* text;
};

void EmitLogRecord(const char* sourceName, int line, const LogRecord& record);

namespace detail {

inline int LogValue(int value) { return value; }
inline LoggedText LogValue(const char* text) { return LoggedText(text); }
inline const char* LogValue(ComposedLogText text) { return text.text; }
inline int FormatValue(int value) { return value; }
inline const char* FormatValue(const char* text) { return text; }
inline const char* FormatValue(const LoggedText& text) { return text.Text(); }

template <typename... Held>
void WriteLogLine(const char* sourceName, const LogFormat& format, const Held&... values) {
    const LogRecord record =
        Logging().makeRecord(LOG_PRIORITY, LogFormatText(format.text), FormatValue(values)...);
    EmitLogRecord(sourceName, format.line, record);
}

}  // namespace detail

// Values are 8-bit texts (%s) and 32-bit integers (%d), as the format says.
// The format's own bytes go as they are; the texts are escaped, but for
// ComposedLogText.
template <typename... Values>
void LogLine(const char* sourceName, LogFormat format, Values... values) {
    static_assert(((std::is_convertible_v<Values, const char*> || std::is_same_v<Values, int> ||
                    std::is_same_v<Values, ComposedLogText>) &&
                   ...),
                  "log values are texts and 32-bit integers");
    if (!LogLinesWanted()) return;
    detail::WriteLogLine(sourceName, format, detail::LogValue(values)...);
}

}  // namespace platform
