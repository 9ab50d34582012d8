#include <windows.h>

#include <string>

#include "log4c/log_file.h"

namespace logging {

namespace {

// A file deleted while we hold it stays, invisible to new opens, until the
// last handle goes: such a file is no longer the named file. (A rename is not
// noticed here: that would take an open per line.)
bool StillNamed(HANDLE handle) {
    FILE_STANDARD_INFO standard{};
    return ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
           !standard.DeletePending && standard.NumberOfLinks > 0;
}

}  // namespace

LogFile::~LogFile() {
    Close();
}

bool LogFile::IsOpenAt(const char* path) const {
    return handle_ && path_ == path && StillNamed(static_cast<HANDLE>(handle_));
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
