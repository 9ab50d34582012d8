// One send through the session classes with TLS, for tls_session_test.py:
//
//   tls_session_driver --host NAME --port N --tls starttls|implicit
//                      [--verify 0|1] [--ca FILE] [--auth none|login|auto]
//                      [--user NAME] [--password TEXT]
//
// Prints "sent" or "failed step=STEP code=NUMBER detail=TEXT" and exits 0
// when the message was accepted, 1 when the send failed, 2 for a wrong
// command line.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "mime/mail_address.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"

namespace {

using Options = std::map<std::string, std::string>;

// Reads name and value in pairs and stores names without their dashes; a repeated name keeps its
// last value. Unknown names are stored too and do not fail.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        // With position 0, rfind can match only at the very start of the name.
        if (name.rfind("--", 0) != 0) return false;
        options[name.substr(2)] = argv[i + 1];
    }
    // argc counts the program name, so complete pairs make it odd: the three required options
    // alone give 7. A last name without a value makes it even; the loop stops before such a name,
    // and this test rejects it.
    return argc % 2 == 1 && options.count("host") && options.count("port") &&
           options.count("tls");
}

// The default applies only when the option was not given; one given as empty text comes back
// empty.
std::string Option(const Options& options, const std::string& name, const char* absent = "") {
    const auto found = options.find(name);
    return found == options.end() ? absent : found->second;
}

// A missing name, and any other than these two, gives a session without login.
SmtpAuthMethod AuthMethod(const std::string& name) {
    if (name == "login") return Auth_Login;
    if (name == "auto") return Auth_Auto;
    return Auth_None;
}

const char* StepName(SessionStep step) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // step without a name.
    switch (step) {
        case SessionStep::None: return "none";
        case SessionStep::Connect: return "connect";
        case SessionStep::Greeting: return "greeting";
        case SessionStep::Hello: return "hello";
        case SessionStep::StartTls: return "starttls";
        case SessionStep::TlsHandshake: return "tls-handshake";
        case SessionStep::Login: return "login";
        case SessionStep::Mail: return "mail";
        case SessionStep::Recipient: return "recipient";
        case SessionStep::Data: return "data";
        case SessionStep::Message: return "message";
        case SessionStep::EndOfData: return "end-of-data";
    }
    return "unknown";
}

// Has to run before the session is used again, since a new opening clears the failure. The result
// is the exit code of main.
int Report(const CSmtpSession& session) {
    const SessionFailure& failure = session.LastFailure();
    std::cout << "failed step=" << StepName(failure.step) << " code=" << failure.code
              << " detail=" << failure.detail << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: tls_session_driver --host NAME --port N --tls starttls|implicit [...]\n";
        return 2;
    }
    SessionOptions sessionOptions;
    // Every value other than "implicit" selects STARTTLS, so no spelling leads to a session
    // without TLS.
    sessionOptions.tls = Option(options, "tls") == "implicit" ? TlsMode::Implicit : TlsMode::StartTls;
    // The certificate check stays on unless the value is exactly "0".
    sessionOptions.verifyPeer = Option(options, "verify", "1") != "0";
    sessionOptions.caFile = Option(options, "ca");

    CMailMessage message;
    message.SetCharset("gb2312");
    message.from = CMailAddress("Sender", "sender@quendo.test");
    message.AddRecipientList("rcpt@quendo.test", Recipient_To);
    message.subject = "over TLS";
    message.SetPlainBody("This message travelled over TLS.\n");

    CSmtpSession session(10000);
    session.SetOptions(sessionOptions);
    // The strings behind these c_str() calls are temporaries that live until OpenSession returns.
    // Text that is no number gives port 0 through atoi.
    if (!session.OpenSession(Option(options, "host").c_str(), AuthMethod(Option(options, "auth")),
                             Option(options, "user").c_str(), Option(options, "password").c_str(),
                             std::atoi(Option(options, "port").c_str()), "")) {
        return Report(session);
    }
    if (!session.TransmitMessage(message)) return Report(session);
    // The result is not looked at: the message has been accepted by now, and a QUIT that goes
    // wrong does not change that.
    session.CloseSession();
    std::cout << "sent" << std::endl;
    return 0;
}
