#include "smtp/reply_details.h"

#include <algorithm>

#include "platform/ascii_case.h"

namespace {

constexpr std::string_view LINE_END = "\r\n";
// The code and the separator in front of a line's text.
constexpr std::size_t TEXT_OFFSET = 4;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One to three digits from `at`; `at` moves behind them.
bool TakeNumber(std::string_view text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && at - start < 4 && IsDigit(text[at])) ++at;
    return at > start && at - start <= 3;
}

// Where `needle` occurs in `text` from `from` on, letter case ignored.
std::size_t FindIgnoringCase(std::string_view text, std::string_view needle, std::size_t from = 0) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() &&
               platform::LowerAscii(text[at + i]) == platform::LowerAscii(needle[i])) {
            ++i;
        }
        if (i == needle.size()) return at;
    }
    return text.npos;
}

bool IsTokenByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x7f;
}

// The run of token bytes from `at`, with a trailing full stop or comma of
// the sentence around it left off.
std::string_view TokenAt(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && IsTokenByte(text[end])) ++end;
    std::string_view token = text.substr(at, end - at);
    while (!token.empty() && (token.back() == '.' || token.back() == ',')) token.remove_suffix(1);
    return token;
}

std::string Usable(std::string_view token) {
    return token.size() <= maxQueueIdLength ? std::string(token) : std::string();
}

// The token behind the first `marker` that begins a word, so that "id="
// is not read inside "InternalId=" or "msgid=".
std::string AfterMarker(std::string_view text, std::string_view marker) {
    for (std::size_t at = FindIgnoringCase(text, marker); at != text.npos;
         at = FindIgnoringCase(text, marker, at + 1)) {
        if (at == 0 || !IsTokenByte(text[at - 1])) {
            return Usable(TokenAt(text, at + marker.size()));
        }
    }
    return {};
}

std::string Bracketed(std::string_view text) {
    const std::size_t open = text.find('<');
    if (open == text.npos) return {};
    const std::string_view inside = TokenAt(text, open + 1);
    const std::size_t close = inside.find('>');
    if (close == inside.npos || close == 0) return {};
    return Usable(text.substr(open, close + 2));
}

// "x0ABCDEF012345 Message accepted for delivery": the word before it.
std::string WordBefore(std::string_view text, std::string_view phrase) {
    const std::size_t at = FindIgnoringCase(text, phrase);
    if (at == text.npos || at < 2 || text[at - 1] != ' ') return {};
    std::size_t start = at - 1;
    while (start > 0 && IsTokenByte(text[start - 1])) --start;
    const std::string_view word = text.substr(start, at - 1 - start);
    // The enhanced code in front of the phrase is no id.
    if (word.empty() || (IsDigit(word[0]) && word.find('.') != word.npos)) return {};
    return Usable(word);
}

std::string QueueIdOfLine(std::string_view text) {
    for (const std::string_view marker : {"queued as ", "id="}) {
        std::string id = AfterMarker(text, marker);
        if (!id.empty()) return id;
    }
    std::string id = Bracketed(text);
    if (!id.empty()) return id;
    return WordBefore(text, "Message accepted for delivery");
}

}  // namespace

std::string EnhancedStatusCode(std::string_view replyLine) {
    if (replyLine.size() < TEXT_OFFSET + 5 || !IsDigit(replyLine[0])) return {};
    const std::string_view text = replyLine.substr(TEXT_OFFSET);
    const char codeClass = text[0];
    if (codeClass != replyLine[0] || (codeClass != '2' && codeClass != '4' && codeClass != '5')) {
        return {};
    }
    std::size_t at = 1;
    if (text[at++] != '.' || !TakeNumber(text, at)) return {};
    if (at >= text.size() || text[at++] != '.' || !TakeNumber(text, at)) return {};
    if (at < text.size() && text[at] != ' ') return {};
    return std::string(text.substr(0, at));
}

std::string QueueIdOf(std::string_view finalReply) {
    std::size_t lineStart = 0;
    while (lineStart <= finalReply.size()) {
        const std::size_t lineEnd =
            std::min(finalReply.find(LINE_END, lineStart), finalReply.size());
        const std::string_view line = finalReply.substr(lineStart, lineEnd - lineStart);
        if (line.size() > TEXT_OFFSET) {
            std::string id = QueueIdOfLine(line.substr(TEXT_OFFSET));
            if (!id.empty()) return id;
        }
        lineStart = lineEnd + LINE_END.size();
    }
    return {};
}
