/*
 * Cuts a recorded SMTP transcript into its parts and checks their line structure, and builds the
 * Base64 text and header names that tests compare a send with. SplitTranscript works on the whole
 * transcript; the other checks take plain text, such as the commands or message it returns. No
 * state is kept between calls, and malformed input shows up in the returned value.
 */
#include "tests/faults/fault_support.h"

#include "codec/base64_codec.h"

namespace faults {

namespace {

constexpr const char* dataCommand = "DATA\r\n";
constexpr const char* endOfData = "\r\n.\r\n";

}  // namespace

std::string Base64Of(const std::string& bytes) {
    CBase64Codec codec;
    codec.EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()));
    return std::string(codec.EncodedText(), codec.EncodedLength());
}

WireParts SplitTranscript(const std::string& transcript) {
    WireParts parts;
    std::size_t data = transcript.find(dataCommand);
    // DATA is a command of its own only at the start of a line.
    while (data != std::string::npos && data != 0 && transcript[data - 1] != '\n') {
        // Resuming one byte on steps past a DATA that only ends a longer line, as in "XDATA".
        data = transcript.find(dataCommand, data + 1);
    }
    if (data == std::string::npos) {
        parts.commands = transcript;
        return parts;
    }
    parts.commands = transcript.substr(0, data);
    parts.sentData = true;
    const std::size_t messageStart = data + std::string(dataCommand).size();
    const std::size_t end = transcript.find(endOfData, messageStart);
    if (end == std::string::npos) {
        parts.message = transcript.substr(messageStart);
        return parts;
    }
    // The marker's first CR LF also ends the message's last line, so it is kept: "a\r\n.\r\n"
    // gives the message "a\r\n".
    parts.message = transcript.substr(messageStart, end + 2 - messageStart);
    parts.endedData = true;
    parts.afterData = transcript.substr(end + std::string(endOfData).size());
    return parts;
}

std::vector<std::string> CommandLines(const std::string& commands) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < commands.size()) {
        const std::size_t end = commands.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(commands.substr(start));
            break;
        }
        lines.push_back(commands.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool OnlyWholeLineEnds(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds test comes first, so a CR as the last byte fails without reading past the
        // text.
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

std::vector<std::string> HeaderLineNames(const std::string& message) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find("\r\n", start);
        if (end == std::string::npos) {
            // Names found so far stay in front: "A: 1\r\nB: 2" gives "A", "<no end>", as B's line
            // is unfinished.
            names.push_back("<no end>");
            return names;
        }
        if (end == start) return names;
        const std::string line = message.substr(start, end - start);
        start = end + 2;
        if (line[0] == ' ' || line[0] == '\t') continue;
        const std::size_t colon = line.find(": ");
        // The space after the colon is required: "Subject:x" and ": x" both give "?".
        names.push_back(colon == std::string::npos || colon == 0 ? "?" : line.substr(0, colon));
    }
}

std::vector<std::string> PlainSendHeaderNames(bool hasSender) {
    std::vector<std::string> names = {"From",     "To",           "Subject",
                                      "Date",     "Message-ID",   "X-Mailer",
                                      "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
    // Goes last, because callers compare the list in order.
    if (hasSender) names.push_back("Reply-To");
    return names;
}

bool LinesWithin(const std::string& text, std::size_t limit) {
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        if (end - start > limit) return false;
        start = end + 2;
    }
    // Measures what follows the last CR LF: with limit 3, "abc\r\nabcd" passes the loop, then
    // fails here with 9 - 5 = 4.
    return text.size() - start <= limit;
}

}  // namespace faults
