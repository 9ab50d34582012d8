// Fuzzes the EHLO reply parser and the automatic login's choice with replies
// of fuzzed lines (often well-known keywords in any case, with parameters),
// against a plain restatement: the first line offers nothing; every later
// line's text behind its code and separator gives its first blank-separated
// word, in upper case, as an extension; AUTH and AUTH= lines give their
// mechanisms once each, in upper case and in order; the last SIZE line with
// a number gives the limit; the flags follow their keywords. Without TLS the
// choice is CRAM-MD5 or nothing, never a mechanism that shows the password.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/server_capabilities.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Builds a reply from fuzzed pieces, has ParseCapabilities and Model read it separately, and stops
// the run at the first result where they differ. One FuzzedDataProvider feeds the whole run in
// sequence, so the same bytes replay the same reply and the same later case changes. Model works
// on views into the joined reply, which must therefore stay unchanged once it is cut into lines.
// The lookups and CheckChoice come last, on lists already known to agree with the model.
constexpr int mostLines = 24;
constexpr std::size_t longestText = 120;

// Only ASCII letters change and the length stays the same, so Model can test the upper-case
// keyword and then cut the original word at the same offset.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// A keyword in the case the fuzzer chose.
std::string InSomeCase(FuzzedDataProvider& input, std::string_view word) {
    std::string text(word);
    for (char& c : text) {
        if (input.ConsumeBool() && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string ConsumeLine(FuzzedDataProvider& input) {
    static const char* const keywords[] = {
        "AUTH", "AUTH=", "SIZE", "PIPELINING", "STARTTLS", "8BITMIME", "SMTPUTF8",
        "PLAIN", "LOGIN", "CRAM-MD5", "XOAUTH2", "DSN"};
    static const char* const separators[] = {"250-", "250 ", "250", " ", ""};
    // A short or missing code lets the words fill the four octets that Model skips: "250" followed
    // directly by "SIZE" is read as the keyword IZE.
    std::string line = separators[input.ConsumeIntegralInRange<int>(0, 4)];
    const int words = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < words; ++i) {
        // Zero blanks join neighbours, which is how "AUTH=" and "PLAIN" become the single word
        // AUTH=PLAIN.
        line += std::string(input.ConsumeIntegralInRange<int>(0, 2), ' ');
        if (input.ConsumeBool()) {
            line += InSomeCase(input, keywords[input.ConsumeIntegralInRange<int>(0, 11)]);
        } else {
            line += input.ConsumeRandomLengthString(longestText);
        }
    }
    return line;
}

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ') ++at;
        // Trailing blanks leave start and at both at the end; the test keeps an empty word out of
        // the list.
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

bool Holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The restatement, line by line.
ServerCapabilities Model(const std::vector<std::string_view>& lines) {
    ServerCapabilities model;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Four octets or fewer leave no text; skipping them also keeps substr(4) from throwing on
        // a shorter line.
        if (lines[i].size() <= 4) continue;
        const std::vector<std::string_view> words = Words(lines[i].substr(4));
        if (words.empty()) continue;
        const std::string keyword = Upper(words.front());
        model.extensions.push_back(keyword);
        std::vector<std::string_view> mechanisms;
        if (keyword == "AUTH") {
            mechanisms.assign(words.begin() + 1, words.end());
        } else if (keyword.starts_with("AUTH=")) {
            // "AUTH=LOGIN PLAIN" gives LOGIN and PLAIN; "AUTH= PLAIN" gives an empty first name,
            // which the test before push_back drops.
            mechanisms.push_back(words.front().substr(5));
            mechanisms.insert(mechanisms.end(), words.begin() + 1, words.end());
        }
        if (keyword == "AUTH" || keyword.starts_with("AUTH=")) model.offersAuth = true;
        for (const std::string_view name : mechanisms) {
            const std::string mechanism = Upper(name);
            if (!mechanism.empty() && !Holds(model.authMechanisms, mechanism)) {
                model.authMechanisms.push_back(mechanism);
            }
        }
        if (keyword == "SIZE") {
            model.offersSize = true;
            std::uint64_t limit = 0;
            if (words.size() >= 2) {
                const auto [end, error] =
                    std::from_chars(words[1].data(), words[1].data() + words[1].size(), limit);
                // The number must fill the whole word and fit 64 bits: "SIZE 10M" stops at the M
                // and "SIZE -1" fails at once, so an earlier limit stays, though offersSize is
                // already set.
                if (error == std::errc() && end == words[1].data() + words[1].size()) {
                    model.sizeLimit = limit;
                }
            }
        }
        // Or-assignment keeps a flag once its keyword has appeared; a plain assignment would let
        // the next line clear it.
        model.pipelining |= keyword == "PIPELINING";
        model.startTls |= keyword == "STARTTLS";
        model.eightBitMime |= keyword == "8BITMIME";
        model.smtpUtf8 |= keyword == "SMTPUTF8";
    }
    return model;
}

void CheckChoice(const ServerCapabilities& offered) {
    const bool cram = Holds(offered.authMechanisms, "CRAM-MD5");
    FUZZ_CHECK(ChooseLogin(offered, false) == (cram ? Auth_CramMd5 : Auth_None));
    SmtpAuthMethod overTls = Auth_None;
    // Later tests overwrite earlier ones, so the preference reads from the bottom up: PLAIN wins
    // over LOGIN, and LOGIN over CRAM-MD5.
    if (cram) overTls = Auth_CramMd5;
    if (Holds(offered.authMechanisms, "LOGIN")) overTls = Auth_Login;
    if (Holds(offered.authMechanisms, "PLAIN")) overTls = Auth_Plain;
    FUZZ_CHECK(ChooseLogin(offered, true) == overTls);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> texts;
    const int lines = input.ConsumeIntegralInRange<int>(1, mostLines);
    for (int i = 0; i < lines; ++i) texts.push_back(ConsumeLine(input));
    // Lines that hold CR LF themselves are more lines.
    std::string reply;
    // Empty texts at the front add no line break, so the reply starts with the first non-empty
    // text.
    for (const std::string& text : texts) reply += (reply.empty() ? "" : "\r\n") + text;
    std::vector<std::string_view> split;
    for (std::size_t start = 0;;) {
        const std::size_t end = reply.find("\r\n", start);
        // On the last line end is npos; the count is then huge and substr clips it to the rest. A
        // reply ending in CR LF gives an empty last line, which Model skips.
        split.push_back(std::string_view(reply).substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }

    const ServerCapabilities offered = ParseCapabilities(reply);
    const ServerCapabilities model = Model(split);
    FUZZ_CHECK(offered.extensions == model.extensions);
    FUZZ_CHECK(offered.authMechanisms == model.authMechanisms);
    FUZZ_CHECK(offered.offersAuth == model.offersAuth);
    FUZZ_CHECK(offered.offersSize == model.offersSize);
    FUZZ_CHECK(offered.sizeLimit == model.sizeLimit);
    FUZZ_CHECK(offered.pipelining == model.pipelining);
    FUZZ_CHECK(offered.startTls == model.startTls);
    FUZZ_CHECK(offered.eightBitMime == model.eightBitMime);
    FUZZ_CHECK(offered.smtpUtf8 == model.smtpUtf8);
    for (const std::string& keyword : model.extensions) {
        FUZZ_CHECK(offered.Offers(keyword));
        // Once the input runs out ConsumeBool returns false, and the keyword is looked up in upper
        // case again.
        FUZZ_CHECK(offered.Offers(InSomeCase(input, keyword)));
    }
    for (const std::string& mechanism : model.authMechanisms) {
        FUZZ_CHECK(offered.OffersMechanism(InSomeCase(input, mechanism)));
    }
    CheckChoice(offered);
    return 0;
}
