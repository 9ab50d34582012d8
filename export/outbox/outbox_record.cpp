#include "export/outbox/outbox_record.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace {

constexpr std::string_view MESSAGE_MAGIC = "quendo-outbox-message 1";
constexpr std::string_view STATE_MAGIC = "quendo-outbox-state 1";
// "crc32 " + 8 hex digits + line feed.
constexpr std::size_t CRC_LINE_SIZE = 15;

constexpr std::array<std::pair<OutboxState, std::string_view>, 5> stateWords{{
    {OutboxState::Queued, "queued"},
    {OutboxState::Delivering, "delivering"},
    {OutboxState::Delivered, "delivered"},
    {OutboxState::Failed, "failed"},
    {OutboxState::Held, "held"},
}};

// A value on one line: control characters and '%' as %XX.
std::string Escaped(std::string_view value) {
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescaped(std::string_view text, std::string& value) {
    value.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            value += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        value += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

void AddLine(std::string& file, std::string_view key, std::string_view value) {
    file.append(key);
    file += ' ';
    file.append(value);
    file += '\n';
}

std::string CrcLine(std::string_view body) {
    char line[CRC_LINE_SIZE + 1];
    std::snprintf(line, sizeof line, "crc32 %08x\n", static_cast<unsigned>(Crc32(body)));
    return std::string(line, CRC_LINE_SIZE);
}

void AddCrcLine(std::string& file) {
    file += CrcLine(file);
}

// The part of `file` before its CRC line, when the CRC line is there and
// right, byte for byte.
bool CheckedBody(std::string_view file, std::string_view& body) {
    if (file.size() < CRC_LINE_SIZE) return false;
    body = file.substr(0, file.size() - CRC_LINE_SIZE);
    return file.substr(body.size()) == CrcLine(body);
}

// Reads "key value" lines off the front of `text`.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool Next(std::string_view& key, std::string_view& value) {
        const std::size_t end = text_.find('\n');
        if (end == std::string_view::npos) return false;
        const std::string_view line = text_.substr(0, end);
        text_.remove_prefix(end + 1);
        const std::size_t space = line.find(' ');
        key = line.substr(0, space);
        value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        return true;
    }
    bool Magic(std::string_view magic) {
        if (text_.substr(0, magic.size() + 1) != std::string(magic) + "\n") return false;
        text_.remove_prefix(magic.size() + 1);
        return true;
    }
    std::string_view Rest() const { return text_; }

  private:
    std::string_view text_;
};

bool ReadSetting(std::string_view value, OutboxSettings& settings) {
    const std::size_t space = value.find(' ');
    if (space == 0 || space == std::string_view::npos) return false;
    std::string setting;
    if (!Unescaped(value.substr(space + 1), setting)) return false;
    settings.emplace_back(std::string(value.substr(0, space)), setting);
    return true;
}

// One line of the message file's head, into the message.
bool ReadMessageLine(std::string_view key, std::string_view value, OutboxMessage& message) {
    std::string text;
    if (key == "setting") return ReadSetting(value, message.settings);
    if (key == "queued") return ParseNumber(value, message.queuedAtMs);
    if (!Unescaped(value, text)) return false;
    if (key == "message-id") {
        message.messageId = text;
    } else if (key == "account") {
        message.account = text;
    } else if (key == "sender") {
        message.envelope.sender = text;
    } else if (key == "recipient") {
        message.envelope.recipients.push_back(text);
    } else {
        return false;
    }
    return true;
}

bool ReadStateWord(std::string_view word, OutboxState& state) {
    for (const auto& [value, name] : stateWords) {
        if (name != word) continue;
        state = value;
        return true;
    }
    return false;
}

bool ReadProgressLine(std::string_view key, std::string_view value, OutboxProgress& progress) {
    if (key == "state") return ReadStateWord(value, progress.state);
    if (key == "attempts") return ParseNumber(value, progress.attempts);
    if (key == "next-try") return ParseNumber(value, progress.nextTryMs);
    if (key == "settled") return ParseNumber(value, progress.settledMs);
    if (key == "since") return ParseNumber(value, progress.sinceMs);
    std::string text;
    if (!Unescaped(value, text)) return false;
    if (key == "last-reply") {
        progress.lastReply = text;
    } else if (key == "queue-id") {
        progress.queueId = text;
    } else if (key == "why") {
        progress.why = text;
    } else if (key == "remaining") {
        progress.remainingRecipients.push_back(text);
    } else {
        return false;
    }
    return true;
}

}  // namespace

const char* OutboxStateWord(OutboxState state) {
    for (const auto& [value, name] : stateWords) {
        if (value == state) return name.data();
    }
    return "queued";
}

std::uint32_t Crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (value & 1 ? 0xEDB88320u : 0);
            entries[i] = value;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data)
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string EncodeOutboxMessage(const OutboxMessage& message) {
    std::string file(MESSAGE_MAGIC);
    file += '\n';
    file.reserve(message.bytes.size() + 1024);
    AddLine(file, "message-id", Escaped(message.messageId));
    AddLine(file, "account", Escaped(message.account));
    AddLine(file, "queued", std::to_string(message.queuedAtMs));
    for (const auto& [name, value] : message.settings) {
        AddLine(file, "setting", name + " " + Escaped(value));
    }
    AddLine(file, "sender", Escaped(message.envelope.sender));
    for (const std::string& recipient : message.envelope.recipients) {
        AddLine(file, "recipient", Escaped(recipient));
    }
    AddLine(file, "bytes", std::to_string(message.bytes.size()));
    file += message.bytes;
    AddCrcLine(file);
    return file;
}

bool DecodeOutboxMessage(std::string_view file, OutboxMessage& message, bool headOnly) {
    message = OutboxMessage();
    std::string_view body = file;
    if (!headOnly && !CheckedBody(file, body)) return false;
    LineReader reader(body);
    if (!reader.Magic(MESSAGE_MAGIC)) return false;
    std::string_view key, value;
    while (reader.Next(key, value)) {
        if (key == "bytes") {
            std::size_t size = 0;
            if (!ParseNumber(value, size)) return false;
            if (headOnly) return true;
            if (reader.Rest().size() != size) return false;
            message.bytes = reader.Rest();
            return true;
        }
        if (!ReadMessageLine(key, value, message)) return false;
    }
    return false;
}

std::string EncodeOutboxProgress(const OutboxProgress& progress) {
    std::string file(STATE_MAGIC);
    file += '\n';
    AddLine(file, "state", OutboxStateWord(progress.state));
    AddLine(file, "attempts", std::to_string(progress.attempts));
    AddLine(file, "next-try", std::to_string(progress.nextTryMs));
    AddLine(file, "settled", std::to_string(progress.settledMs));
    AddLine(file, "since", std::to_string(progress.sinceMs));
    AddLine(file, "last-reply", Escaped(progress.lastReply));
    AddLine(file, "queue-id", Escaped(progress.queueId));
    AddLine(file, "why", Escaped(progress.why));
    for (const std::string& recipient : progress.remainingRecipients) {
        AddLine(file, "remaining", Escaped(recipient));
    }
    AddCrcLine(file);
    return file;
}

bool DecodeOutboxProgress(std::string_view file, OutboxProgress& progress) {
    progress = OutboxProgress();
    std::string_view body;
    if (!CheckedBody(file, body)) return false;
    LineReader reader(body);
    if (!reader.Magic(STATE_MAGIC)) return false;
    std::string_view key, value;
    while (reader.Next(key, value)) {
        if (!ReadProgressLine(key, value, progress)) return false;
    }
    return reader.Rest().empty();
}
