/*
 * Runs a scripted SMTP server on a loopback port, with one thread that accepts and a further
 * thread for each connection. A session thread reads commands line by line, answers them and fills
 * its own record, which is copied into a shared list under a lock whenever a message has arrived.
 * Tests can therefore fetch the list while sessions still run. Destruction stops the accepting
 * thread first and then waits for the sessions.
 */
#include "tests/export/account_server.h"

#include "tests/support/loopback_socket.h"

namespace sendtest {

namespace loopback = testsupport::loopback;

namespace {

constexpr std::uint32_t POLL_MS = 50;
// Longer than any client waits: a session that stalls ends the test's wait.
constexpr int SILENCE_POLLS = 200;

// Reads from one connection a line (or a message text) at a time.
class LineReader {
  public:
    explicit LineReader(std::uintptr_t connection) : connection_(connection) {}

    // Everything up to `terminator`, without it; false when the client
    // closed or stayed silent.
    bool ReadUntil(const std::string& terminator, std::string& text) {
        // Only silent polls count, and arriving data does not reset the count: 200 polls of 50 ms
        // allow about ten seconds of silence within one call.
        for (int silent = 0; silent < SILENCE_POLLS;) {
            // Looked for before waiting, because a pipelining client may have sent several
            // commands at once. Waiting first would stall on a line that is already here.
            const std::size_t end = pending_.find(terminator);
            if (end != std::string::npos) {
                text = pending_.substr(0, end);
                pending_.erase(0, end + terminator.size());
                return true;
            }
            if (!loopback::WaitReadable(connection_, POLL_MS)) {
                ++silent;
                continue;
            }
            char buffer[4096];
            const long got = loopback::ReceiveSome(connection_, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }

  private:
    std::uintptr_t connection_;
    std::string pending_;
};

bool SendAll(std::uintptr_t connection, const std::string& bytes) {
    return loopback::SendAll(connection, bytes.data(), bytes.size());
}

// "RCPT TO:<x>" gives "x"; a command without both brackets comes back whole.
std::string Address(const std::string& command) {
    const std::size_t open = command.find('<');
    const std::size_t close = command.find('>');
    if (open == std::string::npos || close == std::string::npos) return command;
    return command.substr(open + 1, close - open - 1);
}

std::string FromLine(const std::string& message) {
    const std::size_t start = message.find("From: ");
    if (start == std::string::npos) return "";
    // Without a line end the count becomes very large, and substr then stops at the end of the
    // message.
    return message.substr(start, message.find("\r\n", start) - start);
}

}  // namespace

AccountServer::AccountServer() {
    // Must come before the thread starts, since that thread polls the listener; the port is also
    // known once construction ends.
    listener_ = loopback::Listen(64, &port_);
    acceptor_ = std::thread([this] { Accept(); });
}

AccountServer::~AccountServer() {
    stopping_ = true;
    // The accepting thread adds to connections_ without a lock, so the list may be walked only
    // after that thread has ended. The listener closes last because the thread polls it until
    // then.
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    loopback::Close(listener_);
}

std::vector<SessionRecord> AccountServer::Sessions() {
    const std::lock_guard<std::mutex> held(lock_);
    return sessions_;
}

void AccountServer::Accept() {
    while (!stopping_) {
        // The wait is bounded so that the stop flag is looked at again even when no client comes.
        if (!loopback::WaitReadable(listener_, POLL_MS)) continue;
        const std::uintptr_t connection = loopback::Accept(listener_);
        if (connection == loopback::NO_SOCKET) continue;
        ++connectionCount_;
        connections_.emplace_back([this, connection] { Serve(connection); });
    }
}

void AccountServer::Serve(std::uintptr_t connection) {
    LineReader reader(connection);
    SessionRecord record;
    std::string line;
    bool open = SendAll(connection, "220 accounts ready\r\n");
    while (open && reader.ReadUntil("\r\n", line)) {
        // A line shorter than four characters gives the whole line, which then falls through to
        // the 500 reply.
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO") {
            open = SendAll(connection, "250-accounts\r\n250-PIPELINING\r\n250 AUTH LOGIN\r\n");
        } else if (verb == "HELO") {
            open = SendAll(connection, "250 accounts\r\n");
        } else if (line == "AUTH LOGIN") {
            // The chain stops at the first failed step, which also ends the session loop.
            open = SendAll(connection, "334 VXNlcm5hbWU6\r\n") &&
                   reader.ReadUntil("\r\n", record.userBase64) &&
                   SendAll(connection, "334 UGFzc3dvcmQ6\r\n") &&
                   reader.ReadUntil("\r\n", record.passwordBase64) &&
                   SendAll(connection, "235 welcome\r\n");
        } else if (verb == "MAIL") {
            record.mailFrom = Address(line);
            // A new transaction starts with an empty envelope, while the login texts stay for
            // later messages on the same connection.
            record.recipients.clear();
            open = SendAll(connection, "250 ok\r\n");
        } else if (verb == "RCPT") {
            record.recipients.push_back(Address(line));
            open = SendAll(connection, "250 ok\r\n");
        } else if (verb == "DATA") {
            std::string message;
            open =
                SendAll(connection, "354 go ahead\r\n") && reader.ReadUntil("\r\n.\r\n", message);
            // Recorded before the client hears that its message was taken.
            if (open) Record(record, message);
            open = open && SendAll(connection, "250 queued\r\n");
        } else if (verb == "QUIT") {
            SendAll(connection, "221 bye\r\n");
            break;
        } else {
            open = SendAll(connection, "500 what?\r\n");
        }
    }
    loopback::Close(connection);
}

// Takes the record by value, so the session can go on filling its own for the next message. The
// From line is extracted before the lock is taken, which keeps the locked part short.
void AccountServer::Record(SessionRecord record, const std::string& message) {
    record.fromLine = FromLine(message);
    const std::lock_guard<std::mutex> held(lock_);
    sessions_.push_back(std::move(record));
}

}  // namespace sendtest
