// The plain socket calls of the test peers on 127.0.0.1, the same on both
// systems. A handle is the system's socket number widened to std::uintptr_t.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport::loopback {

using Handle = std::uintptr_t;
// INVALID_SOCKET on Windows and -1 elsewhere, both all ones when widened.
inline constexpr Handle NO_SOCKET = static_cast<Handle>(-1);

enum class Family { Ipv4, Ipv6 };

// A listener on an ephemeral port of 127.0.0.1 (or ::1); `port` receives
// the number. NO_SOCKET when the machine has no such loopback address.
Handle Listen(int backlog, std::uint16_t* port, Family family = Family::Ipv4);
// The next waiting client, with Nagle's algorithm off, or NO_SOCKET.
Handle Accept(Handle listener);
// A client connection to the loopback port; a handshake that does not finish
// at once is left pending.
Handle Connect(std::uint16_t port);
bool WaitReadable(Handle socket, std::uint32_t waitMs);
bool WaitWritable(Handle socket, std::uint32_t waitMs);
// Sends and receives on the socket return at once from now on. Under Wine a
// blocking receive on a connection the peer has reset can wait for ever
// (even after a wait said the socket was readable); a non-blocking one
// cannot.
void MakeNonBlocking(Handle socket);
// Whether the last send or receive failed only because it would have had to
// wait.
bool LastCallWouldBlock();
// The byte counts of one send or receive call: 0 or less when it failed (or,
// for a receive, when the peer closed).
long SendSome(Handle socket, const char* bytes, std::size_t count);
long ReceiveSome(Handle socket, char* bytes, std::size_t capacity);
// Every byte, a send call after another; false when one failed.
bool SendAll(Handle socket, const char* bytes, std::size_t count);
void ShutDownSending(Handle socket);
void Close(Handle socket);

}  // namespace testsupport::loopback
