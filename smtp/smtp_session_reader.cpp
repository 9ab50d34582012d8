#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"
#include "smtp/reply_text.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_log_texts.h"
#include "smtp/smtp_session.h"

namespace {

constexpr int READER_BUFFER_SIZE = 256;
constexpr int READER_GROWTH = 4096;
constexpr const char* LINE_END = "\r\n";
// The reader looks at the clock at least this often while it waits.
constexpr std::uint32_t POLL_CADENCE_MS = 250;

// Releases the block the reader leaves in its grown-buffer slot, on every way
// out of AwaitReply.
struct GrownBlock {
    char* block = nullptr;
    ~GrownBlock() { delete[] block; }
};

}  // namespace

bool CSmtpSession::AwaitReply(int expectedCode) {
    if (readingBatch_) {
        const bool expected = TakeBatchReply(expectedCode);
        if (!expected && platform::GetLastError() != WSAEPROTONOSUPPORT) linkFailed_ = true;
        return expected;
    }
    char buffer[READER_BUFFER_SIZE];
    GrownBlock grown;
    const bool expected = ReceiveReply(buffer, READER_BUFFER_SIZE, LINE_END, expectedCode,
                                       &grown.block, READER_GROWTH);
    // Any reply, of whatever code, leaves the dialogue in step; no reply
    // does not.
    if (!expected && platform::GetLastError() != WSAEPROTONOSUPPORT) linkFailed_ = true;
    return expected;
}

bool CSmtpSession::ReceiveReply(char* buffer, int bufferSize, const char* terminator,
                                int expectedCode, char** grownBuffer, int growBy) {
    if (!buffer || bufferSize < 2 || !terminator || !*terminator || !grownBuffer || growBy < 1) {
        platform::SetLastError(WSAEINVAL);
        return false;
    }
    char* current = buffer;
    int capacity = bufferSize;
    int received = 0;
    const std::string_view ending(terminator);
    current[0] = '\0';
    std::uint32_t lastActivity = ReadTickCounter();
    for (;;) {
        const std::uint32_t silent = platform::TicksBetween(lastActivity, ReadTickCounter());
        if (silent > replyTimeoutMs) {
            lastReply.assign(current, static_cast<std::size_t>(received));
            platform::SetLastError(WSAETIMEDOUT);
            return false;
        }
        const std::uint32_t wait = std::min(POLL_CADENCE_MS, replyTimeoutMs - silent);
        const int ready = platform::select(sock.handle, platform::WaitFor::Readable, wait);
        if (ready == platform::SOCKET_ERROR_RESULT) {
            LogKeepingLastError(logSocketUnreadable);
            lastReply.assign(current, static_cast<std::size_t>(received));
            return false;
        }
        if (ready == 0) continue;

        const int room = capacity - received - 1;
        const int got = platform::recv(sock.handle, current + received, room);
        if (got == platform::SOCKET_ERROR_RESULT && platform::GetLastError() == WSAEWOULDBLOCK) {
            continue;
        }
        if (got <= 0) {
            LogKeepingLastError(logReceiveFailed, got, static_cast<const char*>(current));
            lastReply.assign(current, static_cast<std::size_t>(received));
            return false;
        }
        lastActivity = ReadTickCounter();
        received += got;
        current[received] = '\0';
        if (static_cast<std::uint32_t>(received) > maxReplyLength) {
            lastReply.assign(current, static_cast<std::size_t>(received));
            platform::SetLastError(WSAEMSGSIZE);
            return false;
        }

        if (got == room) {
            char* larger = new char[static_cast<std::size_t>(capacity) + growBy];
            std::memcpy(larger, current, static_cast<std::size_t>(received) + 1);
            if (current != buffer) delete[] current;
            current = larger;
            *grownBuffer = larger;
            capacity += growBy;
        }
        const std::string_view text(current, static_cast<std::size_t>(received));
        if (ReplyIsComplete(text, ending)) {
            return ParseReply(text.substr(0, text.size() - ending.size()), ending, expectedCode);
        }
    }
}

bool CSmtpSession::ParseReply(std::string_view reply, std::string_view terminator,
                              int expectedCode) {
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t lineEnd = reply.find(terminator, lineStart);
        const std::string_view line =
            reply.substr(lineStart, lineEnd == reply.npos ? reply.npos : lineEnd - lineStart);
        std::int32_t code = 0;
        if (ReadReplyCode(line, &code)) lastReplyCode = code;
        lastReply.assign(reply.substr(lineStart));
        if (lastReplyCode == expectedCode) return true;
        if (lineEnd == reply.npos) {
            platform::SetLastError(WSAEPROTONOSUPPORT);
            return false;
        }
        lineStart = lineEnd + terminator.size();
    }
}

// One reply of a pipelined batch: the first whole reply in what came,
// waiting for more while there is none; what follows it stays for the next.
bool CSmtpSession::TakeBatchReply(int expectedCode) {
    const std::string_view ending(LINE_END);
    std::size_t length = FirstReplyLength(inbound_, ending);
    while (length == 0) {
        if (inbound_.size() > maxReplyLength) {
            lastReply = inbound_;
            platform::SetLastError(WSAEMSGSIZE);
            return false;
        }
        if (!ReceiveIntoInbound()) return false;
        length = FirstReplyLength(inbound_, ending);
    }
    const std::string reply = inbound_.substr(0, length);
    inbound_.erase(0, length);
    return ParseReply(std::string_view(reply).substr(0, length - ending.size()), ending,
                      expectedCode);
}

// Adds what the server sends next to `inbound_`, waiting at most
// replyTimeoutMs of silence.
bool CSmtpSession::ReceiveIntoInbound() {
    char chunk[READER_GROWTH];
    const std::uint32_t start = ReadTickCounter();
    for (;;) {
        const std::uint32_t silent = platform::TicksBetween(start, ReadTickCounter());
        if (silent > replyTimeoutMs) {
            lastReply = inbound_;
            platform::SetLastError(WSAETIMEDOUT);
            return false;
        }
        const std::uint32_t wait = std::min(POLL_CADENCE_MS, replyTimeoutMs - silent);
        const int ready = platform::select(sock.handle, platform::WaitFor::Readable, wait);
        if (ready == platform::SOCKET_ERROR_RESULT) {
            LogKeepingLastError(logSocketUnreadable);
            lastReply = inbound_;
            return false;
        }
        if (ready == 0) continue;
        const int got = platform::recv(sock.handle, chunk, sizeof chunk);
        if (got == platform::SOCKET_ERROR_RESULT && platform::GetLastError() == WSAEWOULDBLOCK) {
            continue;
        }
        if (got <= 0) {
            LogKeepingLastError(logReceiveFailed, got, inbound_.c_str());
            lastReply = inbound_;
            return false;
        }
        inbound_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}
