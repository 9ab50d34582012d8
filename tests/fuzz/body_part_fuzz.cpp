// Fuzzes the body-part tree and its rendering: texts prepared for the wire
// and rendered quoted-printable or as they are, attachments of fuzzed bytes
// up to 200,000 of them, nested parts, deep copies, and every part's header,
// body (as one block, and in the copy as the streamed pieces) and trailer.
// Each block ends in a NUL right at its length; a prepared text has only
// CR LF line ends and no line that could end the message; a quoted-printable
// body decodes back to its text; an attachment's Base64 lines hold at most 76
// characters and decode back to the file; a part header opens with its
// parent's delimiter and ends with the blank line.
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "codec/base64_codec.h"
#include "mime/mail_body_part.h"
#include "mime/text_transform.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestText = 2048;
constexpr std::size_t longestFilePattern = 4096;
// Past three of the renderer's reading chunks (57 KiB), without inputs that
// large: the fuzzer's bytes are repeated up to a length it chooses.
constexpr std::size_t longestAttachment = 200000;
constexpr std::size_t longestValue = 40;
constexpr std::size_t base64LineLength = 76;

// One scratch file for every input of the run.
const std::string attachmentPath =
    (std::filesystem::temp_directory_path() /
     ("quendo-fuzz-attachment-" + std::to_string(static_cast<long>(::getpid()))))
        .string();

// Removes the scratch file when the run ends (before the path itself goes).
struct ScratchFileRemoval {
    ~ScratchFileRemoval() {
        std::error_code ignored;
        std::filesystem::remove(attachmentPath, ignored);
    }
} scratchFileRemoval;

// The preparation restated: every line end becomes CR LF.
std::string Prepared(const std::string& text) {
    std::string lines;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines += '\n';
        } else {
            lines += text[i];
        }
    }
    std::string prepared;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == '\n') prepared += '\r';
        prepared += lines[i];
    }
    return prepared;
}

int HexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(const std::string& encoded) {
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '=') {
            decoded += encoded[i];
            continue;
        }
        FUZZ_CHECK(i + 2 < encoded.size());
        if (encoded.compare(i, 3, "=\r\n") == 0) {
            i += 2;
            continue;
        }
        const int high = HexValue(encoded[i + 1]);
        const int low = HexValue(encoded[i + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::string TakeBlock(char* block, int length) {
    FUZZ_CHECK(length >= 0);
    FUZZ_CHECK(block != nullptr);
    FUZZ_CHECK(block[length] == '\0');
    std::string text(block, static_cast<std::size_t>(length));
    delete[] block;
    return text;
}

void CheckAttachmentBody(const std::string& body, const std::string& file) {
    std::string base64;
    std::size_t start = 0;
    while (start < body.size()) {
        const auto end = body.find("\r\n", start);
        FUZZ_CHECK(end != std::string::npos);
        FUZZ_CHECK(end - start >= 1 && end - start <= base64LineLength);
        base64 += body.substr(start, end - start);
        start = end + 2;
    }
    CBase64Codec codec;
    codec.DecodeBytes(base64.data(), static_cast<std::uint32_t>(base64.size()));
    FUZZ_CHECK(codec.DecodedLength() >= file.size());
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(codec.DecodedBytes()), file.size()) ==
               file);
    FUZZ_CHECK(base64.size() == (file.size() + 2) / 3 * 4);
}

// The body as one block, or as the pieces the transaction streams.
enum class BodyForm { Rendered, Streamed };

// The body in `form`; false when there is none (an empty file).
bool TakeBody(const CMailBodyPart& part, BodyForm form, std::string& body) {
    if (form == BodyForm::Streamed) {
        int pieces = 0;
        FUZZ_CHECK(part.StreamPartBody([&](const char* piece, std::size_t length) {
            FUZZ_CHECK(length > 0);
            body.append(piece, length);
            ++pieces;
            return true;
        }) != 0);
        return pieces > 0;
    }
    char* block = nullptr;
    int length = 0;
    FUZZ_CHECK(part.RenderPartBody(&block, &length) != 0);
    if (block == nullptr) {
        FUZZ_CHECK(length == 0);
        return false;
    }
    body = TakeBlock(block, length);
    return true;
}

void CheckBody(const CMailBodyPart& part, const std::string& file, BodyForm form) {
    std::string body;
    const bool present = TakeBody(part, form, body);
    if (!part.fileName.empty()) {
        FUZZ_CHECK(present == !file.empty());
        if (present) CheckAttachmentBody(body, file);
        return;
    }
    FUZZ_CHECK((part.SendsQuotedPrintable() ? DecodeQuotedPrintable(body) : body) == part.text);
}

void CheckHeader(const CMailBodyPart& part) {
    char* block = nullptr;
    int length = 0;
    FUZZ_CHECK(part.RenderPartHeader(&block, &length) != 0);
    const std::string header = TakeBlock(block, length);
    const std::string opening =
        (part.fileName.empty() ? "\r\n--" : "\r\n\r\n--") + part.enclosingBoundary + "\r\n";
    FUZZ_CHECK(header.compare(0, opening.size(), opening) == 0);
    FUZZ_CHECK(header.size() >= opening.size() + 4);
    FUZZ_CHECK(header.compare(header.size() - 4, 4, "\r\n\r\n") == 0);
}

void CheckTrailer(const CMailBodyPart& part) {
    char* block = nullptr;
    int length = 0;
    FUZZ_CHECK(part.RenderPartTrailer(&block, &length) != 0);
    FUZZ_CHECK(TakeBlock(block, length) == "\r\n--" + part.boundary + "--");
}

// Renders the part and its children depth first, as the transaction does.
void CheckTree(const CMailBodyPart& part, const std::string& file, BodyForm form) {
    if (!part.enclosingBoundary.empty()) CheckHeader(part);
    CheckBody(part, file, form);
    for (const auto& child : part.children) {
        FUZZ_CHECK(child->enclosingBoundary == part.boundary);
        CheckTree(*child, file, form);
    }
    if (!part.children.empty()) CheckTrailer(part);
}

std::string ConsumeFile(FuzzedDataProvider& input) {
    const std::string pattern = input.ConsumeRandomLengthString(longestFilePattern);
    if (pattern.empty() || !input.ConsumeBool()) return pattern;
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, longestAttachment);
    std::string file;
    file.reserve(length + pattern.size());
    while (file.size() < length) file += pattern;
    file.resize(length);
    return file;
}

CMailBodyPart ConsumePart(FuzzedDataProvider& input) {
    CMailBodyPart part;
    if (input.ConsumeBool()) {
        part.fileName = attachmentPath;
        part.attachmentTitle = input.ConsumeRandomLengthString(longestValue);
    } else {
        const std::string text = input.ConsumeRandomLengthString(longestText);
        part.AssignText(text);
        FUZZ_CHECK(part.text == Prepared(text));
        FUZZ_CHECK(part.contentType == "text/plain");
        part.quotedPrintable = input.ConsumeBool() ? 1 : 0;
    }
    part.contentType = input.ConsumeRandomLengthString(longestValue);
    part.charset = input.ConsumeRandomLengthString(longestValue);
    if (input.ConsumeBool()) part.contentBase = input.ConsumeRandomLengthString(longestValue);
    if (input.ConsumeBool()) part.contentId = input.ConsumeRandomLengthString(longestValue);
    if (input.ConsumeBool()) part.contentLocation = input.ConsumeRandomLengthString(longestValue);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string file = ConsumeFile(input);
    std::ofstream(attachmentPath, std::ios::binary | std::ios::trunc) << file;

    CMailBodyPart root;
    root.AssignText(input.ConsumeRandomLengthString(longestText));
    const int children = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < children; ++i) {
        CMailBodyPart child = ConsumePart(input);
        if (input.ConsumeBool()) child.AddChild(ConsumePart(input));
        FUZZ_CHECK(root.AddChild(child) == i);
    }
    CheckTree(root, file, BodyForm::Rendered);
    const CMailBodyPart copy(root);
    FUZZ_CHECK(copy.boundary == root.boundary);
    // The copy's bodies as the transaction sends them.
    CheckTree(copy, file, BodyForm::Streamed);
    return 0;
}
