#include <windows.h>

#include <string>

#include "log4c/log_file.h"

namespace logging {

LogFile::~LogFile() {
    Close();
}

// Windows keeps a deleted file's name while a handle is open (and Wine tells
// nobody that the deletion is pending), so only a new name opens again here.
bool LogFile::IsOpenAt(const char* path) {
    return handle_ && path_ == path;
}

bool LogFile::Open(const char* path) {
    // Appending writes go to the end of the file whoever else writes to it;
    // others may read, rotate and delete it while it is open.
    HANDLE handle = ::CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ReportOpenFailure(path, "error " + std::to_string(::GetLastError()));
        return false;
    }
    handle_ = handle;
    path_ = path;
    reportedPath_.clear();
    return true;
}

bool LogFile::Write(const std::string& line) {
    DWORD written = 0;
    return ::WriteFile(static_cast<HANDLE>(handle_), line.data(), static_cast<DWORD>(line.size()),
                       &written, nullptr) &&
           written == line.size();
}

void LogFile::Close() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    path_.clear();
}

}  // namespace logging
