#include "platform/log_line.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>

#include "log4c/log_destination.h"
#endif

namespace platform {

namespace {

// One character of a text (or one byte that is none), and whether the log
// shows it escaped.
struct Piece {
    std::size_t length;
    bool escaped;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the whole, shortest-form UTF-8 sequence at `at`, else 0. The
// text's terminating zero ends a cut sequence, so nothing past it is read.
std::size_t Utf8SequenceLength(const unsigned char* at) {
    const unsigned char lead = at[0];
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if ((lead == 0xE0 && at[1] < 0xA0) || (lead == 0xF0 && at[1] < 0x90) ||
        (lead == 0xF4 && at[1] >= 0x90)) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(at[i])) return 0;
    }
    return length;
}

// Escaped: the C0 controls but TAB, DEL, and the C1 controls, both as UTF-8
// (C2 80 to C2 9F) and as lone bytes 0x80-0x9F, which no GB2312 character
// holds and only a UTF-8 sequence carries as a continuation. Other bytes
// (GB2312, UTF-8) stay.
Piece NextPiece(const unsigned char* at) {
    const unsigned char byte = at[0];
    if (byte < 0x80) return {1, (byte < 0x20 && byte != '\t') || byte == 0x7f};
    const std::size_t sequence = Utf8SequenceLength(at);
    if (sequence == 2 && byte == 0xC2 && at[1] <= 0x9F) return {2, true};
    if (sequence > 0) return {sequence, false};
    return {1, byte <= 0x9F};
}

// The innermost ScopedLogContext's, by address: a thread_local that needs
// destroying would keep the library in the process until the thread ends.
thread_local const LogContext* threadContext = nullptr;

const LogContext& ThreadContext() {
    static const LogContext defaults;
    return threadContext ? *threadContext : defaults;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789abcdef";
    if (byte == '\r') {
        out += "\\r";
    } else if (byte == '\n') {
        out += "\\n";
    } else {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0x0f];
    }
}

#if defined(_WIN32)
// Function and data pointers have one size on Windows; GetProcAddress hands
// functions over as plain addresses.
template <typename Function>
Function AsFunction(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(address));
}

// The folder of the module this code is linked into (quendo.dll, or a test
// program), with its trailing separator; empty when it cannot be had.
std::wstring OwnFolder() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// log4c.dll from our own folder by its full path, never through the search
// order, which would take a copy planted in the current folder; its own
// imports are looked up from its folder too.
LoggingLibrary LoadLoggingLibrary() {
    const DWORD savedError = ::GetLastError();
    LoggingLibrary functions;
    const std::wstring folder = OwnFolder();
    HMODULE library = folder.empty() ? nullptr
                                     : ::LoadLibraryExW((folder + L"log4c.dll").c_str(), nullptr,
                                                        LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library) {
        functions.makeRecord =
            AsFunction<MakeLogRecordFunction>(::GetProcAddress(library, "log_vsprintf_wrapper"));
        functions.writeRecord =
            AsFunction<WriteLogRecordFunction>(::GetProcAddress(library, "log_msg"));
        if (!functions.makeRecord || !functions.writeRecord) {
            ::FreeLibrary(library);
            functions = {};
        } else {
            functions.beginBatch =
                AsFunction<MarkLogBatchFunction>(::GetProcAddress(library, "log_begin_batch"));
            functions.endBatch =
                AsFunction<MarkLogBatchFunction>(::GetProcAddress(library, "log_end_batch"));
            if (!functions.beginBatch || !functions.endBatch) {
                functions.beginBatch = nullptr;
                functions.endBatch = nullptr;
            }
            functions.wouldWrite =
                AsFunction<LogWouldWriteFunction>(::GetProcAddress(library, "log_would_write"));
        }
    }
    ::SetLastError(savedError);
    return functions;
}
#else
LoggingLibrary LoadLoggingLibrary() {
    return {&log_vsprintf_wrapper, &log_msg, &log_begin_batch, &log_end_batch, &log_would_write};
}
#endif

#if !defined(_WIN32)
bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// `text` in `charset` as UTF-8; every byte that does not convert (and every
// byte >= 0x80 when the charset is unknown) as "\xHH".
std::string ToUtf8(std::string_view text, const char* charset) {
    if (IsAscii(text)) return std::string(text);
    std::string out;
    const iconv_t converter = iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80) {
                AppendEscaped(out, byte);
            } else {
                out += c;
            }
        }
        return out;
    }
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[512];
    while (inLeft > 0) {
        char* into = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(converter, &in, &inLeft, &into, &room);
        out.append(buffer, static_cast<std::size_t>(into - buffer));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // An invalid or cut sequence: its first byte escaped, the rest again.
        AppendEscaped(out, static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    return out;
}
#endif

}  // namespace

ScopedLogContext::ScopedLogContext(LogContext context)
    : context_(std::move(context)), saved_(threadContext) {
    threadContext = &context_;
#if !defined(_WIN32)
    logging::SetThreadFallbackFile(context_.file.c_str());
#endif
}

ScopedLogContext::~ScopedLogContext() {
    threadContext = saved_;
#if !defined(_WIN32)
    logging::SetThreadFallbackFile(ThreadContext().file.c_str());
#endif
}

const LogContext& CurrentLogContext() { return ThreadContext(); }

const char* LogFormatText(const char* ownText) {
#if defined(_WIN32)
    return ownText;
#else
    if (ThreadContext().encoding != LogEncoding::Utf8 || IsAscii(ownText)) return ownText;
    // The library's texts are few and live as long as the process.
    static std::mutex lock;
    static std::map<const char*, std::string> converted;
    std::lock_guard<std::mutex> hold(lock);
    auto found = converted.find(ownText);
    if (found == converted.end()) {
        found = converted.emplace(ownText, ToUtf8(ownText, "GB2312")).first;
    }
    return found->second.c_str();
#endif
}

const LoggingLibrary& Logging() {
    static const LoggingLibrary functions = LoadLoggingLibrary();
    return functions;
}

LoggedText::LoggedText(const char* text) : text_(text) {
    if (!text) return;
#if !defined(_WIN32)
    const LogContext& context = ThreadContext();
    if (context.encoding == LogEncoding::Utf8 && !IsAscii(text)) {
        // A log line holds LOG4C_TEXT_CAPACITY bytes at most.
        const std::string_view shown(text, strnlen(text, LOG4C_TEXT_CAPACITY));
        converted_ = ToUtf8(shown, context.hostCharset.c_str());
        text_ = text = converted_.c_str();
    }
#endif
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
    for (Piece piece{}; bytes[at] && !(piece = NextPiece(bytes + at)).escaped;) {
        at += piece.length;
    }
    if (!bytes[at]) return;
    // A log line holds LOG4C_TEXT_CAPACITY bytes at most: escaping more of a
    // long text (a body of megabytes) would only be cut away.
    std::string escaped(text, at);
    while (bytes[at] && escaped.size() < LOG4C_TEXT_CAPACITY) {
        // The characters that stay go over a run at a time.
        const std::size_t runStart = at;
        Piece piece{};
        while (bytes[at] && escaped.size() + (at - runStart) < LOG4C_TEXT_CAPACITY &&
               !(piece = NextPiece(bytes + at)).escaped) {
            at += piece.length;
        }
        escaped.append(text + runStart, at - runStart);
        if (!bytes[at] || !piece.escaped) continue;
        for (std::size_t i = 0; i < piece.length; ++i) AppendEscaped(escaped, bytes[at + i]);
        at += piece.length;
    }
    escaped_ = std::move(escaped);
}

std::string EscapedLogText(const std::string& text) {
    return LoggedText(text.c_str()).Text();
}

LogBatch::LogBatch() {
    if (Logging().beginBatch) Logging().beginBatch();
}

LogBatch::~LogBatch() {
    if (Logging().endBatch) Logging().endBatch();
}

void EmitLogRecord(const char* sourceName, int line, const LogRecord& record) {
    std::int32_t recordValue;
    std::memcpy(&recordValue,
                reinterpret_cast<const unsigned char*>(&record) + LOG4C_PRIORITY_OFFSET,
                sizeof recordValue);
    Logging().writeRecord(sourceName, line, LOG_CATEGORY, recordValue, &record);
}

}  // namespace platform
