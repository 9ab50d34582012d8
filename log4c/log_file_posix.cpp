#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "log4c/log_file.h"

namespace logging {

LogFile::~LogFile() {
    Close();
}

namespace {

// The null device keeps nothing of what it is given: naming it is the usual
// way to silence the log, and no one can read lines back from it.
bool IsNullDevice(const struct stat& opened) {
    struct stat null {};
    return S_ISCHR(opened.st_mode) && ::stat("/dev/null", &null) == 0 &&
           opened.st_rdev == null.st_rdev;
}

// Why an opened file must not get log lines, or null when it may.
const char* UnsafeFileReason(const struct stat& opened) {
    if (IsNullDevice(opened)) return nullptr;
    if (!S_ISREG(opened.st_mode)) return "not a regular file";
    if (opened.st_uid != ::geteuid()) return "owned by another user";
    if ((opened.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "others than its owner may read or write it";
    }
    return nullptr;
}

std::string OpenFailureReason(int error) {
    if (error == ELOOP) return "a symbolic link, which is not followed";
    return std::strerror(error);
}

}  // namespace

// The name's own entry (lstat: a symbolic link put in the file's place is
// not the file) against the open file's.
bool LogFile::IsOpenAt(const char* path) {
    if (descriptor_ < 0 || path_ != path) return false;
    if (!IdentityCheckDue()) return true;
    struct stat now {};
    return ::lstat(path, &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
}

// Only the owner may read a created file; O_NONBLOCK keeps a FIFO put in the
// file's place from holding the open.
bool LogFile::Open(const char* path) {
    const int descriptor = ::open(
        path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (descriptor < 0) {
        ReportOpenFailure(path, OpenFailureReason(errno));
        return false;
    }
    struct stat opened {};
    const char* refusal = ::fstat(descriptor, &opened) != 0 ? std::strerror(errno)
                                                            : UnsafeFileReason(opened);
    if (refusal) {
        const std::string reason = refusal;
        ::close(descriptor);
        ReportOpenFailure(path, reason);
        return false;
    }
    descriptor_ = descriptor;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    path_ = path;
    reportedPath_.clear();
    identityCheckDue_ = false;  // just looked at
    return true;
}

bool LogFile::Write(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(descriptor_, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void LogFile::Close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    path_.clear();
}

}  // namespace logging
