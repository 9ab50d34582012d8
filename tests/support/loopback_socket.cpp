/*
 * Wraps the socket calls of Winsock and POSIX behind one set of functions on a widened handle.
 * Listen or Connect makes a socket, Accept yields the peer's end, and Close must be called by
 * whoever holds the handle. The waits, the non-blocking mode and LastCallWouldBlock work together:
 * a caller waits for a slice, tries a send or receive, and tells "not yet" from a real failure.
 */
#include "tests/support/loopback_socket.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport::loopback {

namespace {

#if defined(_WIN32)
using Native = SOCKET;
using AddressSize = int;
using Length = int;
// Winsock refuses socket calls until WSAStartup has run, and each startup is paired with a
// WSACleanup.
struct SocketLibrary {
    SocketLibrary() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~SocketLibrary() { ::WSACleanup(); }
};
#else
using Native = int;
using AddressSize = socklen_t;
using Length = std::size_t;
struct SocketLibrary {};
#endif

Native AsNative(Handle socket) {
    return static_cast<Native>(socket);
}

Native NewSocket(int family = AF_INET) {
    // A function's static is built once, at the first call, even when several threads arrive
    // together. So the library is up before the first socket and stays up until the program exits.
    [[maybe_unused]] static SocketLibrary library;
    return ::socket(family, SOCK_STREAM, 0);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

sockaddr_in6 Ipv6Loopback() {
    sockaddr_in6 address;
    std::memset(&address, 0, sizeof address);
    address.sin6_family = AF_INET6;
    // The address ::1 is fifteen zero bytes followed by a one.
    address.sin6_addr.s6_addr[15] = 1;
    return address;
}

Handle ListenIpv6(int backlog, std::uint16_t* port) {
    const Native listener = NewSocket(AF_INET6);
    sockaddr_in6 local = Ipv6Loopback();
    // The order matters: bind and listen run only on a socket that was made, and the first failure
    // ends the chain. A socket that fails later is closed before NO_SOCKET is returned.
    if (static_cast<Handle>(listener) == NO_SOCKET ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, backlog) != 0) {
        if (static_cast<Handle>(listener) != NO_SOCKET) Close(static_cast<Handle>(listener));
        return NO_SOCKET;
    }
    AddressSize size = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
    *port = ntohs(local.sin6_port);
    return static_cast<Handle>(listener);
}

}  // namespace

Handle Listen(int backlog, std::uint16_t* port, Family family) {
    if (family == Family::Ipv6) return ListenIpv6(backlog, port);
    const Native listener = NewSocket();
    sockaddr_in local = Loopback(0);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    ::listen(listener, backlog);
    // Binding to port 0 lets the system choose a free port, so the number has to be asked for
    // afterwards.
    AddressSize size = sizeof local;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size);
    *port = ntohs(local.sin_port);
    return static_cast<Handle>(listener);
}

Handle Accept(Handle listener) {
    const auto client = static_cast<Handle>(::accept(AsNative(listener), nullptr, nullptr));
    if (client == NO_SOCKET) return NO_SOCKET;
    // With Nagle's algorithm on, a small send could be held back and merged with the next, and
    // pieces meant to arrive apart would come together.
    const int on = 1;
    ::setsockopt(AsNative(client), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
    return client;
}

Handle Connect(std::uint16_t port) {
    const Native client = NewSocket();
    const sockaddr_in server = Loopback(port);
    ::connect(client, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    return static_cast<Handle>(client);
}

bool WaitReadable(Handle socket, std::uint32_t waitMs) {
#if defined(_WIN32)
    fd_set set;
    FD_ZERO(&set);
    FD_SET(AsNative(socket), &set);
    // Splits the milliseconds into seconds and microseconds: 1500 gives 1 and 500000. Winsock
    // ignores the first argument of select.
    timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &wait) > 0;
#else
    pollfd entry{AsNative(socket), POLLIN, 0};
    // A timeout (0) and an error (-1) both give false. A hang-up also counts as ready, so the
    // receive that follows is what reports it.
    return ::poll(&entry, 1, static_cast<int>(waitMs)) > 0;
#endif
}

bool WaitWritable(Handle socket, std::uint32_t waitMs) {
#if defined(_WIN32)
    fd_set set;
    FD_ZERO(&set);
    FD_SET(AsNative(socket), &set);
    timeval wait{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
    return ::select(0, nullptr, &set, nullptr, &wait) > 0;
#else
    pollfd entry{AsNative(socket), POLLOUT, 0};
    return ::poll(&entry, 1, static_cast<int>(waitMs)) > 0;
#endif
}

void MakeNonBlocking(Handle socket) {
#if defined(_WIN32)
    u_long on = 1;
    ::ioctlsocket(AsNative(socket), FIONBIO, &on);
#else
    ::fcntl(AsNative(socket), F_SETFL, ::fcntl(AsNative(socket), F_GETFL) | O_NONBLOCK);
#endif
}

// Ask directly after the failed call, since another socket or system call may overwrite the error
// code.
bool LastCallWouldBlock() {
#if defined(_WIN32)
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

// May take fewer bytes than `count`; the caller sends the rest.
long SendSome(Handle socket, const char* bytes, std::size_t count) {
    return static_cast<long>(::send(AsNative(socket), bytes, static_cast<Length>(count), 0));
}

bool SendAll(Handle socket, const char* bytes, std::size_t count) {
    while (count > 0) {
        // On a non-blocking socket a full send buffer also ends the loop with false, when part of
        // the bytes may already be gone.
        const long sent = SendSome(socket, bytes, count);
        if (sent <= 0) return false;
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

long ReceiveSome(Handle socket, char* bytes, std::size_t capacity) {
    return static_cast<long>(::recv(AsNative(socket), bytes, static_cast<Length>(capacity), 0));
}

void ShutDownSending(Handle socket) {
#if defined(_WIN32)
    ::shutdown(AsNative(socket), SD_SEND);
#else
    ::shutdown(AsNative(socket), SHUT_WR);
#endif
}

void Close(Handle socket) {
#if defined(_WIN32)
    ::closesocket(AsNative(socket));
#else
    ::close(AsNative(socket));
#endif
}

}  // namespace testsupport::loopback
