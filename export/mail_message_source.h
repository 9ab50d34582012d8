// A composed message as the session carries it: its envelope (the sender,
// then every To, Cc and Bcc address) and its text, written by the message
// itself.
#pragma once

#include <string>

#include "mime/mail_message.h"
#include "smtp/message_source.h"

inline Envelope EnvelopeOf(const CMailMessage& message) {
    Envelope envelope;
    envelope.sender = message.from.emailAddress;
    for (const auto* list :
         {&message.toRecipients, &message.ccRecipients, &message.bccRecipients}) {
        for (const auto& address : *list) envelope.recipients.push_back(address->emailAddress);
    }
    return envelope;
}

class MailMessageSource : public MessageSource {
  public:
    explicit MailMessageSource(const CMailMessage& message) : message_(message) {}

    bool WriteTo(MessageSink& sink, std::string& failure) const override {
        std::string unreadFile;
        if (message_.WriteTo([&sink](const char* data,
                                     std::size_t length) { return sink.Write(data, length); },
                             unreadFile)) {
            return true;
        }
        if (!unreadFile.empty()) {
            failure = "the attachment \"" + unreadFile +
                      "\" could not be read whole once the message text had begun (it is "
                      "shorter than its size said, or its reading failed)";
        }
        return false;
    }

  private:
    const CMailMessage& message_;
};
