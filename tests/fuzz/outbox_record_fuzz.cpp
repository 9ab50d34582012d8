// Fuzzes the outbox's two files, the message file and its state file. Three
// properties: decoding arbitrary bytes (as either kind, and the message's
// head alone) never crashes; a file that decodes re-encodes to bytes that
// decode to the same record; a record made of fuzzed fields encodes to a
// file that decodes to it, and that file cut short or with one byte changed
// is refused (the CRC line), so a damaged file is never taken for a message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/outbox/outbox_record.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestField = 64;
constexpr std::size_t longestBytes = 2048;
constexpr int mostEntries = 4;

bool Same(const OutboxMessage& a, const OutboxMessage& b) {
    return a.messageId == b.messageId && a.account == b.account && a.settings == b.settings &&
           a.envelope.sender == b.envelope.sender &&
           a.envelope.recipients == b.envelope.recipients && a.bytes == b.bytes &&
           a.queuedAtMs == b.queuedAtMs;
}

bool Same(const OutboxProgress& a, const OutboxProgress& b) {
    return a.state == b.state && a.attempts == b.attempts && a.nextTryMs == b.nextTryMs &&
           a.lastReply == b.lastReply && a.queueId == b.queueId && a.settledMs == b.settledMs &&
           a.sinceMs == b.sinceMs && a.why == b.why &&
           a.remainingRecipients == b.remainingRecipients;
}

// Decoded, encoded again and decoded once more: the same record.
template <typename Record, typename Encode, typename Decode>
void CheckStable(std::string_view file, Encode encode, Decode decode) {
    Record record;
    if (!decode(file, record)) return;
    Record again;
    FUZZ_CHECK(decode(encode(record), again));
    FUZZ_CHECK(Same(record, again));
}

// Encoded and decoded: the same record; cut or with one byte changed: refused.
template <typename Record, typename Encode, typename Decode>
void CheckEncoded(FuzzedDataProvider& input, const Record& record, Encode encode, Decode decode) {
    const std::string file = encode(record);
    Record decoded;
    FUZZ_CHECK(decode(file, decoded));
    FUZZ_CHECK(Same(record, decoded));
    const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, file.size() - 1);
    FUZZ_CHECK(!decode(std::string_view(file).substr(0, cut), decoded));
    std::string damaged = file;
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, file.size() - 1);
    damaged[at] = static_cast<char>(damaged[at] ^ input.ConsumeIntegralInRange<int>(1, 255));
    FUZZ_CHECK(!decode(damaged, decoded));
}

std::vector<std::string> ConsumeTexts(FuzzedDataProvider& input) {
    std::vector<std::string> texts(
        static_cast<std::size_t>(input.ConsumeIntegralInRange<int>(0, mostEntries)));
    for (std::string& text : texts) text = input.ConsumeRandomLengthString(longestField);
    return texts;
}

// Setting names are the library's own words; only their values come from
// outside.
OutboxSettings ConsumeSettings(FuzzedDataProvider& input) {
    static constexpr const char* names[] = {"server", "port", "user", "security", "auth_method"};
    OutboxSettings settings;
    const int count = input.ConsumeIntegralInRange<int>(0, mostEntries);
    for (int i = 0; i < count; ++i) {
        settings.emplace_back(names[input.ConsumeIntegralInRange<int>(0, 4)],
                              input.ConsumeRandomLengthString(longestField));
    }
    return settings;
}

OutboxMessage ConsumeMessage(FuzzedDataProvider& input) {
    OutboxMessage message;
    message.messageId = input.ConsumeRandomLengthString(longestField);
    message.account = input.ConsumeRandomLengthString(longestField);
    message.settings = ConsumeSettings(input);
    message.envelope.sender = input.ConsumeRandomLengthString(longestField);
    message.envelope.recipients = ConsumeTexts(input);
    message.queuedAtMs = input.ConsumeIntegral<std::int64_t>();
    message.bytes = input.ConsumeRandomLengthString(longestBytes);
    return message;
}

OutboxProgress ConsumeProgress(FuzzedDataProvider& input) {
    OutboxProgress progress;
    progress.state = static_cast<OutboxState>(input.ConsumeIntegralInRange<int>(0, 4));
    progress.attempts = input.ConsumeIntegral<int>();
    progress.nextTryMs = input.ConsumeIntegral<std::int64_t>();
    progress.lastReply = input.ConsumeRandomLengthString(longestField);
    progress.queueId = input.ConsumeRandomLengthString(longestField);
    progress.settledMs = input.ConsumeIntegral<std::int64_t>();
    progress.sinceMs = input.ConsumeIntegral<std::int64_t>();
    progress.why = input.ConsumeRandomLengthString(longestField);
    progress.remainingRecipients = ConsumeTexts(input);
    return progress;
}

bool DecodeWhole(std::string_view file, OutboxMessage& message) {
    return DecodeOutboxMessage(file, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            const std::string file = input.ConsumeRemainingBytesAsString();
            CheckStable<OutboxMessage>(file, EncodeOutboxMessage, DecodeWhole);
            CheckStable<OutboxProgress>(file, EncodeOutboxProgress, DecodeOutboxProgress);
            OutboxMessage head;
            DecodeOutboxMessage(file, head, true);
            break;
        }
        case 1:
            CheckEncoded(input, ConsumeMessage(input), EncodeOutboxMessage, DecodeWhole);
            break;
        default:
            CheckEncoded(input, ConsumeProgress(input), EncodeOutboxProgress, DecodeOutboxProgress);
            break;
    }
    return 0;
}
