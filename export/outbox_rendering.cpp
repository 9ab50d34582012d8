#include "export/outbox_rendering.h"

#include <memory>

#include "export/mail_message_source.h"
#include "export/message_composer.h"
#include "platform/platform.h"

namespace {

// Takes the message text whole, as the message writes it.
class TextCollector final : public MessageSink {
  public:
    explicit TextCollector(std::string& text) : text_(text) {}
    bool Write(const char* data, std::size_t length) override {
        text_.append(data, length);
        return true;
    }

  private:
    std::string& text_;
};

std::string MessageIdOf(const std::string& header) {
    constexpr std::string_view field = "\r\nMessage-ID: ";
    const std::size_t at = header.find(field);
    if (at == std::string::npos) return "";
    const std::size_t start = at + field.size();
    return header.substr(start, header.find("\r\n", start) - start);
}

}  // namespace

bool RenderMessage(const CMailMessage& message, OutboxMessage& rendered, std::string& failure) {
    rendered.bytes.clear();
    TextCollector collector(rendered.bytes);
    if (!MailMessageSource(message).WriteTo(collector, failure)) {
        failure = (failure.empty() ? "the message text could not be made (error " +
                                         std::to_string(platform::GetLastError()) + ")"
                                   : failure) +
                  "; nothing was queued";
        return false;
    }
    rendered.messageId = MessageIdOf("\r\n" + rendered.bytes);
    const Envelope envelope = EnvelopeOf(message);
    rendered.envelope.sender = envelope.sender;
    rendered.envelope.recipients = envelope.recipients;
    return true;
}

bool RenderSendRequest(const SendSnapshot& snapshot, const SendRequest& request,
                       OutboxMessage& rendered, std::string& failure) {
    const std::unique_ptr<CMailMessage> message = ComposeMessage(snapshot, request);
    return RenderMessage(*message, rendered, failure);
}
