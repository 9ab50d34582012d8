#include "mime/mail_body_part.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "mime/header_field.h"
#include "mime/text_transform.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

CMailBodyPart::CMailBodyPart() = default;

CMailBodyPart::CMailBodyPart(const CMailBodyPart& source) {
    *this = source;
}

CMailBodyPart& CMailBodyPart::operator=(const CMailBodyPart& source) {
    if (this == &source) return *this;
    // The copies are made before the old children go, so that a part can be
    // assigned from one of its own descendants.
    std::vector<std::unique_ptr<CMailBodyPart>> copies;
    copies.reserve(source.children.size());
    for (const auto& child : source.children) {
        copies.push_back(std::make_unique<CMailBodyPart>(*child));
    }
    CopyFieldsFrom(source);
    children.swap(copies);
    return *this;
}

CMailBodyPart::~CMailBodyPart() {
    // First to last, as the children were added.
    for (auto& child : children) child.reset();
}

void CMailBodyPart::CopyFieldsFrom(const CMailBodyPart& source) {
    fileName = source.fileName;
    heldBytes = source.heldBytes;
    fileNameCharset = source.fileNameCharset;
    text = source.text;
    attachmentTitle = source.attachmentTitle;
    contentType = source.contentType;
    charset = source.charset;
    contentBase = source.contentBase;
    contentId = source.contentId;
    contentLocation = source.contentLocation;
    enclosingBoundary = source.enclosingBoundary;
    boundary = source.boundary;
    quotedPrintable = source.quotedPrintable;
}

int CMailBodyPart::AddChild(const CMailBodyPart& part) {
    // Only a part with children writes a boundary: it is made with the first.
    if (boundary.empty()) boundary = platform::CreateUuidText();
    auto child = std::make_unique<CMailBodyPart>(part);
    child->enclosingBoundary = boundary;
    children.push_back(std::move(child));
    return static_cast<int>(children.size() - 1);
}

CMailBodyPart* CMailBodyPart::FindChildByType(const std::string& type) {
    for (const auto& child : children) {
        if (child->contentType == type) return child.get();
    }
    return nullptr;
}

const CMailBodyPart* CMailBodyPart::FindChildByType(const std::string& type) const {
    return const_cast<CMailBodyPart*>(this)->FindChildByType(type);
}

std::string CMailBodyPart::GetText() const {
    return text;
}

std::string CMailBodyPart::GetCharset() const {
    return charset;
}

std::string CMailBodyPart::GetBoundary() const {
    return boundary;
}

void CMailBodyPart::AssignText(const std::string& newText) {
    text = ReplaceAll(newText, "\r\n", "\n");
    text = ReplaceAll(text, "\r", "\n");
    text = ReplaceAll(text, "\n", "\r\n");
    contentType = "text/plain";
}

namespace {

// Hands `size` characters over as a fresh NUL-terminated block. A block whose
// length the caller's 32-bit count cannot hold is refused.
int HandOver(const char* data, std::size_t size, char** buffer, int* length) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        platform::SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    char* block = new char[size + 1];
    std::memcpy(block, data, size);
    block[size] = '\0';
    *buffer = block;
    *length = static_cast<int>(size);
    return 1;
}

int HandOver(const std::string& content, char** buffer, int* length) {
    return HandOver(content.data(), content.size(), buffer, length);
}

constexpr std::size_t base64LineLength = 76;

// The rendered size of `count` bytes: the Base64 text plus CR LF per line.
std::uint64_t RenderedBase64Size(std::uint64_t count) {
    const std::uint64_t encoded = (count + 2) / 3 * 4;
    const std::uint64_t lineLength = base64LineLength;
    const std::uint64_t lines = (encoded + lineLength - 1) / lineLength;
    return encoded + 2 * lines;
}

// Whole lines of input: 57 bytes make one 76-character line.
constexpr std::size_t base64ChunkBytes = 57 * 1024;

// Copies Base64 text into `out` as lines of 76 characters, each ending in
// CR LF; gives the end of what it wrote.
char* AppendBase64Lines(const char* encoded, std::size_t encodedLength, char* out) {
    for (std::size_t done = 0; done < encodedLength; done += base64LineLength) {
        const std::size_t piece = std::min(base64LineLength, encodedLength - done);
        std::memcpy(out, encoded + done, piece);
        out += piece;
        *out++ = '\r';
        *out++ = '\n';
    }
    return out;
}

}  // namespace

bool CMailBodyPart::SendsQuotedPrintable() const {
    return quotedPrintable != 0 || HoldsLineLongerThan(text, longestWireLine);
}

namespace {

// A parameter is written as one or more pieces (the encoded words of one
// value); the field may fold between any two pieces.
using Parameters = std::vector<std::vector<std::string>>;

std::string ParameterField(const char* start, const Parameters& parameters) {
    FoldedField field(start);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto& words = parameters[i];
        for (std::size_t w = 0; w < words.size(); ++w) {
            const bool ends = w + 1 == words.size() && i + 1 < parameters.size();
            field.Append(" ", ends ? words[w] + ";" : words[w]);
        }
    }
    return field.Finish();
}

void AppendParameter(Parameters& parameters, const char* name, const std::string& value,
                     const std::string& charset) {
    for (auto& piece : ParameterPieces(name, value, charset)) parameters.push_back({piece});
}

// A name that needs encoding goes in both forms: RFC 2231's for the readers
// that follow the standard, RFC 2047's words for those that know only them.
void AppendFileName(Parameters& parameters, const char* name, const std::string& value,
                    const std::string& charset, bool withStandardForm) {
    if (!NeedsEncoding(value)) {
        AppendParameter(parameters, name, value, charset);
        return;
    }
    parameters.push_back(EncodedWordParameter(name, value, charset));
    if (withStandardForm) AppendParameter(parameters, name, value, charset);
}

}  // namespace

int CMailBodyPart::RenderPartHeader(char** buffer, int* length) const {
    if (enclosingBoundary.empty()) {
        platform::SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    return HandOver(ComposePartHeader(enclosingBoundary), buffer, length);
}

std::string CMailBodyPart::ComposePartHeader(const std::string& enclosing) const {
    // Every value stays on its header line: none can end the part header,
    // or the message text, early. The file name is a quoted string (or
    // percent-encoded), so no title can add parameters of its own. A part
    // with children declares no encoding: a multipart entity has none.
    const std::string title = WithoutLineBreaks(attachmentTitle);
    const std::string partCharset = WithoutLineBreaks(charset);
    const bool attachment = IsAttachment();
    std::string header = attachment ? "\r\n\r\n" : "\r\n";
    header += "--" + WithoutLineBreaks(enclosing) + "\r\n";
    Parameters type = {{WithoutLineBreaks(contentType)}};
    // A file's bytes are not text in the message's charset unless it is
    // text; the charset still labels its name.
    if (!attachment || contentType.starts_with("text/")) type.push_back({"charset=" + partCharset});
    if (attachment) AppendFileName(type, "name", title, partCharset, false);
    if (!children.empty()) type.push_back({"Boundary=\"" + WithoutLineBreaks(boundary) + "\""});
    header += ParameterField("Content-Type:", type);
    if (attachment) {
        header += "Content-Transfer-Encoding: base64\r\n";
        Parameters disposition = {{contentId.empty() ? "attachment" : "inline"}};
        AppendFileName(disposition, "filename", title, partCharset, true);
        header += ParameterField("Content-Disposition:", disposition);
    } else if (children.empty() && SendsQuotedPrintable()) {
        header += "Content-Transfer-Encoding: quoted-printable\r\n";
    }
    if (!contentBase.empty()) header += "Content-Base: " + WithoutLineBreaks(contentBase) + "\r\n";
    if (!contentId.empty()) header += "Content-ID: " + WithoutLineBreaks(contentId) + "\r\n";
    if (!contentLocation.empty()) {
        header += "Content-Location: " + WithoutLineBreaks(contentLocation) + "\r\n";
    }
    header += "\r\n";
    return header;
}

int CMailBodyPart::RenderPartBody(char** buffer, int* length) const {
    if (!fileName.empty()) return RenderAttachmentBody(buffer, length);
    std::string body;
    StreamPartBody([&body](const char* piece, std::size_t size) {
        body.append(piece, size);
        return true;
    });
    // As an empty file, empty held bytes give no block.
    if (heldBytes && body.empty()) return 1;
    return HandOver(body, buffer, length);
}

int CMailBodyPart::RenderAttachmentBody(char** buffer, int* length) const {
    platform::InputFile file;
    if (!file.Open(fileName, fileNameCharset)) return 0;
    if (file.Size() == 0) return 1;
    const std::uint64_t size = RenderedBase64Size(file.Size());
    if (size > static_cast<std::uint64_t>(INT_MAX)) {
        platform::SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    // Encoded straight into the block handed over: a large file costs its
    // rendered size and no more.
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(size) + 1]);
    std::size_t filled = 0;
    const bool read = EncodeAttachment(file, [&](const char* piece, std::size_t count) {
        std::memcpy(block.get() + filled, piece, count);
        filled += count;
        return true;
    });
    if (!read) return 0;
    block[filled] = '\0';
    *buffer = block.release();
    *length = static_cast<int>(filled);
    return 1;
}

int CMailBodyPart::StreamPartBody(const BodyPieceSink& sink) const {
    if (heldBytes) return EncodeHeldBytes(sink) ? 1 : 0;
    if (!fileName.empty()) {
        platform::InputFile file;
        return file.Open(fileName, fileNameCharset) && EncodeAttachment(file, sink) ? 1 : 0;
    }
    return StreamText(sink) ? 1 : 0;
}

// A chunk of whole lines at a time, as a file's bytes.
bool CMailBodyPart::EncodeHeldBytes(const BodyPieceSink& sink) const {
    const std::string& bytes = *heldBytes;
    std::vector<char> lines(static_cast<std::size_t>(RenderedBase64Size(base64ChunkBytes)));
    for (std::size_t done = 0; done < bytes.size(); done += base64ChunkBytes) {
        const std::size_t count = std::min(base64ChunkBytes, bytes.size() - done);
        coder.EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data() + done),
                          static_cast<std::uint32_t>(count));
        const char* end =
            AppendBase64Lines(coder.EncodedText(), coder.EncodedLength(), lines.data());
        if (!sink(lines.data(), static_cast<std::size_t>(end - lines.data()))) return false;
    }
    return true;
}

// Quoted-printable exactly when the part header says so.
bool CMailBodyPart::StreamText(const BodyPieceSink& sink) const {
    if (!SendsQuotedPrintable()) return text.empty() || sink(text.data(), text.size());
    const std::string encoded = EncodeQuotedPrintable(text);
    return encoded.empty() || sink(encoded.data(), encoded.size());
}

bool CMailBodyPart::WriteTo(const BodyPieceSink& sink, const std::string& enclosing,
                            std::string& unreadFile) const {
    const auto write = [&sink](const std::string& piece) {
        return sink(piece.data(), piece.size());
    };
    if (!enclosing.empty() && !write(ComposePartHeader(enclosing))) return false;
    bool refused = false;
    const bool streamed = StreamPartBody([&](const char* piece, std::size_t length) {
        refused = !sink(piece, length);
        return !refused;
    });
    if (!streamed) {
        if (!refused) unreadFile = fileName;
        return false;
    }
    for (const auto& child : children) {
        if (!child->WriteTo(sink, boundary, unreadFile)) return false;
    }
    return children.empty() || write(ClosingDelimiter());
}

std::string CMailBodyPart::ClosingDelimiter() const {
    return "\r\n--" + WithoutLineBreaks(boundary) + "--";
}

// One chunk's lines at a time: the chunk buffers are all the memory a file of
// any size needs.
bool CMailBodyPart::EncodeAttachment(platform::InputFile& file, const BodyPieceSink& sink) const {
    const auto chunkBytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(base64ChunkBytes, file.Size()));
    std::vector<unsigned char> piece(chunkBytes);
    std::vector<char> lines(static_cast<std::size_t>(RenderedBase64Size(chunkBytes)));
    for (std::uint64_t left = file.Size(); left > 0;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, left));
        const char* end = EncodeNextChunk(file, piece.data(), count, lines.data());
        if (!end || !sink(lines.data(), static_cast<std::size_t>(end - lines.data()))) return false;
        left -= count;
    }
    return true;
}

char* CMailBodyPart::EncodeNextChunk(platform::InputFile& file, unsigned char* piece,
                                     std::size_t count, char* out) const {
    if (!file.ReadExactly(piece, count)) return nullptr;
    coder.EncodeBytes(piece, static_cast<std::uint32_t>(count));
    return AppendBase64Lines(coder.EncodedText(), coder.EncodedLength(), out);
}

int CMailBodyPart::RenderPartTrailer(char** buffer, int* length) const {
    return HandOver(ClosingDelimiter(), buffer, length);
}
