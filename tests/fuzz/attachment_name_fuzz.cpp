// Fuzzes an attachment's part header: its file name's bytes and charset,
// and the media type chosen by the name's extension. Properties:
// - the type is "type/subtype" in lower case, the same for the extension
//   in any letter case, and the one a few well-known extensions must get;
// - every line of the header is at most 78 octets where it can be folded (a
//   name is split into encoded words or sections to fit), never past 998,
//   ends with CR LF, and holds no other
//   CR or LF and no control byte or byte of 128 or more;
// - every form of the name the header holds (a quoted string, RFC 2231's
//   percent-encoded sections, RFC 2047's encoded words inside the quotes)
//   decodes, with a small decoder of its own here, to the name's bytes
//   (line breaks of the name as blanks), labelled with the charset given.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/content_types.h"
#include "mime/mail_body_part.h"
#include "mime/text_transform.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestName = 400;
constexpr std::size_t foldedLength = 78;
constexpr std::size_t longestLine = 998;
constexpr std::array<std::string_view, 8> charsets = {
    "utf-8", "gb2312", "gbk", "gb18030", "iso-8859-1", "big5", "shift_jis", "windows-1252"};

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

void CheckContentType(std::string_view name) {
    const std::string_view type = ContentTypeOfFileName(name);
    const std::size_t slash = type.find('/');
    FUZZ_CHECK(slash != type.npos && slash > 0 && slash + 1 < type.size());
    for (const char c : type) {
        FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                   c == '-' || c == '+');
    }
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == name.npos ? "" : Lower(name.substr(dot + 1));
    FUZZ_CHECK(ContentTypeOfFileName("x." + extension) == type || dot == name.npos);
    static const std::map<std::string, std::string_view> known = {
        {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"zip", "application/zip"}};
    const auto found = known.find(extension);
    if (dot == name.npos) FUZZ_CHECK(type == "application/octet-stream");
    if (dot != name.npos && found != known.end()) FUZZ_CHECK(type == found->second);
}

// A line past 78 octets is one that cannot be folded: a single piece (the
// field's name aside), with no blank to fold at.
bool Unfoldable(std::string_view line) {
    std::size_t start = line.find_first_not_of(" \t");
    const std::size_t colon = line.find(": ");
    if (start == 0 && colon != line.npos && line.substr(0, colon).find(' ') == line.npos) {
        start = colon + 2;
    }
    return line.find_first_of(" \t", start) == line.npos;
}

// The header's fields, each unfolded (the CR LF before a folded line taken
// out); checks every line on the way.
std::vector<std::string> UnfoldedFields(std::string_view header) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < header.size()) {
        const std::size_t end = header.find("\r\n", at);
        FUZZ_CHECK(end != header.npos);
        const std::string_view line = header.substr(at, end - at);
        FUZZ_CHECK(line.size() <= longestLine);
        FUZZ_CHECK(line.size() <= foldedLength || Unfoldable(line));
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            FUZZ_CHECK((byte >= 0x20 && byte < 0x7f) || c == '\t');
        }
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
            fields.back() += line;
        } else if (!line.empty()) {
            fields.emplace_back(line);
        }
        at = end + 2;
    }
    return fields;
}

struct Parameter {
    std::string name;
    std::string value;
    bool quoted = false;
};

// The parameters behind the field's first value.
std::vector<Parameter> Parameters(std::string_view field) {
    std::vector<Parameter> parameters;
    std::size_t at = field.find(';');
    while (at != field.npos && at < field.size()) {
        ++at;
        while (at < field.size() && (field[at] == ' ' || field[at] == '\t')) ++at;
        const std::size_t equals = field.find('=', at);
        FUZZ_CHECK(equals != field.npos);
        Parameter parameter;
        parameter.name = Lower(field.substr(at, equals - at));
        at = equals + 1;
        if (at < field.size() && field[at] == '"') {
            parameter.quoted = true;
            ++at;
            while (at < field.size() && field[at] != '"') {
                if (field[at] == '\\') ++at;
                FUZZ_CHECK(at < field.size());
                parameter.value += field[at++];
            }
            FUZZ_CHECK(at < field.size());
            ++at;
        } else {
            while (at < field.size() && field[at] != ';' && field[at] != ' ') {
                parameter.value += field[at++];
            }
        }
        parameters.push_back(parameter);
        at = field.find(';', at);
    }
    return parameters;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "=XX" (or "%XX") escapes, and "_" as a blank when `underscore`.
std::string Unescaped(std::string_view text, char escape, bool underscore) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == escape) {
            FUZZ_CHECK(i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0);
            bytes += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            bytes += underscore && text[i] == '_' ? ' ' : text[i];
        }
    }
    return bytes;
}

// A name with a byte of 128 or more or a control byte (TAB aside) must be
// encoded; any other goes as it is.
bool MustBeEncoded(std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x7f || (byte < 0x20 && c != '\t')) return true;
    }
    return false;
}

// A quoted value of encoded words ("=?cs?q?...?=" separated by blanks).
std::string DecodedWords(const std::string& value, const std::string& charset) {
    std::string bytes;
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t end = value.find(' ', at);
        const std::string word = value.substr(at, end == value.npos ? value.npos : end - at);
        const std::string opening = "=?" + charset + "?q?";
        FUZZ_CHECK(Lower(word.substr(0, opening.size())) == Lower(opening));
        FUZZ_CHECK(word.size() >= opening.size() + 2 && word.ends_with("?="));
        FUZZ_CHECK(word.size() <= 75);
        const std::string payload = word.substr(opening.size(), word.size() - opening.size() - 2);
        FUZZ_CHECK(payload.find('?') == payload.npos && payload.find(' ') == payload.npos);
        bytes += Unescaped(payload, '=', true);
        if (end == value.npos) break;
        at = end + 1;
    }
    return bytes;
}

// The RFC 2231 form of `name` among the parameters (name* or name*0*,
// name*1 ...), decoded; nothing when there is none.
std::optional<std::string> DecodedSections(const std::vector<Parameter>& parameters,
                                           const std::string& name, const std::string& charset) {
    std::map<int, const Parameter*> sections;
    for (const Parameter& parameter : parameters) {
        if (parameter.name == name + "*") sections[-1] = &parameter;
        if (!parameter.name.starts_with(name + "*") || parameter.name == name + "*") continue;
        std::string number = parameter.name.substr(name.size() + 1);
        if (number.ends_with("*")) number.pop_back();
        FUZZ_CHECK(!number.empty() && number.find_first_not_of("0123456789") == number.npos);
        sections[std::stoi(number)] = &parameter;
    }
    if (sections.empty()) return std::nullopt;
    std::string bytes;
    int expected = sections.begin()->first == -1 ? -1 : 0;
    for (const auto& [number, parameter] : sections) {
        FUZZ_CHECK(number == expected++);
        std::string value = parameter->value;
        const bool encoded = parameter->name.ends_with("*");
        if (encoded && number <= 0) {
            FUZZ_CHECK(Lower(value.substr(0, charset.size() + 2)) == Lower(charset + "''"));
            value = value.substr(charset.size() + 2);
        }
        bytes += encoded ? Unescaped(value, '%', false) : value;
    }
    return bytes;
}

// Every form of `name` in `field` gives `expected`; returns how many there are.
int CheckNameForms(const std::string& field, const std::string& name, const std::string& expected,
                   const std::string& charset) {
    const std::vector<Parameter> parameters = Parameters(field);
    int forms = 0;
    for (const Parameter& parameter : parameters) {
        if (parameter.name != name) continue;
        FUZZ_CHECK(parameter.quoted);
        FUZZ_CHECK((MustBeEncoded(expected) ? DecodedWords(parameter.value, charset)
                                            : parameter.value) == expected);
        ++forms;
    }
    const std::optional<std::string> sections = DecodedSections(parameters, name, charset);
    if (sections) {
        FUZZ_CHECK(*sections == expected);
        ++forms;
    }
    return forms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string charset(
        charsets[input.ConsumeIntegralInRange<std::size_t>(0, charsets.size() - 1)]);
    const std::string name = input.ConsumeRandomLengthString(longestName);
    CheckContentType(name);

    CMailBodyPart part;
    part.heldBytes = std::make_shared<const std::string>("attached");
    part.attachmentTitle = name;
    part.charset = charset;
    part.contentType = std::string(ContentTypeOfFileName(name));
    const std::string header = part.ComposePartHeader("fuzz-boundary");
    const std::string expected = WithoutLineBreaks(name);
    int typeForms = 0, dispositionForms = 0;
    for (const std::string& field : UnfoldedFields(header)) {
        if (Lower(field).starts_with("content-type:")) {
            typeForms += CheckNameForms(field, "name", expected, charset);
        } else if (Lower(field).starts_with("content-disposition:")) {
            dispositionForms += CheckNameForms(field, "filename", expected, charset);
        }
    }
    FUZZ_CHECK(typeForms >= 1 && dispositionForms >= 1);
    return 0;
}
