// One MIME entity of an outgoing message: a text or an attached file, the
// values of its content header lines, and the child parts it owns. The mail
// transaction walks the tree depth first and asks each part for its header
// (every part but the root), its content, and, when it has children, its
// closing delimiter.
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
    // A deep copy: the children are copied too and re-pointed at their new
    // holder; the copy keeps the source's boundary and parent, and gets a
    // coder of its own.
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

    // Prepares a text for the wire: every line end (CR LF, lone CR, lone LF)
    // becomes CR LF and a dot that begins a line is doubled. The part becomes
    // "text/plain"; callers that want another type set it afterwards.
    void AssignText(const std::string& text);

    // The three render operations hand over a block allocated with new char[]
    // of *length + 1 characters, ending in a NUL that *length does not count.
    // The caller owns it and releases it with delete[]. The caller sets
    // *buffer to null and *length to 0 before the call; a failing call (result
    // 0) leaves them so.
    //
    // The delimiter line of the parent's boundary and the content header
    // lines, ending with the blank line. Fails for a part without a parent.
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

    // A non-empty file name makes the part an attachment.
    std::string fileName;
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
    // Not owning; null for the root part of a message.
    CMailBodyPart* parent = nullptr;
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
    bool EncodeAttachment(platform::InputFile& file, const BodyPieceSink& sink) const;
    // Reads the file's next `count` bytes into `piece` and writes their Base64
    // lines at `out`; the end of what it wrote, null when the read failed.
    char* EncodeNextChunk(platform::InputFile& file, unsigned char* piece, std::size_t count,
                          char* out) const;
};
