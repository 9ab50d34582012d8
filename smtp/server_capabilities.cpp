/*
 * Turns an EHLO reply into a ServerCapabilities value and picks a login from it. ParseCapabilities
 * cuts the reply into lines and gives each text behind the code to TakeLine, which records the
 * keyword and hands AUTH and SIZE on to helpers. Names are stored in upper case and both lookups
 * convert their argument the same way, so neither side's case matters.
 */
#include "smtp/server_capabilities.h"

#include <algorithm>
#include <charconv>

#include "platform/ascii_case.h"

namespace {

constexpr std::string_view LINE_END = "\r\n";
// The code and the separator in front of each line's text.
constexpr std::size_t TEXT_OFFSET = 4;
constexpr std::string_view OLD_AUTH_FORM = "AUTH=";

// Splits at runs of spaces, so "SIZE  100 " gives two words and a blank text none. The words are
// views into `text` and must not outlive it.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == text.npos) break;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// May run more than once for one reply: a mechanism listed by both AUTH forms is kept once, at its
// first place. The empty name that "AUTH= PLAIN" yields is dropped.
void AddMechanisms(ServerCapabilities& offered, const std::vector<std::string_view>& names) {
    offered.offersAuth = true;
    for (const std::string_view name : names) {
        std::string mechanism = platform::UpperAscii(name);
        if (!mechanism.empty() && !offered.OffersMechanism(mechanism)) {
            offered.authMechanisms.push_back(std::move(mechanism));
        }
    }
}

void TakeSize(ServerCapabilities& offered, const std::vector<std::string_view>& words) {
    offered.offersSize = true;
    if (words.size() < 2) return;
    std::uint64_t limit = 0;
    const auto [end, error] =
        std::from_chars(words[1].data(), words[1].data() + words[1].size(), limit);
    // The whole word must be a number that fits: "100x" or an overflowing value leaves sizeLimit
    // untouched, while offersSize stays true.
    if (error == std::errc() && end == words[1].data() + words[1].size()) offered.sizeLimit = limit;
}

void TakeLine(ServerCapabilities& offered, std::string_view text) {
    const std::vector<std::string_view> words = Words(text);
    if (words.empty()) return;
    const std::string keyword = platform::UpperAscii(words.front());
    offered.extensions.push_back(keyword);
    const std::vector<std::string_view> parameters(words.begin() + 1, words.end());
    if (keyword == "AUTH") {
        AddMechanisms(offered, parameters);
    } else if (keyword.starts_with(OLD_AUTH_FORM)) {
        // The first mechanism is glued to the keyword: "AUTH=LOGIN PLAIN" gives LOGIN from this
        // word and PLAIN from the parameters.
        std::vector<std::string_view> names = {words.front().substr(OLD_AUTH_FORM.size())};
        names.insert(names.end(), parameters.begin(), parameters.end());
        AddMechanisms(offered, names);
    } else if (keyword == "SIZE") {
        TakeSize(offered, words);
    } else if (keyword == "PIPELINING") {
        offered.pipelining = true;
    } else if (keyword == "STARTTLS") {
        offered.startTls = true;
    } else if (keyword == "8BITMIME") {
        offered.eightBitMime = true;
    } else if (keyword == "SMTPUTF8") {
        offered.smtpUtf8 = true;
    } else if (keyword == "ENHANCEDSTATUSCODES") {
        offered.enhancedStatusCodes = true;
    }
}

}  // namespace

bool ServerCapabilities::Offers(std::string_view keyword) const {
    return std::find(extensions.begin(), extensions.end(), platform::UpperAscii(keyword)) != extensions.end();
}

bool ServerCapabilities::OffersMechanism(std::string_view mechanism) const {
    return std::find(authMechanisms.begin(), authMechanisms.end(), platform::UpperAscii(mechanism)) !=
           authMechanisms.end();
}

ServerCapabilities ParseCapabilities(std::string_view reply) {
    ServerCapabilities offered;
    std::size_t lineStart = reply.find(LINE_END);
    while (lineStart != reply.npos) {
        lineStart += LINE_END.size();
        const std::size_t lineEnd = reply.find(LINE_END, lineStart);
        // On the last line lineEnd is npos; the count is then larger than what is left, and substr
        // stops at the end of the reply.
        const std::string_view line = reply.substr(lineStart, lineEnd - lineStart);
        if (line.size() > TEXT_OFFSET) TakeLine(offered, line.substr(TEXT_OFFSET));
        lineStart = lineEnd;
    }
    return offered;
}

SmtpAuthMethod ChooseLogin(const ServerCapabilities& offered, bool overTls) {
    struct Choice {
        const char* mechanism;
        SmtpAuthMethod method;
    };
    constexpr Choice overTlsOrder[] = {
        {"PLAIN", Auth_Plain}, {"LOGIN", Auth_Login}, {"CRAM-MD5", Auth_CramMd5}};
    constexpr Choice clearTextOrder[] = {{"CRAM-MD5", Auth_CramMd5}};
    // Generic because the two arrays differ in length; the order of the entries is the preference.
    const auto pick = [&](const auto& order) {
        for (const Choice& choice : order) {
            if (offered.OffersMechanism(choice.mechanism)) return choice.method;
        }
        return Auth_None;
    };
    return overTls ? pick(overTlsOrder) : pick(clearTextOrder);
}
