// One whole session (connect, greeting, HELO, QUIT) against a local server
// that answers at once: the session's wall time beside a bare client that
// exchanges the same lines over the same kind of socket and does nothing
// else, the floor for this dialogue.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "smtp/smtp_session.h"
#include "tests/support/scripted_server.h"

namespace {

constexpr std::uint32_t WAIT_MS = 5000;

std::string HostName() {
    char name[100] = {};
    platform::gethostname(name, sizeof name);
    return name;
}

testsupport::ScriptedServer& Server() {
    static testsupport::ScriptedServer server(
        {testsupport::Send("220 bench ready\r\n"),
         testsupport::Expect("HELO " + HostName() + "\r\n"), testsupport::Send("250 hello\r\n"),
         testsupport::Expect("QUIT\r\n"), testsupport::Send("221 bye\r\n")},
        true);
    return server;
}

bool QuendoSession(std::uint16_t port) {
    CSmtpSession session;
    if (!session.OpenSession("127.0.0.1", Auth_None, "", "", port, "")) return false;
    return session.CloseSession();
}

// Reads up to the end of one line.
bool ReadLine(platform::SocketHandle handle) {
    std::string line;
    char chunk[256];
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
        if (platform::select(handle, platform::WaitFor::Readable, WAIT_MS) != 1) return false;
        const int got = platform::recv(handle, chunk, sizeof chunk);
        if (got <= 0) return false;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

bool SendLine(platform::SocketHandle handle, const std::string& line) {
    return platform::send(handle, line.data(), static_cast<int>(line.size())) ==
           static_cast<int>(line.size());
}

bool BareSession(std::uint16_t port, const std::string& helo) {
    std::vector<platform::SocketAddress> server;
    if (!platform::ResolveAddresses("127.0.0.1", platform::htons(port), server)) return false;
    const platform::SocketHandle handle =
        platform::socket(platform::ADDRESS_FAMILY_INET, platform::SOCKET_TYPE_STREAM, 0);
    const bool done = platform::connect(handle, server.front(), WAIT_MS) == 0 &&
                      platform::SetNoDelay(handle) == 0 && ReadLine(handle) &&
                      SendLine(handle, helo) && ReadLine(handle) && SendLine(handle, "QUIT\r\n") &&
                      ReadLine(handle);
    platform::closesocket(handle);
    return done;
}

void SessionQuendo(benchmark::State& state) {
    const std::uint16_t port = Server().Port();
    for (auto _ : state) {
        if (!QuendoSession(port)) return state.SkipWithError("the session failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void SessionBare(benchmark::State& state) {
    const std::uint16_t port = Server().Port();
    const std::string helo = "HELO " + HostName() + "\r\n";
    for (auto _ : state) {
        if (!BareSession(port, helo)) return state.SkipWithError("the session failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(SessionQuendo)
    ->Name("Session/quendo/HeloQuit")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SessionBare)
    ->Name("Session/bare-socket/HeloQuit")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
