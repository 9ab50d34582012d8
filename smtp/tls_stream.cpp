#include "smtp/tls_stream.h"

#include <utility>

#include "platform/error_codes.h"

namespace {

// How long the close notification may take: it is a courtesy, sent after
// the session's last reply, and must not hold the session's end.
constexpr std::uint32_t CLOSE_NOTIFY_BUDGET_MS = 1000;

// The channel's records travel over the plain stream, each call bounded by
// the deadline of the session's call that caused it.
class PlainTransport final : public platform::TlsTransport {
  public:
    explicit PlainTransport(ByteStream& plain) : plain_(plain) {}

    void SetDeadline(const Deadline& deadline) { deadline_ = deadline; }

    bool Write(const char* data, std::size_t length) override {
        return plain_.WriteAll(data, length, deadline_);
    }
    int Read(char* into, std::size_t room) override {
        return plain_.ReadSome(into, room, deadline_);
    }

  private:
    ByteStream& plain_;
    Deadline deadline_ = Deadline::After(0);
};

class TlsStream final : public ByteStream {
  public:
    explicit TlsStream(std::unique_ptr<ByteStream> plain)
        : plain_(std::move(plain)), transport_(*plain_) {}
    ~TlsStream() override { Close(); }
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool Open(const platform::TlsClientOptions& options, const Deadline& deadline,
              platform::TlsFailure& failure) {
        transport_.SetDeadline(deadline);
        // A handshake flight is several records the server answers as one.
        plain_->SendWritesAtOnce();
        channel_ = platform::TlsChannel::Open(transport_, options, failure);
        return channel_ != nullptr;
    }

    bool WriteAll(const char* data, std::size_t length, const Deadline& deadline) override {
        if (!channel_) return Ended();
        transport_.SetDeadline(deadline);
        return channel_->Write(data, length);
    }

    int ReadSome(char* into, std::size_t room, const Deadline& deadline) override {
        if (!channel_) return Ended() ? 0 : -1;
        transport_.SetDeadline(deadline);
        return channel_->Read(into, room);
    }

    // Every write of the channel is a record on the plain stream, so the
    // hint applies to those records unchanged.
    void SetMoreFollows(bool more) override { plain_->SetMoreFollows(more); }
    void SendWritesAtOnce() override { plain_->SendWritesAtOnce(); }

    // Input waits on the plain stream, or already inside the channel: read
    // ahead records and what was received but not yet decrypted.
    bool InputWaiting() override {
        return !channel_ || channel_->HasBufferedInput() || plain_->InputWaiting();
    }

    void Close() override {
        if (channel_) {
            transport_.SetDeadline(Deadline::After(CLOSE_NOTIFY_BUDGET_MS));
            channel_->Close();
            channel_.reset();
        }
        plain_->Close();
    }

  private:
    // A closed stream fails every call, as a closed socket does.
    static bool Ended() {
        platform::SetLastError(WSAENOTCONN);
        return false;
    }

    std::unique_ptr<ByteStream> plain_;
    PlainTransport transport_;
    // Declared last: it uses the transport until it goes.
    std::unique_ptr<platform::TlsChannel> channel_;
};

}  // namespace

std::unique_ptr<ByteStream> StartTlsStream(std::unique_ptr<ByteStream> plain,
                                           const platform::TlsClientOptions& options,
                                           const Deadline& deadline, platform::TlsFailure& failure) {
    auto stream = std::make_unique<TlsStream>(std::move(plain));
    if (!stream->Open(options, deadline, failure)) {
        stream->Close();
        return nullptr;
    }
    return stream;
}
