#include "tests/smtp/session_fixture.h"

#include <sstream>

bool TestSession::ConnectOnly(std::uint16_t port) {
    return sock.Create() && sock.Connect("127.0.0.1", port, nullptr, replyTimeoutMs);
}

SessionLog::SessionLog() : file_("smtp-log") {
    testsupport::SetEnvironment("LOG4C_FILE", file_.PathText().c_str());
}

SessionLog::~SessionLog() {
    testsupport::UnsetEnvironment("LOG4C_FILE");
}

// A line is "date time 500 root Smtp:line message"; the message may itself
// hold a line feed, which continues it on the next line of the file.
std::vector<std::string> SessionLog::Messages() const {
    std::vector<std::string> messages;
    std::istringstream in(file_.Read());
    std::string line;
    const std::string marker = " 500 root Smtp:";
    while (std::getline(in, line)) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos || at != 23) {
            if (!messages.empty()) messages.back() += "\n" + line;
            continue;
        }
        const std::size_t space = line.find(' ', at + marker.size());
        messages.push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return messages;
}

std::string MachineHostName() {
    char name[100] = {};
    platform::gethostname(name, sizeof name);
    return name;
}

std::vector<testsupport::ScriptStep> GreetingSteps() {
    return {testsupport::Send("220 test server ready\r\n"),
            testsupport::Expect("HELO " + MachineHostName() + "\r\n"),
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
