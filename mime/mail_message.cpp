#include "mime/mail_message.h"

#include <algorithm>
#include <cctype>

#include "mime/header_date.h"
#include "mime/header_field.h"
#include "mime/text_transform.h"
#include "platform/platform.h"

CMailMessage::~CMailMessage() = default;

std::vector<std::unique_ptr<CMailAddress>>* CMailMessage::ListOfKind(std::int32_t kind) {
    switch (kind) {
        case Recipient_To:
            return &toRecipients;
        case Recipient_Cc:
            return &ccRecipients;
        case Recipient_Bcc:
            return &bccRecipients;
        default:
            return nullptr;
    }
}

std::int32_t CMailMessage::AppendRecipient(const CMailAddress& address, std::int32_t kind) {
    auto* list = ListOfKind(kind);
    if (list == nullptr) return -1;
    list->push_back(std::make_unique<CMailAddress>(address));
    return static_cast<std::int32_t>(list->size() - 1);
}

std::int32_t CMailMessage::AddRecipientList(const std::string& text, std::int32_t kind) {
    for (const auto& address : ParseAddressList(text)) AppendRecipient(address, kind);
    return 1;
}

void CMailMessage::BecomeContainer(const char* multipartType) {
    rootPart.AssignText(multipartNotice);
    rootPart.contentType = multipartType;
}

CMailBodyPart CMailMessage::NewChildPart() const {
    CMailBodyPart part;
    part.charset = rootPart.charset;
    return part;
}

void CMailMessage::SetPlainBody(const std::string& text) {
    if (mimeEnabled == 0) {
        rootPart.AssignText(text);
        return;
    }
    if (auto* plain = rootPart.FindChildByType("text/plain")) {
        plain->AssignText(text);
        return;
    }
    BecomeContainer("multipart/mixed");
    CMailBodyPart plain = NewChildPart();
    plain.AssignText(text);
    rootPart.AddChild(plain);
}

void CMailMessage::SetHtmlBody(const std::string& text, const std::string& contentBase) {
    if (auto* html = rootPart.FindChildByType("text/html")) {
        html->AssignText(text);
        html->contentType = "text/html";
        return;
    }
    BecomeContainer("multipart/related");
    CMailBodyPart html = NewChildPart();
    html.AssignText(text);
    html.contentType = "text/html";
    html.contentBase = contentBase;
    rootPart.AddChild(html);
}

void CMailMessage::EnableMime(std::int32_t flag) {
    if (flag == mimeEnabled) return;
    mimeEnabled = flag;
    rootPart.children.clear();
    if (flag == 0) return;
    const std::string prepared = GetRootText();
    BecomeContainer("multipart/mixed");
    if (prepared.empty()) return;
    CMailBodyPart plain = NewChildPart();
    plain.text = prepared;
    plain.contentType = "text/plain";
    rootPart.AddChild(plain);
}

void CMailMessage::SetCharset(const std::string& charset) {
    rootPart.charset = charset;
}

std::string CMailMessage::GetRootText() const {
    return rootPart.GetText();
}

void CMailMessage::AddExtraHeader(const std::string& line) {
    extraHeaders.push_back(line);
}

namespace {

// The addresses of a list that have any text; an empty one adds nothing.
std::vector<const CMailAddress*> ShownAddresses(
    const std::vector<std::unique_ptr<CMailAddress>>& list) {
    std::vector<const CMailAddress*> shown;
    for (const auto& address : list) {
        if (!address->emailAddress.empty() || !address->friendlyName.empty()) {
            shown.push_back(address.get());
        }
    }
    return shown;
}

bool IsUsableDomain(const std::string& domain) {
    return !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

// The domain of a Message-ID: the sender's, else the fallback, when made
// only of the characters a dot-atom may hold.
std::string MessageIdDomain(const std::string& sender, const std::string& fallback) {
    const auto at = sender.rfind('@');
    const std::string domain = at == std::string::npos ? "" : sender.substr(at + 1);
    if (IsUsableDomain(domain)) return domain;
    return IsUsableDomain(fallback) ? fallback : "localhost";
}

// Only the friendly name is ever an encoded word: RFC 2047 allows none around
// an address, its angle brackets or the commas between addresses.
void AppendAddress(FoldedField& field, std::string_view separator, const CMailAddress& address,
                   std::string_view comma, std::string_view charset) {
    const std::string displayName = WithoutLineBreaks(address.friendlyName);
    const std::string email = WithAsciiDomain(WithoutLineBreaks(address.emailAddress));
    if (displayName.empty()) {
        field.Append(separator, email + std::string(comma));
        return;
    }
    AppendDisplayName(field, separator, displayName, charset);
    field.Append(" ", "<" + email + ">" + std::string(comma));
}

// The length of an address written on a line of its own, or npos when it
// does not fit on one.
std::size_t OneLineLength(const CMailAddress& address, std::string_view comma,
                          std::string_view charset) {
    FoldedField alone("");
    AppendAddress(alone, " ", address, comma, charset);
    const std::string text = alone.Finish();
    return text.find("\r\n") + 2 == text.size() ? text.size() - 2 : std::string::npos;
}

}  // namespace

// Addresses fold between one another: one that fits on a line is never
// broken.
std::string CMailMessage::ComposeAddressField(
    const char* name, const std::vector<const CMailAddress*>& addresses) const {
    const std::string charset = WithoutLineBreaks(rootPart.charset);
    FoldedField field(std::string(name) + ":");
    if (addresses.empty()) field.Append(" ", "");
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string_view comma = i + 1 == addresses.size() ? "" : ",";
        const std::size_t length = OneLineLength(*addresses[i], comma, charset);
        if (length != std::string::npos) field.FoldUnlessRoomFor(length);
        AppendAddress(field, i == 0 ? " " : "", *addresses[i], comma, charset);
    }
    return field.Finish();
}

std::string CMailMessage::NewMessageId() const {
    unsigned char random[16] = {};
    platform::RandomBytes(random, sizeof random);
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char byte : random) {
        id.push_back(hexDigits[byte >> 4]);
        id.push_back(hexDigits[byte & 0x0F]);
    }
    return id + "@" + MessageIdDomain(from.emailAddress, messageIdDomain);
}

std::string CMailMessage::ComposeMessageId() const {
    const std::string id = messageId.empty() ? NewMessageId() : WithoutLineBreaks(messageId);
    return "Message-ID: <" + id + ">\r\n";
}

// Every message is MIME: a reader that sees no MIME-Version would show the
// quoted-printable escapes. A body without parts is text in its charset,
// also when MIME mode left the root part a container without children.
std::string CMailMessage::ComposeContentLines() const {
    std::string lines = "MIME-Version: 1.0\r\n";
    if (!rootPart.children.empty()) {
        FoldedField field("Content-Type:");
        field.Append(" ", WithoutLineBreaks(rootPart.contentType) + ";");
        field.Append(" ", "boundary=\"" + WithoutLineBreaks(rootPart.GetBoundary()) + "\"");
        return lines + field.Finish();
    }
    const bool container = rootPart.contentType.starts_with("multipart/");
    FoldedField field("Content-Type:");
    const std::string type = container ? "text/plain" : WithoutLineBreaks(rootPart.contentType);
    if (rootPart.charset.empty()) {
        field.Append(" ", type);
    } else {
        field.Append(" ", type + ";");
        field.Append(" ", "charset=" + WithoutLineBreaks(rootPart.charset));
    }
    return lines + field.Finish();
}

std::string CMailMessage::ComposeHeader() const {
    const std::string charset = WithoutLineBreaks(rootPart.charset);
    std::string header = ComposeAddressField("From", {&from});
    const auto to = ShownAddresses(toRecipients);
    const auto cc = ShownAddresses(ccRecipients);
    // RFC 5322 3.6.3: a message whose every recipient is hidden names an
    // empty group instead of an empty (malformed) address list.
    const bool onlyHidden = to.empty() && cc.empty() && !bccRecipients.empty();
    header += onlyHidden ? "To: undisclosed-recipients:;\r\n" : ComposeAddressField("To", to);
    if (!cc.empty()) header += ComposeAddressField("Cc", cc);
    header += FoldUnstructured("Subject", WithoutLineBreaks(subject), charset);
    header += FoldUnstructured("Date", dateText.empty() ? ComposeDateText() : dateText, charset);
    header += ComposeMessageId();
    if (!xMailer.empty()) {
        header += FoldUnstructured("X-Mailer", WithoutLineBreaks(xMailer), charset);
    }
    header += ComposeContentLines();
    // A multipart body is not encoded: its parts are, each on its own.
    if (rootPart.children.empty()) header += "Content-Transfer-Encoding: quoted-printable\r\n";
    if (!replyTo.emailAddress.empty()) header += ComposeAddressField("Reply-To", {&replyTo});
    for (const auto& line : extraHeaders) header += FoldAtWhiteSpace(WithoutLineBreaks(line));
    header += "\r\n";
    return header;
}

std::string CMailMessage::EncodePlainBody() const {
    return EncodeQuotedPrintable(rootPart.text);
}

bool CMailMessage::GoesOutAsParts() const {
    return !rootPart.children.empty() || mimeEnabled != 0;
}

bool CMailMessage::WriteTo(const CMailBodyPart::BodyPieceSink& sink,
                           std::string& unreadFile) const {
    const std::string header = ComposeHeader();
    if (!sink(header.data(), header.size())) return false;
    if (GoesOutAsParts()) return rootPart.WriteTo(sink, "", unreadFile);
    const std::string body = EncodePlainBody();
    return sink(body.data(), body.size());
}
