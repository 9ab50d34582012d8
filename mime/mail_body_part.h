// One MIME entity of an outgoing message: a text or an attached file, the
// values of its content header lines, and the child parts it owns. WriteTo
// walks the tree depth first: each part's header (every part but the root),
// its content, its children and, when it has children, its closing delimiter.
// The text is held as the reader will see it; SMTP's transparency is the
// data writer's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/base64_codec.h"

namespace platform {
class InputFile;
}

class CMailBodyPart {
  public:
    // Default values; no boundary until the first child comes.
    CMailBodyPart();
    // A deep copy: the children are copied too; the copy keeps the source's
    // boundaries, and gets a coder of its own.
    CMailBodyPart(const CMailBodyPart& source);
    CMailBodyPart& operator=(const CMailBodyPart& source);
    virtual ~CMailBodyPart();

    // Appends a deep copy of `part` as the last child; returns its index. The
    // caller keeps its own part. The first child gives this part a boundary
    // made from a fresh UUID, when it has none yet.
    int AddChild(const CMailBodyPart& part);
    // The first direct child whose content type equals `type` (case-sensitive),
    // or null. The pointer stays valid while the child's holder lives.
    CMailBodyPart* FindChildByType(const std::string& type);
    const CMailBodyPart* FindChildByType(const std::string& type) const;

    std::string GetText() const;
    std::string GetCharset() const;
    std::string GetBoundary() const;

    // Prepares a text for the message: every line end (CR LF, lone CR, lone
    // LF) becomes CR LF. The part becomes "text/plain"; callers that want
    // another type set it afterwards.
    void AssignText(const std::string& text);

    // The three render operations hand over a block allocated with new char[]
    // of *length + 1 characters, ending in a NUL that *length does not count.
    // The caller owns it and releases it with delete[]. The caller sets
    // *buffer to null and *length to 0 before the call; a failing call (result
    // 0) leaves them so.
    //
    // The render operations are the pieces WriteTo writes, one at a time.
    //
    // The delimiter line of the holder's boundary and the content header
    // lines, ending with the blank line. Fails for a part that no holder
    // took in (AddChild).
    int RenderPartHeader(char** buffer, int* length) const;
    // A text part: its text, quoted-printable when SendsQuotedPrintable says.
    // An attachment: the file's bytes in Base64 lines of 76 characters, each
    // ended by CR LF; an empty file gives no block (null, length 0) and
    // succeeds. Fails when the file cannot be opened or read whole, leaving
    // the system's cause in the last-error slot.
    int RenderPartBody(char** buffer, int* length) const;
    // "\r\n--boundary--", the closing delimiter of the children.
    int RenderPartTrailer(char** buffer, int* length) const;

    // Takes one piece of a rendered body and reports whether it went on.
    using BodyPieceSink = std::function<bool(const char* piece, std::size_t length)>;
    // The same bytes as RenderPartBody, handed to `sink` in pieces: a text in
    // one, an attachment a few whole Base64 lines at a time, read and encoded
    // as they go, so that its memory does not grow with the file (and a file
    // of any size goes). An empty text or file hands over nothing. Fails
    // (result 0) when the file cannot be opened or read whole, with the
    // system's cause in the last-error slot, or as soon as `sink` refuses a
    // piece, leaving its cause.
    int StreamPartBody(const BodyPieceSink& sink) const;

    // The part's header under `enclosingBoundary` (none for the root, whose
    // header is the message's), its body, its children depth first and,
    // when it has children, their closing delimiter, each piece handed to
    // `sink` as it is made. Stops at the first piece that cannot be made or
    // that `sink` refuses; an attachment that could not be read whole leaves
    // its file name in `unreadFile`.
    bool WriteTo(const BodyPieceSink& sink, const std::string& enclosingBoundary,
                 std::string& unreadFile) const;
    // The delimiter line of `enclosing` and the content header lines.
    std::string ComposePartHeader(const std::string& enclosing) const;

    // A non-empty file name makes the part an attachment.
    std::string fileName;
    // Bytes held in memory (shared by the part's copies) also make the part
    // an attachment, sent instead of a file's.
    std::shared_ptr<const std::string> heldBytes;
    bool IsAttachment() const { return !fileName.empty() || heldBytes != nullptr; }
    // The charset of fileName's bytes (see platform::InputFile::Open).
    std::string fileNameCharset;
    // Written as the name= and filename= parameters of an attachment.
    std::string attachmentTitle;
    std::string contentType = "text/plain";
    std::string charset = "iso-8859-1";
    // Each of these three writes its header line only when not empty.
    std::string contentBase;
    std::string contentId;
    std::string contentLocation;
    std::string text;
    // Scratch encoder for an attachment's bytes; rendering changes nothing
    // else of the part.
    mutable CBase64Codec coder;
    std::vector<std::unique_ptr<CMailBodyPart>> children;
    // The boundary of the part that holds this one, given by AddChild;
    // empty for the root part of a message.
    std::string enclosingBoundary;
    // Separates this part's children.
    std::string boundary;
    // Non-zero sends the text quoted-printable, zero sends it as it is.
    std::int32_t quotedPrintable = 1;

    // Quoted-printable when the flag asks for it, and also when a line of
    // the text is too long for SMTP (more than 998 octets).
    bool SendsQuotedPrintable() const;

  private:
    void CopyFieldsFrom(const CMailBodyPart& source);
    int RenderAttachmentBody(char** buffer, int* length) const;
    bool StreamText(const BodyPieceSink& sink) const;
    bool EncodeHeldBytes(const BodyPieceSink& sink) const;
    std::string ClosingDelimiter() const;
    bool EncodeAttachment(platform::InputFile& file, const BodyPieceSink& sink) const;
    // Reads the file's next `count` bytes into `piece` and writes their Base64
    // lines at `out`; the end of what it wrote, null when the read failed.
    char* EncodeNextChunk(platform::InputFile& file, unsigned char* piece, std::size_t count,
                          char* out) const;
};
