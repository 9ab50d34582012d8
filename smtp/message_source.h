// What a mail transaction carries: the envelope its commands name, and the
// message text, which a source writes to a sink a piece at a time. The
// session knows nothing of how the text is made; the source knows nothing of
// SMTP (the data writer adds the transparency and the end-of-data line).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Envelope {
    std::string sender;
    // One RCPT TO each, in this order.
    std::vector<std::string> recipients;
};

// A path holds at most 256 octets with its angle brackets.
inline constexpr std::size_t longestEnvelopeAddress = 254;

// False for an address that could end its SMTP command's path early or add
// parameters or lines to it: one holding "<", ">", a space or a control
// character; and for one longer than a path holds. The empty address (the
// null sender) passes.
bool IsValidEnvelopeAddress(const std::string& address);

class MessageSink {
  public:
    virtual ~MessageSink() = default;
    // Takes the next piece of the message text; false when it could not.
    virtual bool Write(const char* data, std::size_t length) = 0;
};

class MessageSource {
  public:
    virtual ~MessageSource() = default;
    // Hands the whole message text to `sink`, in order. False when it
    // stopped early: `sink` refused a piece, or a piece could not be made,
    // and then `failure` tells why in an English phrase.
    virtual bool WriteTo(MessageSink& sink, std::string& failure) const = 0;
    // The same text for a pass that only measures it (SIZE): one that tells
    // a host of its progress, or lets it cancel, must not do so twice.
    virtual const MessageSource& ForCounting() const { return *this; }
};
