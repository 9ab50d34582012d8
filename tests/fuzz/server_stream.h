// The server's side of a session in memory, for the fuzz targets that feed a
// session server bytes: its whole text, handed out in receipts of the sizes
// the input chose (the last size repeating), then the end of the stream. A
// run never waits. What the client writes is kept, beyond the stream's end.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "smtp/byte_stream.h"
#include "smtp/smtp_session.h"

namespace fuzzing {

class ServerStream final : public ByteStream {
  public:
    ServerStream(std::string text, std::vector<std::size_t> receiptSizes,
                 std::shared_ptr<std::string> written)
        : text_(std::move(text)),
          receiptSizes_(std::move(receiptSizes)),
          written_(std::move(written)) {
        if (receiptSizes_.empty()) receiptSizes_.push_back(text_.size());
        for (std::size_t& size : receiptSizes_) size = std::max<std::size_t>(size, 1);
    }

    bool WriteAll(const char* data, std::size_t length, const Deadline&) override {
        if (closed_) {
            platform::SetLastError(WSAENOTSOCK);
            return false;
        }
        written_->append(data, length);
        return true;
    }
    int ReadSome(char* into, std::size_t room, const Deadline&) override {
        if (closed_) {
            platform::SetLastError(WSAENOTSOCK);
            return -1;
        }
        const std::size_t size = receiptSizes_[std::min(receipt_, receiptSizes_.size() - 1)];
        const std::size_t count = std::min({room, size, text_.size() - at_});
        std::copy_n(text_.data() + at_, count, into);
        at_ += count;
        ++receipt_;
        return static_cast<int>(count);
    }
    void SetMoreFollows(bool) override {}
    void Close() override { closed_ = true; }

  private:
    std::string text_;
    std::vector<std::size_t> receiptSizes_;
    std::size_t at_ = 0;
    std::size_t receipt_ = 0;
    std::shared_ptr<std::string> written_;
    bool closed_ = false;
};

// Up to `most` receipt sizes from 1 to `largest`.
inline std::vector<std::size_t> ConsumeReceiptSizes(FuzzedDataProvider& input, int most,
                                                    std::size_t largest) {
    std::vector<std::size_t> sizes(
        static_cast<std::size_t>(input.ConsumeIntegralInRange<int>(1, most)));
    for (std::size_t& size : sizes) size = input.ConsumeIntegralInRange<std::size_t>(1, largest);
    return sizes;
}

// A session already connected to a server stream, which it owns.
class StreamSession : public CSmtpSession {
  public:
    StreamSession(std::string serverText, std::vector<std::size_t> receiptSizes)
        : CSmtpSession(1000) {
        SwapStream(std::make_unique<ServerStream>(std::move(serverText), std::move(receiptSizes),
                                                  written_));
        connected = 1;
    }
    const std::string& LastReplyText() const { return lastReply; }
    int LastReplyCode() const { return lastReplyCode; }
    // What the client wrote so far.
    const std::string& Written() const { return *written_; }

  private:
    std::shared_ptr<std::string> written_ = std::make_shared<std::string>();
};

}  // namespace fuzzing
