/*
 * Classifies single reply lines by their first four characters, and checks whole replies by
 * splitting them at the terminator and reading each line's code in turn. The digit test is done by
 * hand, so the locale plays no part.
 */
#include "smtp/reply_text.h"

namespace {

constexpr std::size_t CODE_LENGTH = 3;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool StartsWithCode(std::string_view line) {
    if (line.size() < CODE_LENGTH) return false;
    for (std::size_t i = 0; i < CODE_LENGTH; ++i) {
        if (!IsDigit(line[i])) return false;
    }
    return true;
}

}  // namespace

bool IsFinalReplyLine(std::string_view line) {
    // The size test comes before the index, so a bare "250" is final without reading past its end.
    return !StartsWithCode(line) || line.size() == CODE_LENGTH || line[CODE_LENGTH] != '-';
}

bool ReadReplyCode(std::string_view line, std::int32_t* code) {
    if (!StartsWithCode(line)) return false;
    if (line.size() > CODE_LENGTH && line[CODE_LENGTH] != ' ' && line[CODE_LENGTH] != '-') {
        return false;
    }
    *code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    return true;
}

bool ReadReplyLines(std::string_view reply, std::string_view terminator, std::int32_t* code) {
    std::int32_t first = 0;
    std::size_t lineStart = 0;
    for (bool isFirst = true;; isFirst = false) {
        const std::size_t lineEnd = reply.find(terminator, lineStart);
        // On the last line lineEnd is npos; the huge length is clipped to what remains. A
        // terminator left at the reply's end would yield an empty line here and fail the reply.
        const std::string_view line = reply.substr(lineStart, lineEnd - lineStart);
        std::int32_t lineCode = 0;
        // Returning here leaves *code untouched, as it is written only after the last line passes.
        if (!ReadReplyCode(line, &lineCode) || (!isFirst && lineCode != first)) return false;
        first = lineCode;
        if (lineEnd == reply.npos) break;
        lineStart = lineEnd + terminator.size();
    }
    *code = first;
    return true;
}
