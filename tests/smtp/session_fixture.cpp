#include "tests/smtp/session_fixture.h"

bool TestSession::ConnectOnly(std::uint16_t port) {
    return sock.Create() && sock.Connect("127.0.0.1", port, nullptr, replyTimeoutMs);
}

std::vector<testsupport::ScriptStep> GreetingSteps() {
    return {testsupport::Send("220 test server ready\r\n"),
            testsupport::Expect("HELO " + testsupport::MachineHostName() + "\r\n"),
            testsupport::Send("250 hello\r\n")};
}

std::vector<testsupport::ScriptStep> QuitSteps() {
    return {testsupport::Expect("QUIT\r\n"), testsupport::Send("221 bye\r\n")};
}

std::vector<testsupport::ScriptStep> Join(
    std::initializer_list<std::vector<testsupport::ScriptStep>> pieces) {
    std::vector<testsupport::ScriptStep> all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}
