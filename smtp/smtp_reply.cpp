#include "smtp/smtp_reply.h"

std::vector<std::string_view> SmtpReply::Lines() const {
    std::vector<std::string_view> lines;
    const std::string_view all(text);
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t end = all.find("\r\n", start);
        lines.push_back(all.substr(start, end == all.npos ? all.npos : end - start));
        if (end == all.npos) break;
        start = end + 2;
    }
    return lines;
}
