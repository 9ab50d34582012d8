/*
 * Carries out the file, socket, clock and random-number calls with POSIX and Linux system calls,
 * and gives callers Windows' error numbers. A failed file or socket call translates errno at once
 * and stores the result in a slot of the calling thread, which GetLastError reads. A ReplacingFile
 * goes through Open, Write and Commit in that order, and Discard clears away what was not
 * committed. Sockets stay in blocking mode: connect and ReceiveWithin bound their waits with
 * socket time limits, while recv and send ask on each call not to wait.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/error_codes.h"
#include "platform/platform.h"

namespace platform {

namespace {

// One slot serves file and socket failures alike, separately for each thread. Successful calls do
// not reset it, so its value means something only right after a call that reported failure.
thread_local std::uint32_t lastError = 0;

// The numbers Windows' file calls leave for the same failures.
std::uint32_t FileErrorFromErrno(int error) {
    // Several causes fold into one number, and an errno without a case of its own, such as EIO,
    // becomes FILE_ERROR_READ_FAULT, for writes as well as reads.
    switch (error) {
        case ENOENT: return FILE_ERROR_NOT_FOUND;
        case ENOTDIR: return FILE_ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return FILE_ERROR_TOO_MANY_OPEN;
        // Windows refuses a folder, or anything else that is no file, the
        // same way.
        case EACCES:
        case EPERM:
        case EISDIR: return FILE_ERROR_ACCESS_DENIED;
        case ENOMEM: return FILE_ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG: return FILE_ERROR_NAME_TOO_LONG;
        default: return FILE_ERROR_READ_FAULT;
    }
}

// Must run before any other system call can overwrite errno. It hands back the failure result, so
// that a caller can record the cause and return in one statement.
int FailWithErrno() {
    SetLastError(WinsockErrorFromErrno(errno));
    return SOCKET_ERROR_RESULT;
}

int PlatformFamily(int family) {
    // Windows and Linux number IPv6 differently, so 23 has to become AF_INET6. A family that is
    // neither of the two passes through unchanged, for the system to judge.
    if (family == ADDRESS_FAMILY_INET6) return AF_INET6;
    return family == ADDRESS_FAMILY_INET ? AF_INET : family;
}

int WaitMs(std::uint32_t waitMs) {
    // poll takes a negative timeout as "wait for ever", and a plain cast of 0xFFFFFFFF would give
    // -1. Longer waits are therefore cut to 2147483647 ms, nearly 25 days.
    constexpr std::uint32_t longest = 0x7FFFFFFF;
    return static_cast<int>(waitMs > longest ? longest : waitMs);
}

// Waits for a non-blocking connect to finish and reports its outcome: the
// socket's error is asked for only when the wait saw one.
int FinishConnect(int handle, std::uint32_t timeoutMs) {
    // A socket whose handshake is under way becomes writable when the handshake ends, so POLLOUT
    // is the event to wait for.
    pollfd entry{handle, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, WaitMs(timeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return FailWithErrno();
    if (ready == 0) {
        SetLastError(WSAETIMEDOUT);
        return SOCKET_ERROR_RESULT;
    }
    // Writable with neither an error nor a hang-up flagged means connected.
    if ((entry.revents & (POLLERR | POLLHUP)) == 0) return 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return FailWithErrno();
    // poll has already flagged a failure here, so a socket that holds no error of its own is still
    // reported as failed, as a refused connection.
    SetLastError(WinsockErrorFromErrno(error != 0 ? error : ECONNREFUSED));
    return SOCKET_ERROR_RESULT;
}

// Splits milliseconds into whole seconds and microseconds: 2500 becomes 2 s and 500000 us. Zero
// gives an all-zero timeval, which the socket time limits take as "no limit", so callers deal with
// zero before they come here.
timeval TimeValOf(std::uint32_t waitMs) {
    return timeval{static_cast<time_t>(waitMs / 1000),
                   static_cast<suseconds_t>(waitMs % 1000) * 1000};
}

int SetReceiveTimeout(int handle, std::uint32_t waitMs) {
    const timeval limit = TimeValOf(waitMs);
    return ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

void SetLastError(std::uint32_t code) { lastError = code; }
std::uint32_t GetLastError() { return lastError; }

std::uint32_t GetTickCount() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps about every 49.7 days. Compare two values
    // through TicksBetween: from 0xFFFFFFF0 to 0x10 it gives 32 ms, where a plain "greater than"
    // would go wrong.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void Sleep(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

TimeZoneQuery GetTimeZoneInformation() {
    TimeZoneQuery query;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &local)) return query;
    query.succeeded = true;
    // tm_gmtoff counts seconds east of UTC, while the bias is minutes to add to local time, hence
    // the minus sign: UTC+2 gives 7200 and so -120.
    const auto utcMinusLocal = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    if (local.tm_isdst > 0) {
        // Windows splits the daylight offset off the standard bias.
        query.daylightInForce = true;
        // The global timezone holds the standard offset in seconds west of UTC, without daylight
        // time. For a zone at UTC+1 with summer time in force it is -3600, so bias is -60 and
        // daylightBias is -120 - (-60) = -60; the two add up to the offset in force.
        query.bias = static_cast<std::int32_t>(::timezone / 60);
        query.daylightBias = utcMinusLocal - query.bias;
    } else {
        query.bias = utcMinusLocal;
    }
    return query;
}

bool LocalTimeNow(std::tm* out) {
    const std::time_t now = std::time(nullptr);
    return now != static_cast<std::time_t>(-1) && ::localtime_r(&now, out) != nullptr;
}

bool RandomBytes(void* into, std::size_t count) {
    auto* out = static_cast<unsigned char*>(into);
    while (count > 0) {
        // getrandom may give fewer bytes than asked for, above all for large requests, so the loop
        // goes on from where it stopped. A failure is reported by the result alone; the last-error
        // slot is left as it was.
        const ssize_t got = ::getrandom(out, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

InputFile::~InputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool InputFile::Open(const std::string& path, std::string_view) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever; a
    // regular file reads the same either way.
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        SetLastError(FileErrorFromErrno(errno));
        return false;
    }
    struct stat status;
    // Keeps the cause in a variable because the close below may change errno. Anything that opens
    // but is no regular file (a folder, a FIFO, a device) counts as EISDIR and so ends as "access
    // denied".
    const int cause = ::fstat(file, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EISDIR;
    if (cause != 0) {
        ::close(file);
        SetLastError(FileErrorFromErrno(cause));
        return false;
    }
    handle_ = file;
    // Taken from the open descriptor, not from the path, so it belongs to the very file that will
    // be read even if the path is replaced meanwhile.
    size_ = static_cast<std::uint64_t>(status.st_size);
    return true;
}

ReplacingFile::~ReplacingFile() {
    Discard();
}

bool ReplacingFile::Open(const std::string& path) {
    // An earlier file that was never committed is closed and removed first, while its temporary
    // name is still known.
    Discard();
    path_ = path;
    // The temporary file must lie in the target's folder: rename replaces in one step only within
    // one file system.
    std::string pattern = path + ".tmp-XXXXXX";
    // A fresh name, created exclusively and readable by its owner only.
    const int file = ::mkostemp(pattern.data(), O_CLOEXEC);
    // mkostemp writes the name it chose over the X's, so the pattern is the real name only after
    // the call.
    temporaryPath_ = pattern;
    if (file < 0) {
        SetLastError(FileErrorFromErrno(errno));
        // No file was created, so Discard must find no name to remove.
        temporaryPath_.clear();
        return false;
    }
    handle_ = file;
    return true;
}

bool ReplacingFile::Write(const char* data, std::size_t length) {
    // write may take only part of the data, so the rest is offered again. A result of 0 counts as
    // an I/O error, since repeating it might never end. After a failure part of the data may be in
    // the temporary file, but the target is untouched.
    for (std::size_t done = 0; done < length;) {
        const ssize_t written = ::write(static_cast<int>(handle_), data + done, length - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            SetLastError(FileErrorFromErrno(written < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacingFile::Commit() {
    const int file = static_cast<int>(handle_);
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // target's name on a file whose data was never written.
    if (::fsync(file) != 0 || ::close(file) != 0) {
        SetLastError(FileErrorFromErrno(errno));
        return false;
    }
    // The descriptor is closed, and its number may soon belong to another file, so Discard must
    // not close it again. If the rename then fails, the temporary name is still set and Discard
    // removes that file.
    handle_ = -1;
    if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        SetLastError(FileErrorFromErrno(errno));
        return false;
    }
    temporaryPath_.clear();
    const std::size_t slash = path_.rfind('/');
    // The slash is kept so that a file in the root works: "/a" gives "/", "/x/a" gives "/x/", and
    // a bare "a" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that cannot be opened for syncing does not
    // turn the commit into a failure.
    if (directory < 0) return true;
    const bool synced = ::fsync(directory) == 0;
    if (!synced) SetLastError(FileErrorFromErrno(errno));
    ::close(directory);
    // False here means that the replacement has taken place, but the folder's entry is not known
    // to be on the disk.
    return synced;
}

void ReplacingFile::Discard() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

bool InputFile::ReadExactly(unsigned char* into, std::size_t count) {
    // read may return less than asked for, so the pieces are gathered until the count is full. On
    // failure the start of the buffer may already be overwritten.
    std::size_t have = 0;
    while (have < count) {
        const ssize_t got = ::read(static_cast<int>(handle_), into + have, count - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A file that ends early is shorter than its length said.
            SetLastError(got == 0 ? FILE_ERROR_HANDLE_EOF : FileErrorFromErrno(errno));
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t WinsockErrorFromErrno(int error) {
    switch (error) {
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        // On Linux EWOULDBLOCK is the same number, so this case covers both. It is also what a
        // receive whose time limit ran out reports.
        case EAGAIN: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEINPROGRESS;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: return WSAECONNRESET;
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case EPIPE:
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH:
        case EHOSTDOWN: return WSAEHOSTUNREACH;
        default: return WSASYSCALLFAILURE;
    }
}

int WSAStartup(std::uint16_t versionRequested, WinsockData* data) {
    // Any requested version is accepted and echoed back, and data may be null. Nothing is counted
    // or set up, which is why WSACleanup has nothing to undo.
    if (data) {
        data->version = versionRequested;
        data->highVersion = versionRequested;
    }
    return 0;
}

int WSACleanup() { return 0; }

void WSASetLastError(int code) { SetLastError(static_cast<std::uint32_t>(code)); }

SocketHandle socket(int family, int type, int protocol) {
    const int domain = PlatformFamily(family);
    const int kind = type == SOCKET_TYPE_STREAM ? SOCK_STREAM : type;
    // SOCK_CLOEXEC keeps the socket out of programs the host process starts; an inherited copy
    // would hold the connection open after closesocket.
    const int handle = ::socket(domain, kind | SOCK_CLOEXEC, protocol);
    if (handle < 0) FailWithErrno();
    return handle < 0 ? INVALID_SOCKET_HANDLE : handle;
}

int bind(SocketHandle handle, const SocketAddress& address) {
    if (::bind(handle, reinterpret_cast<const sockaddr*>(address.bytes),
               static_cast<socklen_t>(address.length)) < 0) {
        return FailWithErrno();
    }
    return 0;
}

int connect(SocketHandle handle, const SocketAddress& address, std::uint32_t timeoutMs) {
    // The system times a blocking connect by the send limit (a loopback
    // connect then finishes within the call, with no wait after it); the
    // limit bounds nothing else, since every send asks not to wait.
    if (timeoutMs == 0) {
        // To the system a zero send limit means no limit, so a zero timeout is answered here
        // instead of becoming an unbounded wait.
        SetLastError(WSAETIMEDOUT);
        return SOCKET_ERROR_RESULT;
    }
    const timeval limit = TimeValOf(timeoutMs);
    if (::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) < 0) {
        return FailWithErrno();
    }
    if (::connect(handle, reinterpret_cast<const sockaddr*>(address.bytes),
                  static_cast<socklen_t>(address.length)) == 0) {
        return 0;
    }
    // The limit ran out while the handshake was under way.
    if (errno == EINPROGRESS || errno == EAGAIN) {
        SetLastError(WSAETIMEDOUT);
        return SOCKET_ERROR_RESULT;
    }
    // A signal ended the wait, not the handshake, which goes on.
    if (errno == EINTR) return FinishConnect(handle, timeoutMs);
    return FailWithErrno();
}

// The name in parentheses: optimised glibc builds define htons as a macro,
// which would otherwise rename this function.
std::uint16_t(htons)(std::uint16_t value) { return ::htons(value); }

int select(SocketHandle handle, WaitFor what, std::uint32_t waitMs) {
    // poll rather than select: a host may hold descriptors beyond FD_SETSIZE.
    pollfd entry{handle, static_cast<short>(what == WaitFor::Readable ? POLLIN : POLLOUT), 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, WaitMs(waitMs));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return FailWithErrno();
    // An error or a hang-up on the socket also counts as ready: the recv or send that follows then
    // reports the cause.
    return ready > 0 ? 1 : 0;
}

int recv(SocketHandle handle, char* buffer, int length) {
    ssize_t got;
    do {
        // The socket itself is in blocking mode, so the flag is what keeps this call from waiting.
        // With nothing to read it ends as WSAEWOULDBLOCK.
        got = ::recv(handle, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? FailWithErrno() : static_cast<int>(got);
}

// A limit that has shrunk by no more than this is close enough: each reply's
// first receive then sets nothing.
constexpr std::uint32_t RECEIVE_LIMIT_SLACK_MS = 2;

int ReceiveWithin(SocketHandle handle, char* buffer, int length, std::uint32_t waitMs,
                  ReceiveWait& wait) {
    wait.failed = false;
    // A zero limit would make the system wait without end, so "no wait" takes the non-blocking
    // path and leaves the stored limit alone.
    if (waitMs == 0) return recv(handle, buffer, length);
    // A longer wait is always set anew, a shorter one only when it differs by more than the slack.
    // With 1000 in force, 998 keeps it and may wait 2 ms too long, while 997 sets it again. A new
    // ReceiveWait holds 0, so its first timed receive sets the limit.
    if (waitMs > wait.limitMs || waitMs + RECEIVE_LIMIT_SLACK_MS < wait.limitMs) {
        if (SetReceiveTimeout(handle, waitMs) < 0) {
            wait.failed = true;
            return FailWithErrno();
        }
        // Recorded only once the system has accepted it, since later calls rely on this value to
        // skip the setting. A ReceiveWait must therefore stay with one socket.
        wait.limitMs = waitMs;
    }
    // Without MSG_DONTWAIT this blocks until some bytes arrive, the peer closes or the limit runs
    // out. It is not repeated after a signal, because each repeat would start the full wait again.
    const ssize_t got = ::recv(handle, buffer, static_cast<std::size_t>(length), 0);
    if (got >= 0) return static_cast<int>(got);
    // An interrupted wait is one that ended early.
    if (errno == EINTR) errno = EAGAIN;
    return FailWithErrno();
}

int send(SocketHandle handle, const char* data, int length, bool moreFollows) {
    // Without MSG_NOSIGNAL, sending on a connection the peer has closed would raise SIGPIPE, which
    // by default ends the whole host process. With it the call fails with EPIPE, reported as
    // WSAESHUTDOWN.
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows ? MSG_MORE : 0);
    ssize_t sent;
    do {
        sent = ::send(handle, data, static_cast<std::size_t>(length), flags);
    } while (sent < 0 && errno == EINTR);
    // The count may be less than length when the send buffer is nearly full; the caller has to
    // send the rest.
    return sent < 0 ? FailWithErrno() : static_cast<int>(sent);
}

int closesocket(SocketHandle handle) { return ::close(handle) < 0 ? FailWithErrno() : 0; }

int gethostname(char* name, int length) {
    if (::gethostname(name, static_cast<std::size_t>(length)) < 0) return FailWithErrno();
    // POSIX does not promise a terminating zero when the name is cut to fit, so the last byte is
    // set in any case. The length must be at least 1.
    name[length - 1] = '\0';
    return 0;
}

int SetNoDelay(SocketHandle handle) {
    const int on = 1;
    if (::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) return FailWithErrno();
    return 0;
}

}  // namespace platform
