#include "platform/log_line.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

namespace {

bool NeedsEscape(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7f; }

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
        }
    }
    ::SetLastError(savedError);
    return functions;
}
#else
LoggingLibrary LoadLoggingLibrary() {
    return {&log_vsprintf_wrapper, &log_msg, &log_begin_batch, &log_end_batch};
}
#endif

}  // namespace

const LoggingLibrary& Logging() {
    static const LoggingLibrary functions = LoadLoggingLibrary();
    return functions;
}

LoggedText::LoggedText(const char* text) : text_(text) {
    if (!text) return;
    const char* byte = text;
    while (*byte && !NeedsEscape(static_cast<unsigned char>(*byte))) ++byte;
    if (!*byte) return;
    // A log line holds LOG4C_TEXT_CAPACITY bytes at most: escaping more of a
    // long text (a body of megabytes) would only be cut away.
    std::string escaped(text, byte);
    for (; *byte && escaped.size() < LOG4C_TEXT_CAPACITY; ++byte) {
        const auto value = static_cast<unsigned char>(*byte);
        if (NeedsEscape(value)) {
            AppendEscaped(escaped, value);
        } else {
            escaped += *byte;
        }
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
