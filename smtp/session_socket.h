// The session's TCP socket: creation with start-up of the socket library,
// optional binding to a local address, name resolution, a bounded connection,
// complete sends, closing.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class CSessionSocket {
  public:
    CSessionSocket() = default;
    ~CSessionSocket();
    CSessionSocket(const CSessionSocket&) = delete;
    CSessionSocket& operator=(const CSessionSocket&) = delete;

    // Starts the socket library (asking for 1.1) and creates an IPv4 stream
    // socket; false when no socket could be made.
    bool Create();
    // Binds to `bindAddress` first when it is neither null nor empty, then
    // connects to `host` on the low 16 bits of `port`. Names are dotted
    // addresses or host names; one that does not resolve, or is null or
    // empty, fails with WSAEINVAL. A connection still pending after
    // `timeoutMs` fails with WSAETIMEDOUT.
    bool Connect(const char* host, int port, const char* bindAddress, std::uint32_t timeoutMs);
    // Sends all `length` bytes, waiting while the connection cannot take
    // more. Fails on a socket error, or with WSAETIMEDOUT when no byte could
    // be handed over for longer than `timeoutMs`. Nothing to send succeeds.
    bool Send(const char* data, int length, std::uint32_t timeoutMs);
    // Closes the handle, if there is one.
    void Close();

    bool IsOpen() const { return handle != platform::INVALID_SOCKET_HANDLE; }

    platform::SocketHandle handle = platform::INVALID_SOCKET_HANDLE;
    // Set while the sender has more to send at once (the pieces of a message
    // text): the system may then fill whole segments instead of sending each
    // piece in one of its own.
    bool moreFollows = false;
};
