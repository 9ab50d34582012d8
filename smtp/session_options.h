// What a host can choose about a session beyond its server and login, and
// what a session tells about the step that failed. The defaults are the
// session as it always was.
#pragma once

#include <cstdint>
#include <string>

enum class TlsMode {
    None,      // clear text throughout
    StartTls,  // EHLO, STARTTLS, handshake, EHLO again; refused when not offered
    Implicit,  // handshake right after connecting, before the greeting
};

struct SessionOptions {
    TlsMode tls = TlsMode::None;
    bool verifyPeer = true;
    std::string caFile;
    // Empty: the machine's own name.
    std::string heloName;
    // MAIL, every RCPT and DATA in one write when the server offers it.
    bool pipelining = false;
};

// The step of a session that failed, for the host's error text.
enum class SessionStep {
    None,
    Connect,
    Greeting,
    Hello,
    StartTls,
    TlsHandshake,
    Login,
    Mail,
    Recipient,
    Data,
    Message,
    EndOfData,
};

struct SessionFailure {
    SessionStep step = SessionStep::None;
    // The last-error number the failure left.
    std::uint32_t code = 0;
    // The server's reply, when the failure was its answer.
    std::string reply;
    // An English phrase for what went wrong, when more can be said than the
    // number (a TLS refusal's reason, "no AUTH offered", ...).
    std::string detail;
};
