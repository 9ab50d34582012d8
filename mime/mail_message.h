// One outgoing message: sender, subject, recipients, the root body part that
// holds the body text or the tree of MIME parts, and the header composer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mime/mail_address.h"
#include "mime/mail_body_part.h"

// Selects a recipient list; any other value selects none.
enum RecipientKind : std::int32_t {
    Recipient_To = 0,
    Recipient_Cc = 1,
    Recipient_Bcc = 2,
};

// The text of the root part whenever it becomes a multipart container.
inline constexpr const char* multipartNotice = "This is a multi-part message in MIME format";

class CMailMessage {
  public:
    CMailMessage() = default;
    CMailMessage(const CMailMessage&) = delete;
    CMailMessage& operator=(const CMailMessage&) = delete;
    virtual ~CMailMessage();

    // Appends a copy of `address` to the list `kind` selects and returns its
    // index there; -1 (and nothing added) for an unknown kind.
    std::int32_t AppendRecipient(const CMailAddress& address, std::int32_t kind);
    // Appends every address that ParseAddressList finds in `text`; a malformed
    // text adds nothing and keeps the parser's last-error. Always returns 1.
    std::int32_t AddRecipientList(const std::string& text, std::int32_t kind);

    // MIME mode off: the root part's text. On: the text of the first
    // "text/plain" child, made (with the root's charset) when there is none.
    void SetPlainBody(const std::string& text);
    // The text of the first "text/html" child, made when there is none; a new
    // child gets `contentBase`, an existing one keeps its own.
    void SetHtmlBody(const std::string& text, const std::string& contentBase);
    // A change of mode drops every child of the root part. Switching on makes
    // the root an empty "multipart/mixed" container and moves a non-empty
    // root text into a "text/plain" child.
    void EnableMime(std::int32_t flag);
    // Labels the root part, every part the body operations make afterwards,
    // and the encoded header words.
    void SetCharset(const std::string& charset);
    std::string GetRootText() const;

    // The whole header, ending with the empty line. No header value can start
    // a line of its own: line breaks inside values become single spaces.
    // Lines are folded (header_field.h): texts with bytes of 128 or more and
    // display names that need it become encoded words in the root part's
    // charset. Every call names a fresh Message-ID. A message with neither To
    // nor Cc addresses but Bcc ones says "To: undisclosed-recipients:;".
    virtual std::string ComposeHeader() const;
    // The body that follows the header's empty line when the message does not
    // go out as MIME parts: the root text quoted-printable, as the header
    // declares.
    std::string EncodePlainBody() const;
    // Whether the body is the tree of MIME parts rather than the root text.
    bool GoesOutAsParts() const;
    // The whole message text, the header and the body, handed to `sink` a
    // piece at a time: an attachment a few Base64 lines at a time, so that a
    // file of any size costs no more memory. False at the first piece that
    // cannot be made (an attachment not read whole names its file in
    // `unreadFile`) or that `sink` refuses.
    bool WriteTo(const CMailBodyPart::BodyPieceSink& sink, std::string& unreadFile) const;
    // Adds a header line, given without its line end, after the others.
    void AddExtraHeader(const std::string& line);

    CMailAddress from;
    std::string subject;
    // No X-Mailer line while it is empty.
    std::string xMailer = "Marvolin v2.17";
    // No Reply-To line while its address is empty.
    CMailAddress replyTo;
    CMailBodyPart rootPart;
    std::vector<std::unique_ptr<CMailAddress>> toRecipients;
    std::vector<std::unique_ptr<CMailAddress>> ccRecipients;
    std::vector<std::unique_ptr<CMailAddress>> bccRecipients;
    std::vector<std::string> extraHeaders;
    std::int32_t mimeEnabled = 0;
    // The Message-ID's right-hand side when the sender's address has no
    // usable domain ("localhost" when this has none either).
    std::string messageIdDomain;
    // A Message-ID kept for every header (without angle brackets); empty:
    // a fresh one each time.
    std::string messageId;

    // A Date text kept for every header; empty: the time of each header.
    std::string dateText;

    // A fresh Message-ID, without angle brackets.
    std::string NewMessageId() const;

  private:
    std::vector<std::unique_ptr<CMailAddress>>* ListOfKind(std::int32_t kind);
    void BecomeContainer(const char* multipartType);
    CMailBodyPart NewChildPart() const;
    std::string ComposeAddressField(const char* name,
                                    const std::vector<const CMailAddress*>& addresses) const;
    std::string ComposeMessageId() const;
    std::string ComposeContentLines() const;
};
