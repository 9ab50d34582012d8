// Sends one message built through the message and session classes, for the
// interoperability tests: the logins and MIME shapes that the exported send
// does not use (CRAM-MD5, LOGIN PLAIN; HTML parts and attachments).
//
//   interop_driver --port N [--auth none|cram|login|plain] [--user NAME]
//                  [--password-env VARIABLE] --from ADDRESS --to LIST
//                  [--subject TEXT] [--body TEXT] [--html TEXT] [--attachment PATH]
//
// Exit status 0 when the server accepted the message, 1 when it did not, 2
// for a wrong command line.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "export/mail_message_source.h"
#include "mime/mail_address.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"

namespace {

using Options = std::map<std::string, std::string>;

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name.rfind("--", 0) != 0) return false;
        options[name.substr(2)] = argv[i + 1];
    }
    return argc % 2 == 1 && options.count("port") && options.count("from") && options.count("to");
}

std::string Option(const Options& options, const std::string& name) {
    const auto found = options.find(name);
    return found == options.end() ? "" : found->second;
}

SmtpAuthMethod AuthMethod(const std::string& name) {
    if (name == "cram") return Auth_CramMd5;
    if (name == "login") return Auth_Login;
    if (name == "plain") return Auth_LoginPlain;
    return Auth_None;
}

void ShapeMessage(const Options& options, CMailMessage& message) {
    const bool mime = options.count("html") || options.count("attachment");
    message.EnableMime(mime ? 1 : 0);
    message.SetCharset("gb2312");
    message.from = CMailAddress("Interop", Option(options, "from"));
    message.replyTo = message.from;
    message.AddRecipientList(Option(options, "to"), Recipient_To);
    message.subject = Option(options, "subject");
    if (options.count("body")) message.SetPlainBody(Option(options, "body"));
    if (options.count("html")) message.SetHtmlBody(Option(options, "html"), "");
    if (options.count("attachment")) {
        CMailBodyPart attachment;
        attachment.fileName = Option(options, "attachment");
        attachment.attachmentTitle = "attachment.bin";
        attachment.contentType = "application/octet-stream";
        message.rootPart.AddChild(attachment);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: interop_driver --port N --from ADDRESS --to LIST [...]\n";
        return 2;
    }
    const char* password = std::getenv(Option(options, "password-env").c_str());
    CMailMessage message;
    ShapeMessage(options, message);
    CSmtpSession session;
    if (!session.OpenSession("127.0.0.1", AuthMethod(Option(options, "auth")),
                             Option(options, "user").c_str(), password ? password : "",
                             std::atoi(Option(options, "port").c_str()), "")) {
        std::cerr << "interop_driver: the session did not open: " << session.GetLastReply() << "\n";
        return 1;
    }
    if (!session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message))) {
        std::cerr << "interop_driver: the message was refused: " << session.GetLastReply() << "\n";
        return 1;
    }
    return 0;
}
