#include "smtp/session_socket.h"

#include "platform/error_codes.h"

namespace {

constexpr std::uint16_t SOCKET_LIBRARY_1_1 = 0x0101;

// A dotted address as it is, anything else looked up by name. An empty name
// names no host (Windows' resolver would give the machine's own address).
bool Resolve(const char* name, std::uint32_t* address) {
    *address = 0;
    if (name && *name) {
        *address = platform::inet_addr(name);
        if (*address != platform::INADDR_NONE_VALUE) return true;
        if (platform::gethostbyname(name, address)) return true;
    }
    platform::WSASetLastError(static_cast<int>(WSAEINVAL));
    return false;
}

bool GrantedVersionIsUsable(const platform::WinsockData& granted) {
    const unsigned low = granted.version & 0xFFu;
    const unsigned high = granted.version >> 8;
    return low == 1 && high == low;
}

}  // namespace

CSessionSocket::~CSessionSocket() {
    Close();
}

bool CSessionSocket::Create() {
    platform::WinsockData granted;
    platform::WSAStartup(SOCKET_LIBRARY_1_1, &granted);
    if (!GrantedVersionIsUsable(granted)) platform::WSACleanup();
    handle = platform::socket(platform::ADDRESS_FAMILY_INET, platform::SOCKET_TYPE_STREAM, 0);
    return IsOpen();
}

bool CSessionSocket::Connect(const char* host, int port, const char* bindAddress,
                             std::uint32_t timeoutMs) {
    if (bindAddress && *bindAddress) {
        std::uint32_t local = 0;
        if (!Resolve(bindAddress, &local)) return false;
        if (platform::bind(handle, local) == platform::SOCKET_ERROR_RESULT) return false;
    }
    std::uint32_t server = 0;
    if (!Resolve(host, &server)) return false;
    const std::uint16_t networkPort = platform::htons(static_cast<std::uint16_t>(port));
    if (platform::connect(handle, server, networkPort, timeoutMs) ==
        platform::SOCKET_ERROR_RESULT) {
        return false;
    }
    // Several small writes follow each other in the DATA phase; without this
    // each could wait for the peer's delayed acknowledgement.
    platform::SetNoDelay(handle);
    return true;
}

bool CSessionSocket::Send(const char* data, int length, std::uint32_t timeoutMs) {
    int sent = 0;
    std::uint32_t lastProgress = platform::GetTickCount();
    while (sent < length) {
        const int count = platform::send(handle, data + sent, length - sent, moreFollows);
        if (count > 0) {
            sent += count;
            lastProgress = platform::GetTickCount();
            continue;
        }
        if (count == platform::SOCKET_ERROR_RESULT && platform::GetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        const std::uint32_t waited = platform::TicksBetween(lastProgress, platform::GetTickCount());
        if (waited > timeoutMs) {
            platform::SetLastError(WSAETIMEDOUT);
            return false;
        }
        if (platform::select(handle, platform::WaitFor::Writable, timeoutMs - waited) ==
            platform::SOCKET_ERROR_RESULT) {
            return false;
        }
    }
    return true;
}

void CSessionSocket::Close() {
    if (!IsOpen()) return;
    platform::closesocket(handle);
    handle = platform::INVALID_SOCKET_HANDLE;
}
