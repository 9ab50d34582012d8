// Every call the library makes to the operating system. On Windows these pass
// straight through to the system; elsewhere they are a small layer that
// behaves as the Windows calls do (last-error numbers included).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- The calling thread's last-error slot --------------------------------
void SetLastError(std::uint32_t code);
std::uint32_t GetLastError();

// ---- Time --------------------------------------------------------------------
// Milliseconds of a monotonic clock, wrapping at 32 bits.
std::uint32_t GetTickCount();
// Milliseconds from `since` to `now`, right across a wrap of the counter.
constexpr std::uint32_t TicksBetween(std::uint32_t since, std::uint32_t now) {
    return now - since;
}
void Sleep(std::uint32_t milliseconds);

// The time-zone query, in the Windows meaning: UTC = local time + bias (minutes).
struct TimeZoneQuery {
    bool succeeded = false;
    bool daylightInForce = false;
    std::int32_t bias = 0;
    std::int32_t daylightBias = 0;
};
TimeZoneQuery GetTimeZoneInformation();
// The present moment as local calendar time; false when it cannot be converted.
bool LocalTimeNow(std::tm* out);

// ---- Random numbers ------------------------------------------------------------
// Fills `count` bytes from the system's own cheap, non-blocking source (the
// kernel's generator); false only when the system cannot give them.
bool RandomBytes(void* into, std::size_t count);
// A fresh random UUID as 36 lower-case characters, 8-4-4-4-12; empty in the
// unlikely case that the system gives no random bytes.
std::string CreateUuidText();

// ---- Files -------------------------------------------------------------------
// An existing regular file opened for reading, while others may read but not
// write it. Every failure leaves the system's cause in the last-error slot.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // `pathCharset` is the charset of the path's bytes: Windows opens the
    // path through its UTF-16 form in that charset's code page (the active
    // code page's when the path is no text of it, or no such file exists,
    // as it always did); elsewhere a path is its bytes.
    bool Open(const std::string& path, std::string_view pathCharset = {});
    // The length the file had when it was opened.
    std::uint64_t Size() const { return size_; }
    // The next `count` bytes; a file that ends before them is a failure.
    bool ReadExactly(unsigned char* into, std::size_t count);

  private:
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
};

// A file written whole or not at all: the bytes go to a temporary file
// beside `path`, and Commit makes them durable (flushed to the disk) and
// puts the file in the place of `path` in one step, the folder's entry
// made durable too. A file not committed is removed when this goes.
class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Open(const std::string& path);
    bool Write(const char* data, std::size_t length);
    bool Commit();

  private:
    void Discard();

    std::intptr_t handle_ = -1;
    std::string path_;
    std::string temporaryPath_;
};

// Reads an existing file whole; fails as InputFile does.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& contents);

// ---- Sockets: the WinSock subset of a TCP client, IPv4 and IPv6 -------------
#if defined(_WIN32)
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = static_cast<SocketHandle>(-1);
inline constexpr int SOCKET_ERROR_RESULT = -1;
// Windows' numbers for the two families, on every system.
inline constexpr int ADDRESS_FAMILY_INET = 2;
inline constexpr int ADDRESS_FAMILY_INET6 = 23;
inline constexpr int SOCKET_TYPE_STREAM = 1;

struct WinsockData {
    std::uint16_t version = 0;
    std::uint16_t highVersion = 0;
};

int WSAStartup(std::uint16_t versionRequested, WinsockData* data);
int WSACleanup();
void WSASetLastError(int code);

// One IPv4 or IPv6 endpoint, port included, in the system's own layout.
struct SocketAddress {
    int family = 0;  // ADDRESS_FAMILY_INET or ADDRESS_FAMILY_INET6
    int length = 0;  // of the system's structure in `bytes`
    alignas(8) unsigned char bytes[28] = {};
};

// Every address of `name` with `port` (network byte order), in the order the
// resolver gives them: an IPv4 or IPv6 literal as it is (brackets around an
// IPv6 literal allowed), anything else looked up by name in both families
// (thread-safe). False, with `addresses` empty, when nothing resolves.
bool ResolveAddresses(const char* name, std::uint16_t port, std::vector<SocketAddress>& addresses);

SocketHandle socket(int family, int type, int protocol);
// Binds to the address with the port it holds (0: the system picks one).
int bind(SocketHandle handle, const SocketAddress& address);
// Connects a socket from socket() to the address, giving up after
// `timeoutMs` with WSAETIMEDOUT. Afterwards send and recv never wait; select
// and ReceiveWithin do the waiting.
int connect(SocketHandle handle, const SocketAddress& address, std::uint32_t timeoutMs);
std::uint16_t htons(std::uint16_t value);

enum class WaitFor { Readable, Writable };
// Waits up to `waitMs` for the socket to become readable or writable:
// 1 ready, 0 not ready, SOCKET_ERROR_RESULT on failure.
int select(SocketHandle handle, WaitFor what, std::uint32_t waitMs);
// Both return the byte count, 0 for a closed connection (recv), or
// SOCKET_ERROR_RESULT with the cause in the last-error slot; WSAEWOULDBLOCK
// means the socket cannot take or give anything at this moment.
int recv(SocketHandle handle, char* buffer, int length);
// The wait a connected socket's receives last asked the system for, kept by
// the socket's owner: on Linux the system times a blocking receive itself, so
// that a reply costs one call instead of a wait and a receive, and the limit
// is set again only when it changes.
struct ReceiveWait {
    std::uint32_t limitMs = 0;
    // The wait itself failed, not the receive (the cause in the last-error
    // slot).
    bool failed = false;
};
// As recv, waiting up to `waitMs` for the first byte: WSAEWOULDBLOCK when
// none came in time (the wait may end a little early or late: the caller
// looks at its own clock).
int ReceiveWithin(SocketHandle handle, char* buffer, int length, std::uint32_t waitMs,
                  ReceiveWait& wait);
// `moreFollows` says that the caller sends more at once: the system may hold
// a partial segment back for it (MSG_MORE; Windows has no such hint and sends
// as usual).
int send(SocketHandle handle, const char* data, int length, bool moreFollows = false);
int closesocket(SocketHandle handle);
int gethostname(char* name, int length);
// Sends small writes at once instead of waiting to coalesce them (TCP_NODELAY).
int SetNoDelay(SocketHandle handle);

#if !defined(_WIN32)
// The WinSock number for a socket errno, so that hosts see one set of numbers.
std::uint32_t WinsockErrorFromErrno(int error);
#endif

}  // namespace platform
