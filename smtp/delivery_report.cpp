#include "smtp/delivery_report.h"

#include <algorithm>

namespace {

constexpr std::string_view LINE_END = "\r\n";
// The code and the separator in front of a line's text.
constexpr std::size_t TEXT_OFFSET = 4;

// Each line's text behind its code, joined by blanks.
std::string JoinedText(std::string_view reply) {
    std::string text;
    std::size_t lineStart = 0;
    while (lineStart <= reply.size()) {
        const std::size_t lineEnd = std::min(reply.find(LINE_END, lineStart), reply.size());
        const std::string_view line = reply.substr(lineStart, lineEnd - lineStart);
        if (line.size() > TEXT_OFFSET) {
            if (!text.empty()) text += ' ';
            text.append(line.substr(TEXT_OFFSET));
        }
        lineStart = lineEnd + LINE_END.size();
    }
    return text;
}

std::string CodeAndText(const RecipientRefusal& refusal) {
    std::string line = std::to_string(refusal.code);
    if (!refusal.text.empty()) line += ' ' + refusal.text;
    return line;
}

}  // namespace

RecipientRefusal RefusalOf(std::string_view address, int code, std::string_view reply) {
    return {std::string(address), code, JoinedText(reply)};
}

std::string AcceptedLines(const DeliveryReport& report) {
    std::string lines;
    for (const std::string& address : report.accepted) lines += address + "\n";
    return lines;
}

std::string RefusedLines(const DeliveryReport& report) {
    std::string lines;
    for (const RecipientRefusal& refusal : report.refused) {
        lines += refusal.address + ' ' + CodeAndText(refusal) + "\n";
    }
    return lines;
}

std::string RefusedList(const DeliveryReport& report) {
    std::string list;
    for (const RecipientRefusal& refusal : report.refused) {
        if (!list.empty()) list += ", ";
        list += refusal.address + " (" + CodeAndText(refusal) + ")";
    }
    return list;
}
