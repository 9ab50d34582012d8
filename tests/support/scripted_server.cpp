/*
 * Plays a list of steps against clients from a background thread and keeps what they sent. Serve
 * accepts one client at a time and PlayScript runs the steps until one returns false. Receiving
 * steps draw on pending_, which ReadSome fills while it also adds the bytes to the transcript. The
 * test's thread and the server's share the counters, transcript, failures and stop flag under
 * lock_, while pending_ belongs to the server thread alone. Waits are cut into slices so that the
 * destructor's stop flag is soon noticed.
 */
#include "tests/support/scripted_server.h"

#include <algorithm>
#include <chrono>

#include "tests/support/loopback_socket.h"

namespace testsupport {

namespace {

constexpr std::uint32_t SLICE_MS = 20;
// Applies to each wait for the client, not to the whole session.
constexpr std::uint32_t CLIENT_PATIENCE_MS = 10000;

void PauseMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Control bytes shown as escapes, so a failure message shows CR LF plainly.
std::string Visible(const std::string& bytes) {
    std::string shown;
    for (const char c : bytes) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (static_cast<unsigned char>(c) < 32) {
            shown += "\\x" + std::to_string(static_cast<unsigned char>(c));
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

ScriptStep Expect(std::string bytes) {
    return {ScriptStep::Kind::Expect, std::move(bytes), 0};
}

ScriptStep ExpectInOneRead(std::string bytes) {
    return {ScriptStep::Kind::ExpectInOneRead, std::move(bytes), 0};
}

ScriptStep ReceiveUntil(std::string terminator) {
    return {ScriptStep::Kind::ReceiveUntil, std::move(terminator), 0};
}

ScriptStep Send(std::string bytes, std::uint32_t delayMs) {
    return {ScriptStep::Kind::Send, std::move(bytes), delayMs};
}

std::vector<ScriptStep> SendInChunks(const std::string& bytes, std::size_t chunkSize,
                                     std::uint32_t delayMs) {
    std::vector<ScriptStep> steps;
    // `chunkSize` must be above zero or the loop never advances. Ten bytes in chunks of 4 give
    // steps of 4, 4 and 2; an empty text gives no steps.
    for (std::size_t at = 0; at < bytes.size(); at += chunkSize) {
        steps.push_back(Send(bytes.substr(at, chunkSize), delayMs));
    }
    return steps;
}

ScriptStep StaySilent(std::uint32_t ms) {
    return {ScriptStep::Kind::Silence, "", ms};
}

ScriptStep CloseConnection() {
    return {ScriptStep::Kind::Close, "", 0};
}

ScriptedServer::ScriptedServer(std::vector<ScriptStep> script, bool everyConnection,
                               loopback::Family family)
    : script_(std::move(script)), everyConnection_(everyConnection) {
    listener_ = loopback::Listen(16, &port_, family);
    // The thread starts last, when the script, the port and the listener it reads are set.
    if (Listening()) thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    // Without a listener no thread was started, and joining it would throw.
    if (!Listening()) return;
    // The join comes before the close, so the thread never waits on a listener that is already
    // closed.
    thread_.join();
    loopback::Close(listener_);
}

std::string ScriptedServer::Transcript(int connections) {
    std::unique_lock<std::mutex> hold(lock_);
    // A client that never connected leaves nothing to wait for.
    changed_.wait_for(hold, std::chrono::seconds(1), [&] { return connections_ > 0; });
    // Running out of time is no error here: the transcript is returned as far as it got.
    if (connections_ > 0) {
        changed_.wait_for(hold, std::chrono::milliseconds(CLIENT_PATIENCE_MS),
                          [&] { return finishedConnections_ >= connections; });
    }
    return transcript_;
}

std::vector<std::string> ScriptedServer::Failures() {
    std::lock_guard<std::mutex> hold(lock_);
    return failures_;
}

int ScriptedServer::ConnectionCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
}

// Waits in short slices, so that a server going away is not held up.
bool ScriptedServer::Pause(std::uint32_t ms) {
    // A pause of 50 ms sleeps 20, 20 and 10. A pause of 0 only reports whether the server may go
    // on.
    for (std::uint32_t waited = 0; waited < ms && !Stopping(); waited += SLICE_MS) {
        PauseMs(std::min(SLICE_MS, ms - waited));
    }
    return !Stopping();
}

bool ScriptedServer::Stopping() {
    std::lock_guard<std::mutex> hold(lock_);
    return stopping_;
}

void ScriptedServer::Serve() {
    bool served = false;
    while (!Stopping() && (everyConnection_ || !served)) {
        // Waiting a slice at a time, instead of blocking in accept, lets the loop see the stop
        // flag when no client comes.
        if (!loopback::WaitReadable(listener_, SLICE_MS)) continue;
        const std::uintptr_t client = loopback::Accept(listener_);
        if (client == loopback::NO_SOCKET) continue;
        // SendAll and ReadSome count on calls that return at once; a blocking one could hold up
        // the destructor's join.
        loopback::MakeNonBlocking(client);
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++connections_;
        }
        changed_.notify_all();
        PlayScript(client);
        loopback::Close(client);
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Counted only after the close, so a Transcript that waited for this connection
            // returns when its bytes are all recorded.
            ++finishedConnections_;
        }
        changed_.notify_all();
        served = true;
    }
}

void ScriptedServer::PlayScript(std::uintptr_t connection) {
    // Bytes left over from an earlier client must not satisfy this one's steps.
    pending_.clear();
    for (const ScriptStep& step : script_) {
        if (!PlayStep(connection, step)) return;
    }
    DrainUntilClosed(connection);
}

bool ScriptedServer::PlayStep(std::uintptr_t connection, const ScriptStep& step) {
    switch (step.kind) {
        case ScriptStep::Kind::Expect:
            return ReceiveExactly(connection, step.bytes);
        case ScriptStep::Kind::ExpectInOneRead:
            return ReceiveInOneRead(connection, step.bytes);
        case ScriptStep::Kind::ReceiveUntil:
            return ReceiveThrough(connection, step.bytes);
        case ScriptStep::Kind::Send:
            // When the server is stopping, Pause gives false and nothing is sent.
            return Pause(step.delayMs) && SendAll(connection, step.bytes);
        case ScriptStep::Kind::Silence:
            return Pause(step.delayMs);
        case ScriptStep::Kind::Close:
            DrainUntilClosed(connection);
            // False ends the script, so steps after a Close are not played.
            return false;
    }
    return false;
}

bool ScriptedServer::ReceiveExactly(std::uintptr_t connection, const std::string& expected) {
    // pending_ may already hold enough from an earlier read, and then nothing is read here.
    while (pending_.size() < expected.size()) {
        const int got = ReadSome(connection, CLIENT_PATIENCE_MS);
        if (got <= 0) {
            // Comparison waits for the full length, so a wrong but shorter command ends up here,
            // with the bytes that did come in the message.
            NoteFailure("expected \"" + Visible(expected) + "\" but " +
                        (got == 0 ? "the client closed" : "the client went silent") + " after \"" +
                        Visible(pending_) + "\"");
            return false;
        }
    }
    const std::string came = pending_.substr(0, expected.size());
    // Only the expected length is consumed: if "AB" came and "A" was expected, "B" stays for the
    // next step.
    pending_.erase(0, expected.size());
    if (came == expected) return true;
    NoteFailure("expected \"" + Visible(expected) + "\" but got \"" + Visible(came) + "\"");
    DrainUntilClosed(connection);
    return false;
}

bool ScriptedServer::ReceiveInOneRead(std::uintptr_t connection, const std::string& expected) {
    // Leftover bytes mean that the client sent something before this step began, which is just
    // what the step forbids.
    if (!pending_.empty()) {
        NoteFailure("expected \"" + Visible(expected) + "\" in a read of its own but \"" +
                    Visible(pending_) + "\" had come before");
        DrainUntilClosed(connection);
        return false;
    }
    // A successful ReadSome makes one receipt of at most 65536 bytes, so a longer expected text
    // can't match.
    if (ReadSome(connection, CLIENT_PATIENCE_MS) <= 0) {
        NoteFailure("expected \"" + Visible(expected) + "\" in one read but nothing came");
        return false;
    }
    const std::string came = pending_;
    pending_.clear();
    if (came == expected) return true;
    NoteFailure("expected \"" + Visible(expected) + "\" in one read but got \"" + Visible(came) +
                "\"");
    DrainUntilClosed(connection);
    return false;
}

bool ScriptedServer::ReceiveThrough(std::uintptr_t connection, const std::string& terminator) {
    std::size_t searchedTo = 0;
    for (;;) {
        const std::size_t found = pending_.find(terminator, searchedTo);
        if (found != std::string::npos) {
            // What follows the terminator stays in pending_ for the next step.
            pending_.erase(0, found + terminator.size());
            return true;
        }
        // The terminator may be split between two reads, so its length less one is searched again.
        // With 100 bytes pending and a terminator of 5, the next search starts at 96 and covers
        // the last 4 old bytes.
        searchedTo =
            pending_.size() >= terminator.size() ? pending_.size() - terminator.size() + 1 : 0;
        const int got = ReadSome(connection, CLIENT_PATIENCE_MS);
        if (got <= 0) {
            NoteFailure("waited for \"" + Visible(terminator) + "\" but " +
                        (got == 0 ? "the client closed" : "the client went silent"));
            return false;
        }
    }
}

// Gives up when the client takes nothing in for its whole patience.
bool ScriptedServer::SendAll(std::uintptr_t connection, const std::string& bytes) {
    std::size_t sent = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (sent < bytes.size() && !Stopping()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - sent, 65536);
        const long count = loopback::SendSome(connection, bytes.data() + sent, piece);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            // Patience starts afresh with each piece taken, so a slow client that keeps reading
            // may take longer than the limit in all.
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        // Only "would have to wait" is worth another try; other errors end the step.
        if (count == 0 || !loopback::LastCallWouldBlock()) return false;
        if (std::chrono::steady_clock::now() - lastProgress >
            std::chrono::milliseconds(CLIENT_PATIENCE_MS)) {
            return false;
        }
        loopback::WaitWritable(connection, SLICE_MS);
    }
    return sent == bytes.size();
}

// Sending is over: say so with a FIN, then take in what the client still has
// to say until it closes, so no unread byte turns the close into a reset.
void ScriptedServer::DrainUntilClosed(std::uintptr_t connection) {
    loopback::ShutDownSending(connection);
    // The bytes read here still reach the transcript through ReadSome. A client that keeps sending
    // keeps this loop going until it closes, falls silent or the server stops.
    while (ReadSome(connection, CLIENT_PATIENCE_MS) > 0) {
    }
}

int ScriptedServer::ReadSome(std::uintptr_t connection, std::uint32_t waitMs) {
    for (std::uint32_t waited = 0; waited < waitMs; waited += SLICE_MS) {
        // Stopping takes lock_, which is not recursive, so ReadSome must not be called with it
        // held.
        if (Stopping()) return -1;
        if (!loopback::WaitReadable(connection, SLICE_MS)) continue;
        char chunk[65536];
        const long got = loopback::ReceiveSome(connection, chunk, sizeof chunk);
        if (got < 0 && loopback::LastCallWouldBlock()) {
            // The socket was called readable yet gave nothing. Without this sleep the rounds, 500
            // for a wait of 10000 ms, could be used up in a moment.
            PauseMs(SLICE_MS);
            continue;
        }
        // A reset or another receive error is reported like an orderly close.
        if (got <= 0) return 0;
        pending_.append(chunk, static_cast<std::size_t>(got));
        Record(chunk, static_cast<std::size_t>(got));
        return static_cast<int>(got);
    }
    return -1;
}

void ScriptedServer::Record(const char* bytes, std::size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    transcript_.append(bytes, count);
}

void ScriptedServer::NoteFailure(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    failures_.push_back(what);
}

}  // namespace testsupport
