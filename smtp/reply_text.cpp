#include "smtp/reply_text.h"

namespace {

constexpr std::size_t CODE_LENGTH = 3;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

bool IsFinalReplyLine(std::string_view line) {
    if (line.size() <= CODE_LENGTH) return true;
    for (std::size_t i = 0; i < CODE_LENGTH; ++i) {
        if (!IsDigit(line[i])) return true;
    }
    return line[CODE_LENGTH] != '-';
}

bool ReplyIsComplete(std::string_view received, std::string_view terminator) {
    if (terminator.empty() || !received.ends_with(terminator)) return false;
    const std::string_view lines = received.substr(0, received.size() - terminator.size());
    const std::size_t previousEnd = lines.rfind(terminator);
    const std::size_t lastStart = previousEnd == lines.npos ? 0 : previousEnd + terminator.size();
    return IsFinalReplyLine(lines.substr(lastStart));
}

std::size_t FirstReplyLength(std::string_view received, std::string_view terminator) {
    if (terminator.empty()) return 0;
    for (std::size_t start = 0;;) {
        const std::size_t end = received.find(terminator, start);
        if (end == received.npos) return 0;
        if (IsFinalReplyLine(received.substr(start, end - start))) return end + terminator.size();
        start = end + terminator.size();
    }
}

bool ReadReplyCode(std::string_view line, std::int32_t* code) {
    const std::string_view field = line.substr(0, CODE_LENGTH);
    std::size_t at = 0;
    while (at < field.size() && IsBlank(field[at])) ++at;
    bool negative = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) negative = field[at++] == '-';
    if (at == field.size() || !IsDigit(field[at])) return false;
    std::int32_t value = 0;
    for (; at < field.size() && IsDigit(field[at]); ++at) value = value * 10 + (field[at] - '0');
    *code = negative ? -value : value;
    return true;
}
