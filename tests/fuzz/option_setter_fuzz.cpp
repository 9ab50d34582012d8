// Fuzzes QUENDO_DLLSetOption and QUENDO_DLLGetLastError with a run of
// options, each a known name or fuzzed bytes, set to a fuzzed value or to
// null. A call returns 0 or -1 and leaves the matching outcome (0 and no
// sentence, or 87 and a sentence of one line); a refusal changes no option;
// a refused password's sentence does not depend on the value; the same call
// made twice leaves the same options; no text option ever holds a line
// break; the time-out stays within its bounds; the last error's copy is
// always terminated and never written past the size it was given; after
// QUENDO_DLLUnInit every option is at its default again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "export/host_error.h"
#include "export/host_state.h"
#include "export/send_options.h"
#include "include/quendo.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestValue = 300;
constexpr int mostCalls = 16;
constexpr std::int32_t largestBuffer = 300;

// The password by its text: two option sets that hold the same one hold it
// in two blocks.
std::optional<std::string> PasswordText(const SendOptions& o) {
    return o.password ? std::optional<std::string>(o.password->text) : std::nullopt;
}

// Every field, so that two option sets compare whole.
auto Fields(const SendOptions& o) {
    return std::make_tuple(o.security, o.caFile, o.verifyPeer, o.auth, o.user, PasswordText(o),
                           o.charset, o.fromName, o.replyTo, o.mailer, o.heloName, o.timeoutMs,
                           o.logContent, o.logDialogue);
}

bool SameOptions(const SendOptions& a, const SendOptions& b) {
    return Fields(a) == Fields(b);
}

SendOptions CurrentOptions() {
    return ProcessHostState().Snapshot().options;
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

bool HoldsLineBreak(const std::optional<std::string>& text) {
    return text && HoldsLineBreak(std::string_view(*text));
}

bool HoldsLineBreak(const std::string& text) {
    return HoldsLineBreak(std::string_view(text));
}

bool HoldsLineBreak(const SharedSecret& text) {
    return text && HoldsLineBreak(std::string_view(text->text));
}

void CheckNoLineBreaks(const SendOptions& o) {
    FUZZ_CHECK(!HoldsLineBreak(o.caFile) && !HoldsLineBreak(o.user) &&
               !HoldsLineBreak(o.password) && !HoldsLineBreak(o.charset) &&
               !HoldsLineBreak(o.fromName) && !HoldsLineBreak(o.replyTo) &&
               !HoldsLineBreak(o.mailer) && !HoldsLineBreak(o.heloName));
    FUZZ_CHECK(o.timeoutMs >= 1 && o.timeoutMs <= LONGEST_REPLY_TIMEOUT_MS);
}

// The last error through the host's call, into a buffer of the fuzzer's
// size with a guard zone behind it.
std::string CopiedSentence(FuzzedDataProvider& input, std::int32_t* number) {
    constexpr char guard = '\x5A';
    constexpr std::size_t guardLength = 16;
    const std::int32_t size = input.ConsumeIntegralInRange<std::int32_t>(-2, largestBuffer);
    const std::size_t room = size > 0 ? static_cast<std::size_t>(size) : 0;
    std::vector<char> buffer(room + guardLength, guard);
    *number = QUENDO_DLLGetLastError(input.ConsumeBool() ? nullptr : buffer.data(), size);
    for (std::size_t i = room; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == guard);
    if (room == 0) return {};
    const std::string_view copied(buffer.data(), room);
    const std::size_t end = copied.find('\0');
    // The buffer may have been left alone (null was passed instead).
    if (end == copied.npos) {
        for (const char c : copied) FUZZ_CHECK(c == guard);
        return {};
    }
    return std::string(copied.substr(0, end));
}

// The name as a host passes it: up to its first NUL.
std::string ConsumeName(FuzzedDataProvider& input, const std::vector<std::string_view>& names) {
    if (input.ConsumeBool()) return input.ConsumeRandomLengthString(longestValue).c_str();
    return std::string(names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)]);
}

bool IsKnown(const std::string& name, const std::vector<std::string_view>& names) {
    for (const std::string_view known : names) {
        if (known == name) return true;
    }
    return false;
}

void CheckOneCall(FuzzedDataProvider& input, const std::vector<std::string_view>& names) {
    const std::string name = ConsumeName(input, names);
    const bool null = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    const std::string value = input.ConsumeRandomLengthString(longestValue).c_str();
    const char* text = null ? nullptr : value.c_str();

    const SendOptions before = CurrentOptions();
    const std::int32_t result = QUENDO_DLLSetOption(name.c_str(), text);
    const SendOptions after = CurrentOptions();
    std::int32_t number = -1;
    const std::string sentence = CopiedSentence(input, &number);
    FUZZ_CHECK(result == 0 || result == -1);
    if (!IsKnown(name, names)) FUZZ_CHECK(result == -1);
    if (null && IsKnown(name, names)) FUZZ_CHECK(result == 0);
    if (result == 0) {
        FUZZ_CHECK(number == 0 && ThreadHostError().sentence.empty());
        // The same call again changes nothing more.
        FUZZ_CHECK(QUENDO_DLLSetOption(name.c_str(), text) == 0);
        FUZZ_CHECK(SameOptions(CurrentOptions(), after));
    } else {
        FUZZ_CHECK(SameOptions(after, before));
        FUZZ_CHECK(number == static_cast<std::int32_t>(HOST_ERROR_INVALID_PARAMETER));
        const std::string whole = ThreadHostError().sentence;
        FUZZ_CHECK(!whole.empty() && !HoldsLineBreak(whole));
        FUZZ_CHECK(whole.compare(0, sentence.size(), sentence) == 0);
        if (name == "password") {
            const std::string other = value + "\n" + value;
            FUZZ_CHECK(QUENDO_DLLSetOption("password", other.c_str()) == -1);
            FUZZ_CHECK(ThreadHostError().sentence == whole);
        }
    }
    CheckNoLineBreaks(CurrentOptions());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Failures are logged on every run; the log is of no interest here.
    ::setenv("LOG4C_FILE", "/dev/null", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string_view> names = SendOptionNames();
    FuzzedDataProvider input(data, size);
    const int calls = input.ConsumeIntegralInRange<int>(1, mostCalls);
    for (int i = 0; i < calls && input.remaining_bytes() > 0; ++i) CheckOneCall(input, names);
    QUENDO_DLLUnInit();
    FUZZ_CHECK(SameOptions(CurrentOptions(), SendOptions{}));
    return 0;
}
