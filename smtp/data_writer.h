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
    // With `gatherBytes`, pieces wait in the writer until that many bytes
    // have gathered, so that a small message and its end-of-data line leave
    // in one send; a piece of that size or more goes at once, after what
    // waits. Without, each piece leaves in one send.
    explicit DataWriter(Send send, std::size_t gatherBytes = 0)
        : send_(std::move(send)), gatherBytes_(gatherBytes) {}

    // Takes a piece of the text, its leading dots doubled. A refused send
    // fails this write and every later one.
    bool Write(const char* data, std::size_t length) override;
    // Sends what waits together with the end-of-data line.
    bool Finish();
    // The end-of-data line, with the CR LF before it that the text lacks
    // when it did not end a line.
    std::string_view EndOfDataLine() const;
    // Whether a send was refused, and whether it held message text (not the
    // end-of-data line alone).
    bool Failed() const { return failed_; }
    bool FailedInText() const { return failedInText_; }
    // The message text's bytes taken so far, before the doubled dots.
    std::uint64_t BytesTaken() const { return taken_; }
    // The text's bytes as the wire carries them, the end-of-data line aside.
    std::uint64_t TextBytesOnWire() const { return onWire_; }
    // The sends made so far.
    std::size_t SendsMade() const { return sends_; }

  private:
    std::string_view Stuffed(std::string_view piece);
    bool SendNow(std::string_view bytes);
    bool SendWithGathered(std::string_view piece);

    Send send_;
    std::size_t gatherBytes_;
    std::string stuffed_;
    std::string gathered_;
    // The first byte of the text begins a line.
    bool atLineStart_ = true;
    // The last two bytes were CR LF (the empty text counts as a line end:
    // the header's empty line always comes before it).
    bool endsWithLineEnd_ = true;
    bool previousWasCr_ = false;
    bool failed_ = false;
    bool failedInText_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t onWire_ = 0;
    std::size_t sends_ = 0;
};
