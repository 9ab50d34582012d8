/*
 * Runs a TCP connection through the platform's socket calls, with connecting, sending and
 * receiving bounded by deadlines. Create makes the first socket; Connect resolves the names, and
 * ConnectToAny walks the addresses, where Attempt uses the unused socket or has Reopen make
 * another. WriteAll and ReadSome then work on that handle until Close. A failure shows in the
 * return value, its cause in the last-error number.
 */
#include "smtp/session_socket.h"

#include <algorithm>
#include <vector>

#include "platform/error_codes.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_log_texts.h"

namespace {

constexpr std::uint16_t SOCKET_LIBRARY_1_1 = 0x0101;
// The largest piece one system call is handed.
constexpr std::size_t LARGEST_CALL = 1u << 30;

// Every address of the name; an empty name names no host (Windows' resolver
// would give the machine's own address).
bool Resolve(const char* name, std::uint16_t networkPort,
             std::vector<platform::SocketAddress>& addresses) {
    if (platform::ResolveAddresses(name, networkPort, addresses)) return true;
    platform::WSASetLastError(static_cast<int>(WSAEINVAL));
    return false;
}

// The low byte is the major version and the high byte the minor one: 0x0101 passes, 0x0002 does
// not.
bool GrantedVersionIsUsable(const platform::WinsockData& granted) {
    const unsigned low = granted.version & 0xFFu;
    const unsigned high = granted.version >> 8;
    return low == 1 && high == low;
}

// The first local address of the server's family, if the host named any.
const platform::SocketAddress* LocalFor(const platform::SocketAddress& server,
                                        const std::vector<platform::SocketAddress>& locals) {
    const auto match = std::find_if(locals.begin(), locals.end(), [&](const auto& local) {
        return local.family == server.family;
    });
    // The result points into `locals`, so that vector must outlive it. Null, as for an empty list,
    // makes Attempt skip the bind.
    return match == locals.end() ? nullptr : &*match;
}

}  // namespace

// Every call on a socket that is gone fails at once.
bool CSessionSocket::Closed() {
    platform::SetLastError(WSAENOTSOCK);
    return false;
}

CSessionSocket::~CSessionSocket() {
    Close();
}

bool CSessionSocket::Create() {
    platform::WinsockData granted;
    platform::WSAStartup(SOCKET_LIBRARY_1_1, &granted);
    if (!GrantedVersionIsUsable(granted)) platform::WSACleanup();
    return Reopen(platform::ADDRESS_FAMILY_INET);
}

// What was learned about the old handle is reset with it: the new socket has neither its receive
// state nor its no-delay option. Attempt reads family_ and fresh_ to see whether the socket fits.
bool CSessionSocket::Reopen(int family) {
    Close();
    handle_ = platform::socket(family, platform::SOCKET_TYPE_STREAM, 0);
    family_ = family;
    fresh_ = true;
    receiveWait_ = {};
    writesAtOnce_ = false;
    return IsOpen();
}

bool CSessionSocket::Connect(const char* host, int port, const char* bindAddress,
                             std::uint32_t timeoutMs) {
    std::vector<platform::SocketAddress> locals;
    // Port 0 leaves the choice of the local port to the system.
    if (bindAddress && *bindAddress && !Resolve(bindAddress, 0, locals)) return false;
    std::vector<platform::SocketAddress> servers;
    const std::uint16_t networkPort = platform::htons(static_cast<std::uint16_t>(port));
    if (!Resolve(host, networkPort, servers)) return false;
    return ConnectToAny(servers, locals, timeoutMs);
}

bool CSessionSocket::ConnectToAny(std::vector<platform::SocketAddress> servers,
                                  const std::vector<platform::SocketAddress>& locals,
                                  std::uint32_t timeoutMs) {
    // One deadline covers all the attempts: of 30000 ms, a first one that takes 20000 leaves 10000
    // for the rest. It starts here, so the name resolution in Connect is not counted.
    const Deadline deadline = Deadline::After(timeoutMs);
    // With a local address, only servers of its families can be reached.
    if (!locals.empty()) {
        std::erase_if(servers, [&](const auto& server) { return !LocalFor(server, locals); });
        if (servers.empty()) {
            platform::SetLastError(WSAEAFNOSUPPORT);
            return false;
        }
    }
    for (const platform::SocketAddress& server : servers) {
        const std::uint32_t left = deadline.Remaining();
        if (left == 0) {
            platform::SetLastError(WSAETIMEDOUT);
            return false;
        }
        if (Attempt(server, LocalFor(server, locals), left)) return true;
    }
    return false;
}

bool CSessionSocket::Attempt(const platform::SocketAddress& server,
                             const platform::SocketAddress* local, std::uint32_t timeoutMs) {
    // The socket from Create serves only a first IPv4 attempt. Another family needs its own
    // socket, and one that has been through a failed attempt is not tried again.
    if ((!fresh_ || family_ != server.family) && !Reopen(server.family)) return false;
    fresh_ = false;
    if (local && platform::bind(handle_, *local) == platform::SOCKET_ERROR_RESULT) return false;
    return platform::connect(handle_, server, timeoutMs) != platform::SOCKET_ERROR_RESULT;
}

void CSessionSocket::SendWritesAtOnce() {
    if (writesAtOnce_ || !IsOpen()) return;
    // The flag is set only on success, so a later call tries again after a failure.
    writesAtOnce_ = platform::SetNoDelay(handle_) == 0;
}

bool CSessionSocket::WriteAll(const char* data, std::size_t length, const Deadline& deadline) {
    if (length > 0 && !IsOpen()) return Closed();
    std::size_t sent = 0;
    while (sent < length) {
        // send takes an int; the cap of 2^30 keeps the cast from overflowing, and longer data goes
        // out in several rounds.
        const int piece = static_cast<int>(std::min(length - sent, LARGEST_CALL));
        const int count = platform::send(handle_, data + sent, piece, moreFollows_);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        // A full send buffer is no failure: the loop waits for room and goes on from `sent`. On
        // any other error the bytes already sent stay sent, and the caller learns only that the
        // write failed.
        if (count == platform::SOCKET_ERROR_RESULT && platform::GetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        const std::uint32_t left = deadline.Remaining();
        if (left == 0) {
            platform::SetLastError(WSAETIMEDOUT);
            return false;
        }
        // A wait that merely runs out is not an error here: send is tried once more, and then the
        // check above reports the time-out.
        if (platform::select(handle_, platform::WaitFor::Writable, left) ==
            platform::SOCKET_ERROR_RESULT) {
            return false;
        }
    }
    return true;
}

int CSessionSocket::ReadSome(char* into, std::size_t room, const Deadline& deadline) {
    // Closed returns false, so this gives SOCKET_ERROR_RESULT with the error number set; a 0 would
    // look like the peer's orderly end.
    if (!IsOpen()) return Closed() ? 0 : platform::SOCKET_ERROR_RESULT;
    const int wanted = static_cast<int>(std::min(room, LARGEST_CALL));
    for (;;) {
        const std::uint32_t left = deadline.Remaining();
        const int got = platform::ReceiveWithin(handle_, into, wanted, left, receiveWait_);
        if (got != platform::SOCKET_ERROR_RESULT) return got;
        if (receiveWait_.failed) {
            LogKeepingLastError(logSocketUnreadable);
            return got;
        }
        if (platform::GetLastError() != WSAEWOULDBLOCK) return got;
        // Time is checked after the receive, so even a spent deadline gets one try. The second
        // test catches time that ran out during the call; with time left, the loop receives again.
        if (left == 0 || deadline.Remaining() == 0) {
            platform::SetLastError(WSAETIMEDOUT);
            return platform::SOCKET_ERROR_RESULT;
        }
    }
}

bool CSessionSocket::InputWaiting() {
    // select gives a positive count for readable, 0 for nothing yet and a negative result for an
    // error; all but 0 count as waiting.
    return !IsOpen() || platform::select(handle_, platform::WaitFor::Readable, 0) != 0;
}

void CSessionSocket::Close() {
    if (!IsOpen()) return;
    platform::closesocket(handle_);
    // Forgetting the handle makes a second Close harmless, as when the destructor follows an
    // explicit one.
    handle_ = platform::INVALID_SOCKET_HANDLE;
}
