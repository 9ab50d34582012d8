// A scripted SMTP peer for tests: listens on 127.0.0.1 (ephemeral port) in its
// own thread, plays a fixed script against each client that connects, and
// records every byte the clients sent, so a test can assert the exact
// transcript of a session.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace testsupport {

struct ScriptStep {
    enum class Kind { Expect, ExpectInOneRead, ReceiveUntil, Send, Silence, Close };
    Kind kind;
    // Expect: the exact bytes the client must send next. ReceiveUntil: the
    // bytes that end what is taken in. Send: the bytes to send.
    std::string bytes;
    // Send: pause before the bytes go out. Silence: how long to say nothing.
    std::uint32_t delayMs = 0;
};

// The next bytes from the client must be exactly these; a mismatch is noted
// in Failures() and the connection is closed.
ScriptStep Expect(std::string bytes);
// The next bytes from the client must be exactly these and come in one
// receipt of their own, as one write of the client's brings them over
// loopback: a client that waits for a reply between the commands cannot
// pass it, nor one that sent them before the reply they should wait for.
ScriptStep ExpectInOneRead(std::string bytes);
// Takes in whatever the client sends until what came ends with `terminator`
// (for example a message's "\r\n.\r\n"); the transcript keeps it.
ScriptStep ReceiveUntil(std::string terminator);
// Sends the bytes in one call, after `delayMs`. Several Send steps with delays
// between them reach the client as separate receipts.
ScriptStep Send(std::string bytes, std::uint32_t delayMs = 0);
// Sends the bytes in pieces of `chunkSize`, each after `delayMs`.
std::vector<ScriptStep> SendInChunks(const std::string& bytes, std::size_t chunkSize,
                                     std::uint32_t delayMs);
// Says nothing for `ms` (whatever the client sends meanwhile stays queued).
ScriptStep StaySilent(std::uint32_t ms);
// Closes the connection at once.
ScriptStep CloseConnection();

class ScriptedServer {
  public:
    // With `everyConnection` the script is played for each client in turn
    // until the server goes; otherwise for the first client only.
    // It listens on ::1 with Family::Ipv6.
    explicit ScriptedServer(std::vector<ScriptStep> script, bool everyConnection = false,
                            loopback::Family family = loopback::Family::Ipv4);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // False when the machine has no loopback address of the family.
    bool Listening() const { return listener_ != loopback::NO_SOCKET; }

    // Waits (up to 10 s) until `connections` clients' connections have ended,
    // by the client closing or by the script, and returns everything the
    // clients sent so far, in order. After the script's last step the server
    // keeps reading until the client closes. When no client connects within
    // a second it returns at once.
    std::string Transcript(int connections = 1);
    // Every mismatch of an Expect step, and every Expect that timed out.
    std::vector<std::string> Failures();
    int ConnectionCount();

  private:
    void Serve();
    void PlayScript(std::uintptr_t connection);
    bool PlayStep(std::uintptr_t connection, const ScriptStep& step);
    bool ReceiveExactly(std::uintptr_t connection, const std::string& expected);
    bool ReceiveInOneRead(std::uintptr_t connection, const std::string& expected);
    bool ReceiveThrough(std::uintptr_t connection, const std::string& terminator);
    bool SendAll(std::uintptr_t connection, const std::string& bytes);
    void DrainUntilClosed(std::uintptr_t connection);
    // Adds what arrives within `waitMs` to pending_: the byte count, 0 when the
    // client closed, -1 when nothing came (or the server is going).
    int ReadSome(std::uintptr_t connection, std::uint32_t waitMs);
    void Record(const char* bytes, std::size_t count);
    void NoteFailure(const std::string& what);
    bool Pause(std::uint32_t ms);
    bool Stopping();

    std::vector<ScriptStep> script_;
    bool everyConnection_;
    std::uintptr_t listener_;
    std::uint16_t port_ = 0;
    std::string pending_;  // received from the current client, not yet consumed
    std::mutex lock_;
    std::condition_variable changed_;
    std::string transcript_;
    std::vector<std::string> failures_;
    int connections_ = 0;
    int finishedConnections_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace testsupport
