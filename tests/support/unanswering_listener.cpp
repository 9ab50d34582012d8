#include "tests/support/unanswering_listener.h"

#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

#if defined(_WIN32)
using Native = SOCKET;
using AddressSize = int;
void CloseNative(std::uintptr_t handle) {
    ::closesocket(static_cast<Native>(handle));
}
struct SocketLibrary {
    SocketLibrary() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};
#else
using Native = int;
using AddressSize = socklen_t;
void CloseNative(std::uintptr_t handle) {
    ::close(static_cast<Native>(handle));
}
struct SocketLibrary {};
#endif

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

UnansweringListener::UnansweringListener() {
    [[maybe_unused]] static SocketLibrary library;
    const Native listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = Loopback(0);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    // A backlog of 0 holds a single finished handshake.
    ::listen(listener, 0);
    AddressSize size = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
    listener_ = static_cast<std::uintptr_t>(listener);

    const Native queued = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in server = Loopback(port_);
    ::connect(queued, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    queued_ = static_cast<std::uintptr_t>(queued);
}

UnansweringListener::~UnansweringListener() {
    CloseNative(queued_);
    CloseNative(listener_);
}

}  // namespace testsupport
