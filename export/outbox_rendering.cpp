#include "export/outbox_rendering.h"

#include <memory>

#include "export/message_composer.h"
#include "platform/platform.h"

namespace {

// Texts are kept with their leading dots doubled; the outbox keeps the text
// as it is, and the session doubles them as it sends it.
std::string WithSingleLeadingDots(const std::string& text) {
    std::string single;
    single.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool lineStart = i == 0 || text[i - 1] == '\n';
        if (lineStart && text.compare(i, 2, "..") == 0) continue;
        single += text[i];
    }
    return single;
}

bool AddRendered(const CMailBodyPart& part, int (CMailBodyPart::*render)(char**, int*) const,
                 std::string& body) {
    char* block = nullptr;
    int length = 0;
    const int rendered = (part.*render)(&block, &length);
    const std::unique_ptr<char[]> owned(block);
    if (!rendered) return false;
    body.append(owned.get(), static_cast<std::size_t>(length));
    return true;
}

// The part as the session streams it: its header unless it is the root, its
// body, its children depth first, its closing delimiter.
bool AddPart(const CMailBodyPart& part, bool isRoot, std::string& body) {
    if (!isRoot && !AddRendered(part, &CMailBodyPart::RenderPartHeader, body)) return false;
    if (!part.StreamPartBody([&](const char* piece, std::size_t length) {
            body.append(piece, length);
            return true;
        })) {
        return false;
    }
    for (const auto& child : part.children) {
        if (!AddPart(*child, false, body)) return false;
    }
    return part.children.empty() || AddRendered(part, &CMailBodyPart::RenderPartTrailer, body);
}

std::string MessageIdOf(const std::string& header) {
    constexpr std::string_view field = "\r\nMessage-ID: ";
    const std::size_t at = header.find(field);
    if (at == std::string::npos) return "";
    const std::size_t start = at + field.size();
    return header.substr(start, header.find("\r\n", start) - start);
}

}  // namespace

bool RenderMessage(const CMailMessage& message, OutboxMessage& rendered, std::string& failure) {
    const std::string header = message.ComposeHeader();
    std::string body;
    const bool parts = !message.rootPart.children.empty() || message.mimeEnabled != 0;
    if (!parts) {
        body = message.EncodePlainBody();
    } else if (!AddPart(message.rootPart, true, body)) {
        failure = "an attachment could not be read whole (error " +
                  std::to_string(platform::GetLastError()) + "); nothing was queued";
        return false;
    }
    rendered.messageId = MessageIdOf("\r\n" + header);
    rendered.bytes = header + WithSingleLeadingDots(body);
    if (!message.BodyEndsWithLineEnd()) rendered.bytes += "\r\n";
    rendered.envelope.sender = message.from.emailAddress;
    rendered.envelope.recipients.clear();
    for (const auto* list :
         {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list)
            rendered.envelope.recipients.push_back(address->emailAddress);
    }
    return true;
}

bool RenderSendRequest(const SendSnapshot& snapshot, const SendRequest& request,
                       OutboxMessage& rendered, std::string& failure) {
    const std::unique_ptr<CMailMessage> message = ComposeMessage(snapshot, request);
    return RenderMessage(*message, rendered, failure);
}
