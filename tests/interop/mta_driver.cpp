// Sends one message through the message and session classes to a real MTA,
// for the interoperability test against Postfix. Every text is read from a
// file, byte for byte, so that any charset and any byte reaches the message
// as the test wrote it.
//
//   mta_driver --port N --from ADDRESS [--from-name FILE] --to FILE
//              [--charset NAME] [--subject FILE] [--body FILE]
//              [--attachment PATH --title FILE]...
//
// Exit status 0 when the server accepted the message, 1 when it did not, 2
// for a wrong command line or an unreadable file.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "export/mail_message_source.h"
#include "mime/mail_address.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"

namespace {

struct Arguments {
    std::string port, from, fromName, to, charset = "gb2312", subject, body;
    std::vector<std::pair<std::string, std::string>> attachments;  // path, title
};

bool ReadFile(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool ParseArguments(int argc, char** argv, Arguments& arguments) {
    std::string pendingAttachment;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        std::string text;
        const bool isFile = name != "--port" && name != "--from" && name != "--charset" &&
                            name != "--attachment";
        if (isFile && !ReadFile(value, text)) return false;
        if (name == "--port") arguments.port = value;
        else if (name == "--from") arguments.from = value;
        else if (name == "--charset") arguments.charset = value;
        else if (name == "--attachment") pendingAttachment = value;
        else if (name == "--from-name") arguments.fromName = text;
        else if (name == "--to") arguments.to = text;
        else if (name == "--subject") arguments.subject = text;
        else if (name == "--body") arguments.body = text;
        else if (name == "--title" && !pendingAttachment.empty())
            arguments.attachments.emplace_back(std::exchange(pendingAttachment, ""), text);
        else return false;
    }
    return argc % 2 == 1 && !arguments.port.empty() && !arguments.to.empty() &&
           pendingAttachment.empty();
}

void ShapeMessage(const Arguments& arguments, CMailMessage& message) {
    message.EnableMime(arguments.attachments.empty() ? 0 : 1);
    message.SetCharset(arguments.charset);
    message.from = CMailAddress(arguments.fromName, arguments.from);
    message.AddRecipientList(arguments.to, Recipient_To);
    message.subject = arguments.subject;
    message.SetPlainBody(arguments.body);
    for (const auto& [path, title] : arguments.attachments) {
        CMailBodyPart attachment;
        attachment.fileName = path;
        attachment.attachmentTitle = title;
        attachment.contentType = "application/octet-stream";
        attachment.charset = arguments.charset;
        message.rootPart.AddChild(attachment);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!ParseArguments(argc, argv, arguments)) {
        std::cerr << "usage: mta_driver --port N --from ADDRESS --to FILE [...]\n";
        return 2;
    }
    CMailMessage message;
    ShapeMessage(arguments, message);
    CSmtpSession session;
    if (!session.OpenSession("127.0.0.1", Auth_None, "", "", std::atoi(arguments.port.c_str()),
                             "")) {
        std::cerr << "mta_driver: the session did not open: " << session.GetLastReply() << "\n";
        return 1;
    }
    if (!session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message))) {
        std::cerr << "mta_driver: the message was refused: " << session.GetLastReply() << "\n";
        return 1;
    }
    return 0;
}
