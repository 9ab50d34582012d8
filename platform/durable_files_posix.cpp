#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/durable_files.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::atomic<std::uint64_t> syncCount{0};

std::uint32_t FileErrorNumber(int error) {
    switch (error) {
        case ENOENT:
            return FILE_ERROR_NOT_FOUND;
        case ENOTDIR:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return 5;
        case ENOMEM:
            return 8;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FILE_ERROR_DISK_FULL;
        case EEXIST:
            return FILE_ERROR_ALREADY_EXISTS;
        case ENAMETOOLONG:
            return 206;
        default:
            return 29;  // a write fault
    }
}

bool FailWithErrno(int error = errno) {
    SetLastError(FileErrorNumber(error));
    return false;
}

bool Sync(int handle) {
    ++syncCount;
    return ::fsync(handle) == 0;
}

bool WriteAll(int handle, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t wrote = ::write(handle, contents.data(), contents.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        contents.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TemporaryNameFor(const std::string& path) {
    unsigned char random[8] = {};
    RandomBytes(random, sizeof random);
    char suffix[2 * sizeof random + 1] = {};
    for (std::size_t i = 0; i < sizeof random; ++i) {
        std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    }
    return path + ".tmp-" + suffix;
}

// The temporary file whole and synced; the cause of a failure kept.
bool WriteSyncedFile(const std::string& path, std::string_view contents) {
    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0) return FailWithErrno();
    const bool written = WriteAll(handle, contents) && Sync(handle);
    const int cause = errno;
    const bool closed = ::close(handle) == 0;
    if (!written) return FailWithErrno(cause);
    return closed || FailWithErrno();
}

}  // namespace

bool SyncFolder(const std::string& folder) {
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return FailWithErrno();
    const bool synced = Sync(handle);
    const int cause = errno;
    ::close(handle);
    return synced || FailWithErrno(cause);
}

std::uint64_t DurableSyncCount() {
    return syncCount;
}

bool WriteFileDurably(const std::string& path, std::string_view contents, bool syncFolder) {
    const std::string temporary = TemporaryNameFor(path);
    bool written = WriteSyncedFile(temporary, contents);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = FailWithErrno();
    if (!written) {
        const std::uint32_t cause = GetLastError();
        ::unlink(temporary.c_str());
        SetLastError(cause);
        return false;
    }
    return !syncFolder || SyncFolder(FolderOf(path));
}

bool ReadFileShared(const std::string& path, std::string& contents, std::size_t limit) {
    contents.clear();
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0) return FailWithErrno();
    char buffer[65536];
    for (;;) {
        const std::size_t wanted = std::min(sizeof buffer, limit - contents.size());
        const ssize_t got = wanted == 0 ? 0 : ::read(handle, buffer, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            const int cause = errno;
            ::close(handle);
            return got == 0 || FailWithErrno(cause);
        }
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

bool MakeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    struct stat status;
    if (errno == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return true;
    }
    return FailWithErrno();
}

bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return FailWithErrno();
    while (const dirent* entry = ::readdir(listing)) {
        // Most file systems name the kind in the entry; the others need a look.
        if (entry->d_type == DT_REG) {
            names.emplace_back(entry->d_name);
            continue;
        }
        struct stat status;
        const std::string path = folder + "/" + entry->d_name;
        if (entry->d_type == DT_UNKNOWN && ::stat(path.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return true;
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || FailWithErrno();
}

bool MoveFileDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return FailWithErrno();
    const std::string source = FolderOf(from);
    const std::string target = FolderOf(to);
    return SyncFolder(target) && (source == target || SyncFolder(source));
}

bool FileExists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

bool FileModifiedMs(const std::string& path, std::int64_t& modifiedMs) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return FailWithErrno();
    modifiedMs =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return true;
}

FileClaim::~FileClaim() {
    Release();
}

bool FileClaim::TryClaim(const std::string& path) {
    Release();
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0) return FailWithErrno();
    // flock belongs to the open file, not to the process: a second open in
    // the same process is refused as another process would be.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        ::close(handle);
        if (cause == EWOULDBLOCK) {
            SetLastError(0);
            return false;
        }
        return FailWithErrno(cause);
    }
    handle_ = handle;
    return true;
}

void FileClaim::Release() {
    if (handle_ == -1) return;
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace platform
