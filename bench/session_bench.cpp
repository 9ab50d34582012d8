// One whole session (connect, greeting, HELO, QUIT) against a local server
// that answers at once: the session's wall time beside a bare client that
// exchanges the same lines over the same kind of socket and does nothing
// else, the floor for this dialogue. Once with a one-line greeting, once
// with a greeting of 1 MiB in 174,760 short lines (the reader's work on a
// long reply).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "smtp/smtp_session.h"
#include "tests/support/scripted_server.h"

namespace {

// Runs a full SMTP dialogue per iteration, through CSmtpSession in QuendoSession and through plain
// socket calls in BareSession. Both clients of a pair talk to the same scripted server, which
// Server() or LongGreetingServer() builds on first use. The benchmark bodies get that function as
// a pointer and call it before the timed loop, so starting the server is never measured. Any step
// that fails turns the run into an error instead of a time.
constexpr std::uint32_t WAIT_MS = 5000;

std::string HostName() {
    char name[100] = {};
    platform::gethostname(name, sizeof name);
    return name;
}

constexpr const char* SHORT_GREETING = "220 bench ready\r\n";
constexpr const char* LONG_GREETING_END = "220 end\r\n";
// With six bytes a line and nine for the last one, the greeting is 174760 * 6 + 9 = 1,048,569
// bytes, seven short of 1 MiB.
constexpr std::size_t SHORT_GREETING_LINES = 174760;

std::string LongGreeting() {
    std::string greeting;
    greeting.reserve(SHORT_GREETING_LINES * 6 + 9);
    // The hyphen after the code says that more lines follow; only the space in the closing line
    // ends the reply.
    for (std::size_t i = 0; i < SHORT_GREETING_LINES; ++i) greeting += "220-\r\n";
    return greeting + LONG_GREETING_END;
}

// The expected HELO line carries this machine's name, so a client has to send exactly what
// HostName() gives.
std::vector<testsupport::ScriptStep> Dialogue(const std::string& greeting) {
    return {testsupport::Send(greeting), testsupport::Expect("HELO " + HostName() + "\r\n"),
            testsupport::Send("250 hello\r\n"), testsupport::Expect("QUIT\r\n"),
            testsupport::Send("221 bye\r\n")};
}

testsupport::ScriptedServer& Server() {
    static testsupport::ScriptedServer server(Dialogue(SHORT_GREETING), true);
    return server;
}

testsupport::ScriptedServer& LongGreetingServer() {
    static testsupport::ScriptedServer server(Dialogue(LongGreeting()), true);
    return server;
}

bool QuendoSession(std::uint16_t port) {
    CSmtpSession session;
    if (!session.OpenSession("127.0.0.1", Auth_None, "", "", port, "")) return false;
    return session.CloseSession();
}

// Reads until what came ends with `ending`.
bool ReadUntil(platform::SocketHandle handle, const std::string& ending) {
    std::string text;
    char chunk[16384];
    // The test looks at all the text so far, so an ending split over two receives is still found.
    // For the long greeting a bare line break would not do: a chunk may happen to stop after any
    // of its lines.
    while (!text.ends_with(ending)) {
        // The limit holds for each wait, not for the whole reply.
        if (platform::select(handle, platform::WaitFor::Readable, WAIT_MS) != 1) return false;
        const int got = platform::recv(handle, chunk, sizeof chunk);
        if (got <= 0) return false;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

bool ReadLine(platform::SocketHandle handle) {
    return ReadUntil(handle, "\r\n");
}

bool SendLine(platform::SocketHandle handle, const std::string& line) {
    // A partial send counts as failure; the rest is not sent again.
    return platform::send(handle, line.data(), static_cast<int>(line.size())) ==
           static_cast<int>(line.size());
}

bool BareSession(std::uint16_t port, const std::string& helo, const std::string& greetingEnd) {
    std::vector<platform::SocketAddress> server;
    if (!platform::ResolveAddresses("127.0.0.1", platform::htons(port), server)) return false;
    const platform::SocketHandle handle =
        platform::socket(platform::ADDRESS_FAMILY_INET, platform::SOCKET_TYPE_STREAM, 0);
    // The chain follows the order of the protocol and stops at the first failure, but the socket
    // is closed either way.
    const bool done = platform::connect(handle, server.front(), WAIT_MS) == 0 &&
                      platform::SetNoDelay(handle) == 0 && ReadUntil(handle, greetingEnd) &&
                      SendLine(handle, helo) && ReadLine(handle) && SendLine(handle, "QUIT\r\n") &&
                      ReadLine(handle);
    platform::closesocket(handle);
    return done;
}

void SessionQuendo(benchmark::State& state, testsupport::ScriptedServer& (*server)()) {
    const std::uint16_t port = server().Port();
    for (auto _ : state) {
        // SkipWithError does not leave the loop by itself, hence the return.
        if (!QuendoSession(port)) return state.SkipWithError("the session failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void SessionBare(benchmark::State& state, testsupport::ScriptedServer& (*server)(),
                 const char* greetingEnd) {
    const std::uint16_t port = server().Port();
    // Built once outside the loop, so the floor does not include looking up the host name.
    const std::string helo = "HELO " + HostName() + "\r\n";
    for (auto _ : state) {
        if (!BareSession(port, helo, greetingEnd)) {
            return state.SkipWithError("the session failed");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Wall time is what counts, since CPU time would leave out the waits for the server.
BENCHMARK_CAPTURE(SessionQuendo, short, &Server)
    ->Name("Session/quendo/HeloQuit")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SessionBare, short, &Server, "\r\n")
    ->Name("Session/bare-socket/HeloQuit")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SessionQuendo, long, &LongGreetingServer)
    ->Name("Session/quendo/Greeting1MiBShortLines")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SessionBare, long, &LongGreetingServer, LONG_GREETING_END)
    ->Name("Session/bare-socket/Greeting1MiBShortLines")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
