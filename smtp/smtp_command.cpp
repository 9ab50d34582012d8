/*
 * Builds a command line by copying a format and putting texts in place of its placeholders.
 */
#include "smtp/smtp_command.h"

namespace {

constexpr std::string_view PLACEHOLDER = "%s";

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

}  // namespace

bool FillCommand(std::string_view format, std::initializer_list<std::string_view> texts,
                 std::string& command) {
    command.clear();
    const std::string_view* next = texts.begin();
    std::size_t from = 0;
    for (std::size_t at = format.find(PLACEHOLDER); at != format.npos && next != texts.end();
         at = format.find(PLACEHOLDER, from)) {
        if (HoldsLineBreak(*next)) {
            command.clear();
            return false;
        }
        command.append(format.substr(from, at - from));
        command.append(*next++);
        // In "EHLO %s\r\n" the placeholder is at 5 and copying resumes at 7. The search covers the
        // format alone, so a "%s" inside a text stays as it is.
        from = at + PLACEHOLDER.size();
    }
    command.append(format.substr(from));
    return true;
}

std::string_view CommandText(const char* text) {
    return text ? std::string_view(text) : "";
}
