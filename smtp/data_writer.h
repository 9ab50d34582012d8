// The message text as SMTP carries it after DATA (RFC 5321 4.5.2): a dot
// that begins a line is doubled, also when the line began in an earlier
// piece, and the end-of-data line follows the text, on a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "smtp/message_source.h"

class DataWriter : public MessageSink {
  public:
    // Takes one piece of the wire's bytes; false when it could not.
    using Send = std::function<bool(const char* data, std::size_t length)>;
    explicit DataWriter(Send send) : send_(std::move(send)) {}

    // Each piece leaves in one send, its leading dots doubled. A refused
    // send fails this write and every later one.
    bool Write(const char* data, std::size_t length) override;
    // The end-of-data line, with the CR LF before it that the text lacks
    // when it did not end a line.
    std::string_view EndOfDataLine() const;
    // Whether a send was refused.
    bool Failed() const { return failed_; }
    // The message text's bytes taken so far, before the doubled dots.
    std::uint64_t BytesTaken() const { return taken_; }
    // The sends that went through.
    std::size_t SendsMade() const { return sends_; }

  private:
    Send send_;
    std::string stuffed_;
    // The first byte of the text begins a line.
    bool atLineStart_ = true;
    // The last two bytes were CR LF (the empty text counts as a line end:
    // the header's empty line always comes before it).
    bool endsWithLineEnd_ = true;
    bool previousWasCr_ = false;
    bool failed_ = false;
    std::uint64_t taken_ = 0;
    std::size_t sends_ = 0;
};
