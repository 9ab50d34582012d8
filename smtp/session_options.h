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
    // Refused recipients do not end the transaction while another one is
    // accepted: the message goes to those.
    bool partialDelivery = false;
    // The wait for the answer to the end of data; 0: the session's reply
    // time-out.
    std::uint32_t finalReplyTimeoutMs = 0;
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

// What kind of failure stopped a send, for a host that acts on it.
enum class FailureKind {
    None,
    Connect,    // no connection, greeting or EHLO/HELO
    Tls,        // STARTTLS not offered or refused, a failed handshake
    Login,      // refused, or impossible here
    Sender,     // MAIL FROM
    Recipient,  // RCPT TO
    Data,       // DATA
    Message,    // the message text and its end of data
    LocalFile,  // a file of the send cannot be read
    Usage,      // the host's call itself cannot be carried out
};

// The kind a failure at `step` is.
FailureKind KindOfStep(SessionStep step);

// One failure, made where it happens.
struct SessionFailure {
    SessionStep step = SessionStep::None;
    FailureKind kind = FailureKind::None;
    // The last-error number the failure left.
    std::uint32_t code = 0;
    // The server's reply, when the failure was its answer.
    std::string reply;
    // That reply's code (0 when none was read whole), and its RFC 3463 code
    // when the server offers ENHANCEDSTATUSCODES.
    std::int32_t replyCode = 0;
    std::string enhancedCode;
    // The envelope address of the MAIL or RCPT concerned.
    std::string address;
    // An English phrase for what went wrong, when more can be said than the
    // number (a TLS refusal's reason, "no AUTH offered", ...).
    std::string detail;
};
