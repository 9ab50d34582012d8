// Fuzzes the strict reply reader over a stream that hands out the server's
// bytes in pieces of fuzzed sizes, several replies to a piece as a
// pipelining server sends them, or one reply over many pieces. Each read
// names its terminator, expected code, buffer size and growth step. Against
// a plain restatement of the rules: a reply ends at its first final line
// (any line but three digits and "-"); it is accepted when every line
// carries a code (three digits, then the end, a space or "-") and all the
// same one, the expected one (or 251 where 250 is expected); the bytes handed over are the reply's with a
// zero behind; the last reply is the reply, or its last line when it
// carried another code; what follows a reply stays for the next read; a
// stream that ends before a reply is whole fails with WSAECONNRESET. The
// outcome of every read is the same however the bytes were cut.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/server_stream.h"

namespace {

using fuzzing::StreamSession;

constexpr std::size_t longestServerText = 16 * 1024;
constexpr int mostReads = 32;
constexpr int mostReceiptSizes = 16;
constexpr std::size_t largestReceipt = 600;

struct Read {
    std::string terminator;
    int expectedCode;
    int bufferSize;
    int growBy;
};

struct Outcome {
    bool matched = false;
    std::uint32_t error = 0;
    std::string lastReply;
    int lastCode = 0;
    // The reply's bytes, for a reply that was read whole.
    std::string handedOver;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsFinal(std::string_view line) {
    return !(line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
             line[3] == '-');
}

// The code of a well-formed line, or -1.
int LineCode(std::string_view line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// The model of one read at `at` of the whole text; advances `at`. False when
// the text ends before the reply does.
bool ModelRead(const std::string& text, std::size_t& at, const Read& read, Outcome& model) {
    const std::string& ending = read.terminator;
    std::vector<std::string_view> lines;
    std::size_t lineStart = at;
    for (;;) {
        const std::size_t lineEnd = text.find(ending, lineStart);
        if (lineEnd == std::string::npos) return false;
        lines.push_back(std::string_view(text).substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + ending.size();
        if (IsFinal(lines.back())) break;
    }
    model.handedOver = text.substr(at, lineStart - at);
    at = lineStart;
    const std::string withoutEnd =
        model.handedOver.substr(0, model.handedOver.size() - ending.size());
    int code = LineCode(lines.front());
    for (const std::string_view line : lines) {
        if (LineCode(line) != code) code = -1;
    }
    model.error = WSAEPROTONOSUPPORT;
    if (code < 0) {
        model.lastReply = withoutEnd;
        return true;
    }
    model.lastCode = code;
    // 251 ("will forward") is the other success where 250 is awaited.
    model.matched = code == read.expectedCode || (read.expectedCode == 250 && code == 251);
    if (model.matched) model.error = 0;
    model.lastReply = model.matched ? withoutEnd : std::string(lines.back());
    return true;
}

// What every read should give, up to the first that finds the text ended
// (its reply unfinished: the rest of the text is its last reply).
std::vector<Outcome> ModelReads(const std::string& text, const std::vector<Read>& reads) {
    std::vector<Outcome> outcomes;
    std::size_t at = 0;
    int lastCode = 0;
    for (const Read& read : reads) {
        Outcome model;
        model.lastCode = lastCode;
        if (!ModelRead(text, at, read, model)) {
            model.error = WSAECONNRESET;
            model.lastReply = text.substr(at);
            outcomes.push_back(model);
            break;
        }
        lastCode = model.lastCode;
        outcomes.push_back(model);
    }
    return outcomes;
}

std::vector<Read> ConsumeReads(FuzzedDataProvider& input) {
    static const char* const terminators[] = {"\r\n", "\r\n", "\r\n", "\n", "\r\n.\r\n"};
    std::vector<Read> reads(
        static_cast<std::size_t>(input.ConsumeIntegralInRange<int>(1, mostReads)));
    for (Read& read : reads) {
        const int choice = input.ConsumeIntegralInRange<int>(0, 5);
        // A terminator is a C text: it ends at its first NUL.
        read.terminator =
            choice < 5 ? terminators[choice] : input.ConsumeRandomLengthString(3).c_str();
        if (read.terminator.empty()) read.terminator = "\r\n";
        read.expectedCode = input.ConsumeIntegralInRange<int>(-1, 999);
        read.bufferSize = input.ConsumeIntegralInRange<int>(2, 300);
        read.growBy = input.ConsumeIntegralInRange<int>(1, 5000);
    }
    return reads;
}

// Every read in turn over a stream cut into `receipts`, each checked
// against its model.
void CheckReads(const std::string& text, const std::vector<std::size_t>& receipts,
                const std::vector<Read>& reads, const std::vector<Outcome>& models) {
    StreamSession session(text, receipts);
    for (std::size_t i = 0; i < models.size(); ++i) {
        const Read& read = reads[i];
        const Outcome& model = models[i];
        std::vector<char> buffer(static_cast<std::size_t>(read.bufferSize));
        char* grown = nullptr;
        const bool matched =
            session.ReceiveReply(buffer.data(), read.bufferSize, read.terminator.c_str(),
                                 read.expectedCode, &grown, read.growBy);
        FUZZ_CHECK(matched == model.matched);
        if (!matched) FUZZ_CHECK(platform::GetLastError() == model.error);
        FUZZ_CHECK(session.LastReplyText() == model.lastReply);
        FUZZ_CHECK(session.LastReplyCode() == model.lastCode);
        if (model.error != WSAECONNRESET) {
            // The reply and a zero behind it, in the caller's buffer when
            // they fit; a grown block has room for them (the sanitizer
            // watches its end).
            const bool fits = model.handedOver.size() < buffer.size();
            FUZZ_CHECK((grown == nullptr) == fits);
            const char* bytes = fits ? buffer.data() : grown;
            FUZZ_CHECK(std::string_view(bytes, model.handedOver.size()) == model.handedOver);
            FUZZ_CHECK(bytes[model.handedOver.size()] == '\0');
        } else {
            FUZZ_CHECK(grown == nullptr);
        }
        delete[] grown;
    }
    // Reading writes nothing.
    FUZZ_CHECK(session.Written().empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failures are logged on every run; the log is of no interest here.
    ::setenv("LOG4C_FILE", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::vector<std::size_t> receipts =
        fuzzing::ConsumeReceiptSizes(input, mostReceiptSizes, largestReceipt);
    const std::vector<Read> reads = ConsumeReads(input);
    const std::string text = input.ConsumeRandomLengthString(longestServerText);

    const std::vector<Outcome> models = ModelReads(text, reads);
    CheckReads(text, receipts, reads, models);
    // Byte by byte, and all at once: the same outcomes.
    CheckReads(text, {1}, reads, models);
    CheckReads(text, {text.size()}, reads, models);
    return 0;
}
