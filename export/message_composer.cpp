#include "export/message_composer.h"

#include <algorithm>

#include "mime/mail_address.h"

namespace {

void AddPlainBody(CMailMessage& message, const MailSettings& settings, const SendRequest& request) {
    message.EnableMime(settings.mimeSwitch);
    if (request.text.empty()) return;
    if (settings.htmlSwitch != 0) {
        message.SetHtmlBody(request.text, "");
    } else {
        message.SetPlainBody(request.text);
    }
}

CMailBodyPart TextPart(const std::string& text, const char* contentType,
                       const std::string& charset) {
    CMailBodyPart part;
    part.AssignText(text);
    part.contentType = contentType;
    part.charset = charset;
    return part;
}

// A part that holds others: it has no transfer encoding of its own.
CMailBodyPart ContainerPart(const char* contentType, const std::string& charset) {
    CMailBodyPart part;
    part.contentType = contentType;
    part.charset = charset;
    part.quotedPrintable = 0;
    return part;
}

std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == path.npos ? path : path.substr(slash + 1);
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// The path's bytes are in the message's charset, and so is the file name
// shown: a name beyond ASCII is labelled with it (the part's own label,
// iso-8859-1, would show a GB2312 or UTF-8 name garbled).
CMailBodyPart AttachmentPart(const std::string& path, const std::string& charset) {
    CMailBodyPart part;
    part.fileName = path;
    part.fileNameCharset = charset;
    part.attachmentTitle = FileName(path);
    part.contentType = "application/octet-stream";
    if (!IsAscii(part.attachmentTitle)) part.charset = charset;
    return part;
}

// The root becomes the container of `type` holding `children`.
void MakeRootContainer(CMailMessage& message, const char* type,
                       const std::vector<CMailBodyPart>& children) {
    message.rootPart.AssignText(multipartNotice);
    message.rootPart.contentType = type;
    for (const CMailBodyPart& child : children) message.rootPart.AddChild(child);
}

void AddRichBody(CMailMessage& message, const SendRequest& request, const std::string& charset) {
    const bool hasHtml = !request.html.empty();
    if (!hasHtml && request.attachments.empty()) {
        if (!request.text.empty()) message.SetPlainBody(request.text);
        return;
    }
    std::vector<CMailBodyPart> bodyParts{TextPart(request.text, "text/plain", charset)};
    if (hasHtml) bodyParts.push_back(TextPart(request.html, "text/html", charset));
    if (request.attachments.empty()) {
        MakeRootContainer(message, "multipart/alternative", bodyParts);
        return;
    }
    std::vector<CMailBodyPart> mixed;
    if (hasHtml) {
        CMailBodyPart alternative = ContainerPart("multipart/alternative", charset);
        for (const CMailBodyPart& part : bodyParts) alternative.AddChild(part);
        mixed.push_back(alternative);
    } else {
        mixed.push_back(bodyParts.front());
    }
    for (const std::string& path : request.attachments) {
        mixed.push_back(AttachmentPart(path, charset));
    }
    MakeRootContainer(message, "multipart/mixed", mixed);
}

CMailAddress ReplyToAddress(const SendOptions& options, const CMailAddress& sender) {
    if (!options.replyTo) return sender;
    const CMailAddressArray parsed = ParseAddressList(*options.replyTo);
    return parsed.empty() ? sender : parsed.front();
}

}  // namespace

std::string ChosenCharset(const SendSnapshot& snapshot) {
    return snapshot.options.charset.value_or(snapshot.settings.charsetName);
}

std::unique_ptr<CMailMessage> ComposeMessage(const SendSnapshot& snapshot,
                                             const SendRequest& request) {
    const SendOptions& options = snapshot.options;
    const std::string charset = ChosenCharset(snapshot);
    auto message = std::make_unique<CMailMessage>();
    message->SetCharset(charset);
    message->AddRecipientList(request.to, Recipient_To);
    message->AddRecipientList(request.cc, Recipient_Cc);
    message->AddRecipientList(request.bcc, Recipient_Bcc);
    if (!request.subject.empty()) message->subject = request.subject;
    if (request.rich) {
        AddRichBody(*message, request, charset);
    } else {
        AddPlainBody(*message, snapshot.settings, request);
    }
    const std::string senderAddress = snapshot.settings.senderAddress;
    const CMailAddress sender = senderAddress.empty() || options.fromName.empty()
                                    ? CMailAddress(senderAddress)
                                    : CMailAddress(options.fromName, senderAddress);
    message->from = sender;
    message->replyTo = ReplyToAddress(options, sender);
    message->xMailer = options.mailer;
    return message;
}
