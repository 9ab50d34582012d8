/*
 * Lets session tests reach under a session and script the peer it talks to. The session's stream
 * can be replaced by a bare socket, or wrapped in a recorder that passes calls on to the stream it
 * took over. Short lists of steps are joined into the one script that a scripted server plays.
 */
#include "tests/smtp/session_fixture.h"

#include "smtp/session_socket.h"

bool TestSession::ConnectOnly(std::uint16_t port, const char* host) {
    auto socket = std::make_unique<CSessionSocket>();
    const bool connectedNow =
        socket->Create() && socket->Connect(host, port, nullptr, replyTimeoutMs);
    // The socket is handed over even when connecting failed, so the session then holds an
    // unconnected one.
    SwapStream(std::move(socket));
    return connectedNow;
}

bool TestSession::HoldsSocket() const {
    // An ObservedStream is no CSessionSocket, so after Observe this answers false even if the
    // wrapped socket is open.
    const auto* socket = dynamic_cast<const CSessionSocket*>(Stream());
    return socket && socket->IsOpen();
}

bool ObservedStream::WriteAll(const char* data, std::size_t length, const Deadline& deadline) {
    // Recorded before the inner stream is asked, so a write that fails is in the list too.
    writes_.push_back({std::string(data ? data : "", length), moreFollows_});
    return inner_->WriteAll(data, length, deadline);
}

int ObservedStream::ReadSome(char* into, std::size_t room, const Deadline& deadline) {
    return inner_->ReadSome(into, room, deadline);
}

void ObservedStream::SetMoreFollows(bool more) {
    moreFollows_ = more;
    inner_->SetMoreFollows(more);
}

ObservedStream& Observe(TestSession& session) {
    // The session has no stream until the wrapper goes in below. The reference returned is valid
    // only as long as that wrapper lives.
    auto observed = std::make_unique<ObservedStream>(session.SwapStream(nullptr));
    ObservedStream& view = *observed;
    session.SwapStream(std::move(observed));
    return view;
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
