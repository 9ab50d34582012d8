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

// A stat per line is what notices a rotation; it costs far less than the
// open and close it saves.
bool LogFile::IsOpenAt(const char* path) const {
    if (descriptor_ < 0 || path_ != path) return false;
    struct stat now {};
    return ::stat(path, &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
}

bool LogFile::Open(const char* path) {
    // Log lines hold what hosts send; only the owner may read them.
    const int descriptor = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat opened {};
    if (descriptor < 0 || ::fstat(descriptor, &opened) != 0) {
        const std::string reason = std::strerror(errno);
        if (descriptor >= 0) ::close(descriptor);
        ReportOpenFailure(path, reason);
        return false;
    }
    descriptor_ = descriptor;
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    path_ = path;
    reportedPath_.clear();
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
