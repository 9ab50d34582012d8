// Fuzzes the two readers of a reply's text beyond its code: the enhanced
// status code of a reply line and the queue id of a final reply. Against a
// restatement of their contracts: the enhanced code is empty or
// "class.subject.detail" (one to three digits each) at the start of the
// line's text, its class 2, 4 or 5 and equal to the reply code's first
// digit, followed by a blank or the end; the queue id is empty or a plain
// token (printable ASCII, no blank, at most maxQueueIdLength bytes) that
// occurs in the reply's text, so that a host can never be handed bytes the
// server did not send, nor a control byte to print.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "smtp/reply_details.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One to three digits from `at`, moving `at` behind them.
bool DigitRun(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at - start >= 1 && at - start <= 3;
}

void CheckEnhancedCode(std::string_view line) {
    const std::string code = EnhancedStatusCode(line);
    if (code.empty()) return;
    FUZZ_CHECK(line.size() >= 4 + code.size());
    FUZZ_CHECK(line.substr(4, code.size()) == code);
    FUZZ_CHECK(code[0] == line[0]);
    FUZZ_CHECK(code[0] == '2' || code[0] == '4' || code[0] == '5');
    std::size_t at = 1;
    FUZZ_CHECK(code[at++] == '.' && DigitRun(code, at));
    FUZZ_CHECK(at < code.size() && code[at++] == '.' && DigitRun(code, at));
    FUZZ_CHECK(at == code.size());
    const std::size_t after = 4 + code.size();
    FUZZ_CHECK(after == line.size() || line[after] == ' ');
}

void CheckQueueId(std::string_view reply) {
    const std::string id = QueueIdOf(reply);
    if (id.empty()) return;
    FUZZ_CHECK(id.size() <= maxQueueIdLength);
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte > ' ' && byte < 0x7f);
    }
    FUZZ_CHECK(reply.find(id) != reply.npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line is a reply line of its own; the whole is a final reply.
    CheckEnhancedCode(text.substr(0, text.find("\r\n")));
    CheckQueueId(text);
    return 0;
}
