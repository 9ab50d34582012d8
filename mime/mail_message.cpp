#include "mime/mail_message.h"

#include <algorithm>

#include "mime/header_date.h"
#include "mime/text_transform.h"

namespace {

bool HoldsEightBitByte(const std::string& value) {
    return std::any_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

}  // namespace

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
    // The root text was prepared when it was assigned; preparing it again
    // would double its leading dots a second time.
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

std::string CMailMessage::EncodeHeaderWord(const std::string& value) const {
    if (!HoldsEightBitByte(value)) return value;
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string word = "=?" + WithoutLineBreaks(rootPart.charset) + "?q?";
    word.reserve(word.size() + value.size() * 3 + 2);
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            word.push_back('_');
        } else if (byte >= 128 || byte == '=' || byte == '?' || byte == '_') {
            word.push_back('=');
            word.push_back(hexDigits[byte >> 4]);
            word.push_back(hexDigits[byte & 0x0F]);
        } else {
            word.push_back(c);
        }
    }
    word += "?=";
    return word;
}

// Only the friendly name is ever an encoded word: RFC 2047 allows none around
// an address, its angle brackets or the commas between addresses.
std::string CMailMessage::FormatAddressForHeader(const CMailAddress& address) const {
    const std::string name = WithoutLineBreaks(address.friendlyName);
    const std::string email = WithoutLineBreaks(address.emailAddress);
    if (name.empty()) return email;
    return EncodeHeaderWord(name) + " <" + email + ">";
}

std::string CMailMessage::FormatAddressListForHeader(
    const std::vector<std::unique_ptr<CMailAddress>>& list) const {
    std::string joined;
    for (const auto& address : list) {
        if (&address != &list.front()) joined += ",";
        joined += FormatAddressForHeader(*address);
    }
    return joined;
}

bool CMailMessage::GoesOutAsParts() const {
    return mimeEnabled != 0 || !rootPart.children.empty();
}

std::string CMailMessage::ComposeContentLines() const {
    const std::string contentType = WithoutLineBreaks(rootPart.contentType);
    if (GoesOutAsParts()) {
        if (rootPart.children.empty()) {
            return "MIME-Version: 1.0\r\nContent-Type: " + contentType + "\r\n";
        }
        return "MIME-Version: 1.0\r\nContent-Type: " + contentType + "; boundary=\"" +
               WithoutLineBreaks(rootPart.GetBoundary()) + "\"\r\n";
    }
    // An 8-bit plain body needs its charset named to be readable.
    if (HoldsEightBitByte(rootPart.text) && !rootPart.charset.empty()) {
        return "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=" +
               WithoutLineBreaks(rootPart.charset) + "\r\n";
    }
    return {};
}

std::string CMailMessage::ComposeHeader() const {
    std::string header = "From: " + FormatAddressForHeader(from) + "\r\n";
    header += "To: " + FormatAddressListForHeader(toRecipients) + "\r\n";
    const std::string cc = FormatAddressListForHeader(ccRecipients);
    if (!cc.empty()) header += "Cc: " + cc + "\r\n";
    header += "Subject: " + EncodeHeaderWord(WithoutLineBreaks(subject)) + "\r\n";
    header += "Date: " + EncodeHeaderWord(WithoutLineBreaks(ComposeDateText())) + "\r\n";
    if (!xMailer.empty()) {
        header += "X-Mailer: " + EncodeHeaderWord(WithoutLineBreaks(xMailer)) + "\r\n";
    }
    header += ComposeContentLines();
    header += "Content-Transfer-Encoding: quoted-printable\r\n";
    if (!replyTo.emailAddress.empty()) {
        header += "Reply-To: " + WithoutLineBreaks(replyTo.FormatDisplay()) + "\r\n";
    }
    for (const auto& line : extraHeaders) header += WithoutLineBreaks(line) + "\r\n";
    header += "\r\n";
    return header;
}

std::string CMailMessage::EncodePlainBody() const {
    return EncodeQuotedPrintable(rootPart.text);
}
