// The session's TCP connection as a byte stream: creation with start-up of
// the socket library, optional binding to a local address, name resolution
// to every address of the server, a bounded connection, complete sends and
// bounded receipts, closing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "smtp/byte_stream.h"

class CSessionSocket final : public ByteStream {
  public:
    CSessionSocket() = default;
    ~CSessionSocket() override;
    CSessionSocket(const CSessionSocket&) = delete;
    CSessionSocket& operator=(const CSessionSocket&) = delete;

    // Starts the socket library (asking for 1.1) and creates an IPv4 stream
    // socket; false when no socket could be made.
    bool Create();
    // Binds to `bindAddress` first when it is neither null nor empty, then
    // connects to `host` on the low 16 bits of `port`, trying each of its
    // addresses in turn (a fresh socket of the address's family for each
    // attempt after the first) until one answers or `timeoutMs` is spent.
    // Names are IPv4 or IPv6 literals or host names; one that does not
    // resolve, or is null or empty, fails with WSAEINVAL. The last attempt's
    // cause is left otherwise (WSAETIMEDOUT when time ran out).
    bool Connect(const char* host, int port, const char* bindAddress, std::uint32_t timeoutMs);
    // The attempts behind Connect: each server in turn, from a local address
    // of its family when `locals` names any (servers of other families are
    // skipped; none left fails with WSAEAFNOSUPPORT), all within `timeoutMs`.
    bool ConnectToAny(std::vector<platform::SocketAddress> servers,
                      const std::vector<platform::SocketAddress>& locals, std::uint32_t timeoutMs);

    bool WriteAll(const char* data, std::size_t length, const Deadline& deadline) override;
    int ReadSome(char* into, std::size_t room, const Deadline& deadline) override;
    void SetMoreFollows(bool more) override { moreFollows_ = more; }
    void SendWritesAtOnce() override;
    // A closed socket, or one the system cannot look at, counts as waiting.
    bool InputWaiting() override;
    // Closes the handle, if there is one.
    void Close() override;

    bool IsOpen() const { return handle_ != platform::INVALID_SOCKET_HANDLE; }

  private:
    bool Attempt(const platform::SocketAddress& server, const platform::SocketAddress* local,
                 std::uint32_t timeoutMs);
    bool Reopen(int family);
    static bool Closed();

    platform::SocketHandle handle_ = platform::INVALID_SOCKET_HANDLE;
    int family_ = platform::ADDRESS_FAMILY_INET;
    // A fresh socket has not been used for an attempt yet.
    bool fresh_ = false;
    bool moreFollows_ = false;
    platform::ReceiveWait receiveWait_;
    bool writesAtOnce_ = false;
};
