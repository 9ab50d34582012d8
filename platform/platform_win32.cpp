// The Windows side of the platform layer: thin pass-throughs to the system.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace platform {

namespace {

// Winsock has already recorded the error for this thread when a call fails, so only the layer's
// own result value is left to return. Call it before anything that could replace that error.
int FailWithLastError() { return SOCKET_ERROR_RESULT; }

// Waits for a connect already under way on a non-blocking socket. Windows reports success through
// the write set and refusal through the exception set, so both are watched; passing only the write
// set would turn a refusal into a timeout.
int FinishConnect(SocketHandle handle, std::uint32_t timeoutMs) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(handle), &writable);
    FD_SET(static_cast<SOCKET>(handle), &failed);
    // Seconds and the remaining microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return FailWithLastError();
    // A timeout is no error to select, so the code is set by hand for callers that look at the
    // last error.
    if (ready == 0) {
        ::WSASetLastError(WSAETIMEDOUT);
        return SOCKET_ERROR_RESULT;
    }
    if (FD_ISSET(static_cast<SOCKET>(handle), &failed)) {
        // The reason for a failed connect is kept on the socket, not in the thread's error, and
        // has to be fetched and put there. Should the socket report 0, a refusal is recorded so
        // that a failure never carries a success code.
        int error = 0;
        int size = sizeof error;
        ::getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_ERROR,
                     reinterpret_cast<char*>(&error), &size);
        ::WSASetLastError(error != 0 ? error : WSAECONNREFUSED);
        return SOCKET_ERROR_RESULT;
    }
    return 0;
}

// A file opened for reading by the UTF-16 form of `path` in `codePage`.
HANDLE OpenForReading(const std::string& path, UINT codePage) {
    const std::optional<std::wstring> wide = WideText(path, codePage);
    if (!wide) {
        ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What opening a path that is not in the charset it was read in may give.
bool IsNoSuchPath(DWORD cause) {
    return cause == ERROR_FILE_NOT_FOUND || cause == ERROR_PATH_NOT_FOUND ||
           cause == ERROR_INVALID_NAME || cause == ERROR_NO_UNICODE_TRANSLATION;
}

}  // namespace

// The leading :: matters in these pass-throughs: without it each would find its own name in this
// namespace and call itself.
void SetLastError(std::uint32_t code) { ::SetLastError(code); }
std::uint32_t GetLastError() { return ::GetLastError(); }
// A 32-bit count of milliseconds that wraps to 0 after about 49.7 days; compare two readings by
// unsigned subtraction, not by size.
std::uint32_t GetTickCount() { return ::GetTickCount(); }
void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

TimeZoneQuery GetTimeZoneInformation() {
    TIME_ZONE_INFORMATION zone;
    const DWORD result = ::GetTimeZoneInformation(&zone);
    TimeZoneQuery query;
    // A zone without daylight saving gives TIME_ZONE_ID_UNKNOWN, which still counts as success
    // here, with daylightInForce false.
    query.succeeded = result != TIME_ZONE_ID_INVALID;
    query.daylightInForce = result == TIME_ZONE_ID_DAYLIGHT;
    // Minutes to add to local time to get UTC, so a zone one hour ahead of UTC has -60.
    query.bias = zone.Bias;
    query.daylightBias = zone.DaylightBias;
    return query;
}

bool LocalTimeNow(std::tm* out) {
    const __time64_t now = ::_time64(nullptr);
    return now != -1 && ::_localtime64_s(out, &now) == 0;
}

bool RandomBytes(void* into, std::size_t count) {
    auto* out = static_cast<unsigned char*>(into);
    while (count > 0) {
        // The system call takes a 32-bit length, so larger requests go in pieces of at most 1 GiB:
        // 2.5 GiB takes three calls. A count of 0 succeeds without a call; after a failure the
        // buffer may be partly filled.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(count, 1u << 30));
        if (!::RtlGenRandom(out, piece)) return false;
        out += piece;
        count -= piece;
    }
    return true;
}

InputFile::~InputFile() {
    // A handle_ of -1, the value of INVALID_HANDLE_VALUE, means that no file is held.
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::Open(const std::string& path, std::string_view pathCharset) {
    const UINT codePage = CodePageOfCharset(pathCharset);
    HANDLE file = OpenForReading(path, codePage);
    if (file == INVALID_HANDLE_VALUE && codePage != ::GetACP() && IsNoSuchPath(::GetLastError())) {
        file = OpenForReading(path, ::GetACP());
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size)) {
        const DWORD cause = ::GetLastError();
        ::CloseHandle(file);
        ::SetLastError(cause);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

ReplacingFile::~ReplacingFile() {
    Discard();
}

bool ReplacingFile::Open(const std::string& path) {
    Discard();
    path_ = path;
    temporaryPath_ = path + ".tmp-" + CreateUuidText();
    HANDLE file = ::CreateFileA(temporaryPath_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        temporaryPath_.clear();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool ReplacingFile::Write(const char* data, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data + done, wanted, &written,
                         nullptr)) {
            return false;
        }
        done += written;
    }
    return true;
}

bool ReplacingFile::Commit() {
    HANDLE file = reinterpret_cast<HANDLE>(handle_);
    if (!::FlushFileBuffers(file)) return false;
    ::CloseHandle(file);
    handle_ = -1;
    if (!::MoveFileExA(temporaryPath_.c_str(), path_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    temporaryPath_.clear();
    return true;
}

void ReplacingFile::Discard() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    if (!temporaryPath_.empty()) ::DeleteFileA(temporaryPath_.c_str());
    temporaryPath_.clear();
}

bool InputFile::ReadExactly(unsigned char* into, std::size_t count) {
    std::size_t have = 0;
    while (have < count) {
        // ReadFile may deliver less than asked and takes a 32-bit length, hence the loop and the 1
        // GiB limit on each piece.
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count - have, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), into + have, wanted, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            ::SetLastError(ERROR_HANDLE_EOF);  // the file is shorter than its length said
            return false;
        }
        have += got;
    }
    return true;
}

int WSAStartup(std::uint16_t versionRequested, WinsockData* data) {
    WSADATA granted;
    const int result = ::WSAStartup(versionRequested, &granted);
    // The caller may pass null when the versions do not interest it. The error comes back as the
    // result itself, not through WSAGetLastError.
    if (data) {
        data->version = result == 0 ? granted.wVersion : 0;
        data->highVersion = result == 0 ? granted.wHighVersion : 0;
    }
    return result;
}

int WSACleanup() { return ::WSACleanup(); }
void WSASetLastError(int code) { ::WSASetLastError(code); }

SocketHandle socket(int family, int type, int protocol) {
    return static_cast<SocketHandle>(::socket(family, type, protocol));
}

int bind(SocketHandle handle, const SocketAddress& address) {
    return ::bind(static_cast<SOCKET>(handle), reinterpret_cast<const sockaddr*>(address.bytes),
                  address.length);
}

int connect(SocketHandle handle, const SocketAddress& address, std::uint32_t timeoutMs) {
    // The socket is made non-blocking so that the wait can be limited by timeoutMs, and it stays
    // so afterwards: later recv and send calls can fail with WSAEWOULDBLOCK, and select is the way
    // to wait.
    u_long nonBlocking = 1;
    if (::ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        return FailWithLastError();
    }
    if (::connect(static_cast<SOCKET>(handle), reinterpret_cast<const sockaddr*>(address.bytes),
                  address.length) == 0) {
        return 0;
    }
    // WSAEWOULDBLOCK only says that the connect has started; any other code is a final failure.
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return FailWithLastError();
    return FinishConnect(handle, timeoutMs);
}

std::uint16_t htons(std::uint16_t value) { return ::htons(value); }

// Returns 1 when the socket is ready, 0 when the time ran out, and the error result otherwise. A
// waitMs of 0 looks once without waiting.
int select(SocketHandle handle, WaitFor what, std::uint32_t waitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(handle), &set);
    timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
    const int ready = what == WaitFor::Readable ? ::select(0, &set, nullptr, nullptr, &wait)
                                                : ::select(0, nullptr, &set, nullptr, &wait);
    if (ready == SOCKET_ERROR) return FailWithLastError();
    return ready > 0 ? 1 : 0;
}

int recv(SocketHandle handle, char* buffer, int length) {
    return ::recv(static_cast<SOCKET>(handle), buffer, length, 0);
}

int ReceiveWithin(SocketHandle handle, char* buffer, int length, std::uint32_t waitMs,
                  ReceiveWait& wait) {
    const int ready = select(handle, WaitFor::Readable, waitMs);
    wait.failed = ready == SOCKET_ERROR_RESULT;
    if (ready == SOCKET_ERROR_RESULT) return ready;
    if (ready == 0) {
        SetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR_RESULT;
    }
    return recv(handle, buffer, length);
}

// The unnamed bool has no effect here; the flags passed are always 0.
int send(SocketHandle handle, const char* data, int length, bool) {
    return ::send(static_cast<SOCKET>(handle), data, length, 0);
}

int closesocket(SocketHandle handle) { return ::closesocket(static_cast<SOCKET>(handle)); }

int gethostname(char* name, int length) {
    if (::gethostname(name, length) == SOCKET_ERROR) return FailWithLastError();
    // Ends the text even if the name filled the buffer; length must be at least 1.
    name[length - 1] = '\0';
    return 0;
}

int SetNoDelay(SocketHandle handle) {
    const BOOL on = TRUE;
    return ::setsockopt(static_cast<SOCKET>(handle), IPPROTO_TCP, TCP_NODELAY,
                        reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace platform
