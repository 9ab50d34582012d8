#include "mime/charset_label.h"

namespace {

enum class GbLevel { Gb2312, Gbk, Gb18030 };

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// The widest of the three encodings that `text`'s characters need. A byte
// that fits none (a broken sequence) changes nothing: it is no reason to
// claim another encoding.
GbLevel LevelOf(std::string_view text) {
    GbLevel level = GbLevel::Gb2312;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const auto next = [&](std::size_t offset) {
            return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
        };
        if (lead < 0x81 || lead == 0xFF) {
            ++at;
        } else if (InRange(next(1), '0', '9') && InRange(next(2), 0x81, 0xFE) &&
                   InRange(next(3), '0', '9')) {
            return GbLevel::Gb18030;
        } else if (InRange(lead, 0xA1, 0xF7) && InRange(next(1), 0xA1, 0xFE)) {
            at += 2;
        } else if (InRange(next(1), 0x40, 0xFE) && next(1) != 0x7F) {
            level = GbLevel::Gbk;
            at += 2;
        } else {
            ++at;
        }
    }
    return level;
}

bool IsGb2312Label(std::string_view label) {
    if (label.size() != 6) return false;
    for (std::size_t i = 0; i < 2; ++i) {
        if ((label[i] | 0x20) != "gb"[i]) return false;
    }
    return label.substr(2) == "2312";
}

}  // namespace

std::string FittingChineseLabel(std::string_view label,
                                std::initializer_list<std::string_view> texts) {
    if (!IsGb2312Label(label)) return std::string(label);
    GbLevel widest = GbLevel::Gb2312;
    for (const std::string_view text : texts) {
        const GbLevel level = LevelOf(text);
        if (level > widest) widest = level;
    }
    switch (widest) {
        case GbLevel::Gb18030:
            return "gb18030";
        case GbLevel::Gbk:
            return "gbk";
        case GbLevel::Gb2312:
            break;
    }
    return std::string(label);
}
