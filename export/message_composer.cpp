/*
 * Turns the texts of one send into a CMailMessage: recipients, sender, header lines and a tree of
 * body parts. ComposeMessage serves a request. ComposeDraft lays the draft's fields over a copy of
 * the snapshot, lets ComposeMessage build everything but the body, then adds the draft's own body
 * and header lines. The charset label is settled from the texts before any part is made, since the
 * parts carry it. Part trees are built from the leaves up as values, and the finished tree goes
 * into the message's root last. Attachments are only named here, not opened.
 */
#include "export/message_composer.h"

#include <algorithm>

#include "mime/charset_label.h"
#include "mime/content_types.h"
#include "mime/mail_address.h"
#include "platform/server_names.h"

namespace {

// Serves a request that is not rich: only its text is used, and the settings' two switches decide
// its form. StoreMailSettings sets both to 0, so after an init call the text goes out through
// SetPlainBody. An empty text adds no body.
void AddPlainBody(CMailMessage& message, const MailSettings& settings, const SendRequest& request) {
    message.EnableMime(settings.mimeSwitch);
    if (request.text.empty()) return;
    if (settings.htmlSwitch != 0) {
        message.SetHtmlBody(request.text, "");
    } else {
        message.SetPlainBody(request.text);
    }
}

// Leaves quotedPrintable at the part's own default, where ContainerPart clears it.
CMailBodyPart TextPart(const std::string& text, const char* contentType,
                       const std::string& charset) {
    CMailBodyPart part;
    part.AssignText(text);
    part.contentType = contentType;
    part.charset = charset;
    return part;
}

// A part that holds others: it has no transfer encoding of its own.
CMailBodyPart ContainerPart(const char* contentType, const std::string& charset) {
    CMailBodyPart part;
    part.contentType = contentType;
    part.charset = charset;
    part.quotedPrintable = 0;
    return part;
}

// Both separators count, so "docs\old/a.txt" gives "a.txt"; a path without either is returned
// whole.
std::string FileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == path.npos ? path : path.substr(slash + 1);
}

// The path's bytes are in the message's charset, and so is the file name
// shown: the name is labelled with it (iso-8859-1 would show a GB2312 or
// UTF-8 name garbled), and the type follows the name's extension.
CMailBodyPart AttachmentPart(const std::string& path, const std::string& charset) {
    CMailBodyPart part;
    part.fileName = path;
    part.fileNameCharset = charset;
    part.attachmentTitle = FileName(path);
    // The type is looked up from the title, so the title has to be set first.
    part.contentType = std::string(ContentTypeOfFileName(part.attachmentTitle));
    part.charset = charset;
    return part;
}

// The root becomes the container of `type` holding `children`.
void MakeRootContainer(CMailMessage& message, const char* type,
                       const std::vector<CMailBodyPart>& children) {
    // Children are added to those the root already has, so a message may pass through here only
    // once. ComposeDraft keeps to that by handing ComposeMessage no body texts.
    message.rootPart.AssignText(multipartNotice);
    message.rootPart.contentType = type;
    for (const CMailBodyPart& child : children) message.rootPart.AddChild(child);
}

// Picks the smallest tree for what the request holds. Text and HTML give alternative(text, html);
// text and one file give mixed(text, file); both and a file give mixed(alternative(text, html),
// file). Files alone still get an empty text/plain part in front, because htmlOnly is false then.
// With nothing at all the body stays untouched, which ComposeDraft relies on.
void AddRichBody(CMailMessage& message, const SendRequest& request, const std::string& charset) {
    const bool hasHtml = !request.html.empty();
    if (!hasHtml && request.attachments.empty()) {
        if (!request.text.empty()) message.SetPlainBody(request.text);
        return;
    }
    // An HTML-only message has no empty text part beside its HTML.
    const bool htmlOnly = hasHtml && request.text.empty();
    if (htmlOnly && request.attachments.empty()) {
        message.SetPlainBody(request.html);
        // The HTML goes in as the root's text, and the type set after it is what labels it as
        // HTML.
        message.rootPart.contentType = "text/html";
        return;
    }
    std::vector<CMailBodyPart> bodyParts;
    // Text comes before HTML because multipart/alternative lists its versions from the plainest to
    // the richest, and a mail reader shows the last one it can.
    if (!htmlOnly) bodyParts.push_back(TextPart(request.text, "text/plain", charset));
    if (hasHtml) bodyParts.push_back(TextPart(request.html, "text/html", charset));
    if (request.attachments.empty()) {
        MakeRootContainer(message, "multipart/alternative", bodyParts);
        return;
    }
    std::vector<CMailBodyPart> mixed;
    // There is at least one body part here: the text unless the message is HTML only, and then the
    // HTML. A single one goes into the mixed container directly.
    if (bodyParts.size() > 1) {
        CMailBodyPart alternative = ContainerPart("multipart/alternative", charset);
        for (const CMailBodyPart& part : bodyParts) alternative.AddChild(part);
        mixed.push_back(alternative);
    } else {
        mixed.push_back(bodyParts.front());
    }
    for (const std::string& path : request.attachments) {
        mixed.push_back(AttachmentPart(path, charset));
    }
    MakeRootContainer(message, "multipart/mixed", mixed);
}

// An option that is unset, or that parses to no address, falls back to the sender. Of a list only
// the first address is used.
CMailAddress ReplyToAddress(const SendOptions& options, const CMailAddress& sender) {
    if (!options.replyTo) return sender;
    const CMailAddressArray parsed = ParseAddressList(*options.replyTo);
    return parsed.empty() ? sender : parsed.front();
}

}  // namespace

// Empty only while neither the option nor an init call has supplied a name; StoreMailSettings
// fills in "gb2312".
std::string ChosenCharset(const SendSnapshot& snapshot) {
    return snapshot.options.charset.value_or(snapshot.settings.charsetName);
}

// The field's presence decides, not its content. ComposeDraft reaches the same choice by writing
// the field into its copy of the options.
std::string DraftCharset(const SendSnapshot& snapshot, const MessageDraft& draft) {
    return draft.fields.count("charset") ? draft.Field("charset") : ChosenCharset(snapshot);
}

// GB2312 labels only the texts that are GB2312: Windows code page 936 text
// is GBK, and GB18030 has four-byte characters.
std::string LabelFor(const SendSnapshot& snapshot, const SendRequest& request) {
    // File names count too, since they are shown under the same label. They are joined without a
    // separator because the string is only examined and never shown.
    std::string names;
    for (const std::string& path : request.attachments) names += FileName(path);
    return FittingChineseLabel(ChosenCharset(snapshot),
                               {request.subject, request.text, request.html, request.to,
                                request.cc, request.bcc, snapshot.options.fromName,
                                snapshot.options.mailer, names});
}

std::string MessageIdFallback(const SendOptions& options) {
    if (!options.heloName.empty()) return options.heloName;
    return platform::MachineDomainName();
}

std::unique_ptr<CMailMessage> ComposeMessage(const SendSnapshot& snapshot,
                                             const SendRequest& request) {
    const SendOptions& options = snapshot.options;
    const std::string charset = LabelFor(snapshot, request);
    auto message = std::make_unique<CMailMessage>();
    message->SetCharset(charset);
    message->AddRecipientList(request.to, Recipient_To);
    message->AddRecipientList(request.cc, Recipient_Cc);
    message->AddRecipientList(request.bcc, Recipient_Bcc);
    // An empty subject leaves the message's subject as it was constructed.
    if (!request.subject.empty()) message->subject = request.subject;
    if (request.rich) {
        AddRichBody(*message, request, charset);
    } else {
        AddPlainBody(*message, snapshot.settings, request);
    }
    const std::string senderAddress = snapshot.settings.senderAddress;
    // The form with a name is used only when there are both a name and an address.
    const CMailAddress sender = senderAddress.empty() || options.fromName.empty()
                                    ? CMailAddress(senderAddress)
                                    : CMailAddress(options.fromName, senderAddress);
    message->from = sender;
    message->replyTo = ReplyToAddress(options, sender);
    message->xMailer = options.mailer;
    message->messageIdDomain = MessageIdFallback(options);
    return message;
}

namespace {

CMailBodyPart DraftAttachmentPart(const DraftAttachment& attachment, const std::string& charset) {
    CMailBodyPart part;
    part.fileName = attachment.path;
    part.fileNameCharset = charset;
    // The bytes sit behind a shared pointer, so taking them over copies no content, however large
    // the attachment.
    part.heldBytes = attachment.bytes;
    part.attachmentTitle = attachment.name;
    part.contentType = attachment.contentType;
    // The header form has angle brackets and the HTML's reference has none: the content id "logo"
    // becomes "<logo>" here and is referred to as "cid:logo". AttachToDraft refuses ids that bring
    // their own brackets.
    part.contentId = attachment.contentId.empty() ? "" : "<" + attachment.contentId + ">";
    part.charset = charset;
    return part;
}

// `parts` in a container of `type`, or the one part alone.
CMailBodyPart Grouped(const char* type, const std::vector<CMailBodyPart>& parts,
                      const std::string& charset) {
    // Expects at least one part, which each caller makes sure of; an empty list would give a
    // container without children.
    if (parts.size() == 1) return parts.front();
    CMailBodyPart container = ContainerPart(type, charset);
    for (const CMailBodyPart& part : parts) container.AddChild(part);
    return container;
}

// Builds from the inside out, and Grouped drops each level that has one member. Text, HTML, an
// inline logo and a PDF give mixed(alternative(text, related(html, logo)), pdf). With HTML alone
// all three levels collapse, and the body is the HTML part itself.
void AddDraftBody(CMailMessage& message, const MessageDraft& draft, const std::string& charset) {
    const std::string text = draft.Field("text"), html = draft.Field("html");
    std::vector<CMailBodyPart> related, attachments;
    // The HTML goes in first because multipart/related takes its first part as the root that the
    // others belong to.
    if (!html.empty()) related.push_back(TextPart(html, "text/html", charset));
    for (const DraftAttachment& attachment : draft.attachments) {
        // Without HTML nothing can refer to a content id, so such a part becomes an ordinary
        // attachment.
        const bool inlined = !attachment.contentId.empty() && !html.empty();
        (inlined ? related : attachments).push_back(DraftAttachmentPart(attachment, charset));
    }
    std::vector<CMailBodyPart> alternative;
    // Without HTML a text part is added even when the text is empty, so the list is never empty
    // and a message of attachments alone still has a body.
    if (!text.empty() || related.empty()) alternative.push_back(TextPart(text, "text/plain", charset));
    if (!related.empty()) alternative.push_back(Grouped("multipart/related", related, charset));
    std::vector<CMailBodyPart> mixed{Grouped("multipart/alternative", alternative, charset)};
    mixed.insert(mixed.end(), attachments.begin(), attachments.end());
    const CMailBodyPart body = Grouped("multipart/mixed", mixed, charset);
    if (body.children.empty() && !body.IsAttachment()) {
        message.SetPlainBody(body.text);
        message.rootPart.contentType = body.contentType;
        return;
    }
    // The root takes over the outermost container's type and children; that container's own node
    // is not used.
    std::vector<CMailBodyPart> children;
    for (const auto& child : body.children) children.push_back(*child);
    MakeRootContainer(message, body.contentType.c_str(), children);
}

void AddDraftHeaderLines(CMailMessage& message, const MessageDraft& draft) {
    const std::string priority = draft.Field("priority");
    if (!priority.empty()) {
        const bool high = priority == "high", low = priority == "low";
        // SetDraftField accepts only high, normal and low, so the last case is normal. "high"
        // gives "X-Priority: 1 (Highest)" and "Importance: high".
        message.AddExtraHeader(std::string("X-Priority: ") +
                               (high ? "1 (Highest)" : low ? "5 (Lowest)" : "3 (Normal)"));
        message.AddExtraHeader("Importance: " + priority);
    }
    const std::string receipt = draft.Field("read_receipt_to");
    if (!receipt.empty()) {
        const CMailAddressArray parsed = ParseAddressList(receipt);
        if (!parsed.empty()) {
            message.AddExtraHeader("Disposition-Notification-To: <" + parsed.front().emailAddress +
                                   ">");
        }
    }
    const std::string unsubscribe = draft.Field("list_unsubscribe");
    if (!unsubscribe.empty()) {
        // A value that opens with a bracket is passed on as it is, so a host can give a list of
        // bracketed addresses. Only the first of them decides about the one-click line below.
        const bool bracketed = unsubscribe.starts_with("<");
        message.AddExtraHeader("List-Unsubscribe: " +
                               (bracketed ? unsubscribe : "<" + unsubscribe + ">"));
        // RFC 8058's one-click unsubscription needs an HTTPS address.
        const std::string address = bracketed ? unsubscribe.substr(1) : unsubscribe;
        if (address.starts_with("https://")) {
            message.AddExtraHeader("List-Unsubscribe-Post: List-Unsubscribe=One-Click");
        }
    }
    const std::string inReplyTo = draft.Field("in_reply_to");
    // The brackets are added here because IsMessageId refuses them in the field, while references
    // arrives with its own.
    if (!inReplyTo.empty()) message.AddExtraHeader("In-Reply-To: <" + inReplyTo + ">");
    const std::string references = draft.Field("references");
    if (!references.empty()) message.AddExtraHeader("References: " + references);
    for (const auto& [name, value] : draft.headers) message.AddExtraHeader(name + ": " + value);
}

}  // namespace

std::unique_ptr<CMailMessage> ComposeDraft(const SendSnapshot& snapshot,
                                           const MessageDraft& draft) {
    // A copy, so the draft's fields win for this message without touching the caller's snapshot.
    // Presence counts: a from_name set to an empty text still replaces the option's name.
    SendSnapshot effective = snapshot;
    if (draft.fields.count("charset")) effective.options.charset = draft.Field("charset");
    if (draft.fields.count("from_name")) effective.options.fromName = draft.Field("from_name");
    if (draft.fields.count("reply_to")) effective.options.replyTo = draft.Field("reply_to");
    SendRequest request;
    request.to = draft.Field("to");
    request.cc = draft.Field("cc");
    request.bcc = draft.Field("bcc");
    request.subject = draft.Field("subject");
    request.text = draft.Field("text");
    request.html = draft.Field("html");
    std::string names;
    for (const DraftAttachment& attachment : draft.attachments) names += attachment.name;
    // The joined names stand in as a single path only for LabelFor. ComposeMessage would attach
    // them as a file, so they are cleared before it runs.
    request.attachments = {names};
    const std::string charset = LabelFor(effective, request);
    // The envelope, sender and header lines as a rich request has them; the
    // body is the draft's own.
    request.attachments.clear();
    request.text.clear();
    request.html.clear();
    request.rich = true;
    auto message = ComposeMessage(effective, request);
    // ComposeMessage chose its label without the body texts and attachment names. With an ASCII
    // subject and a GBK-only character in the text it may settle on gb2312 where the full check
    // gave gbk, so the label from the full check is put back.
    message->SetCharset(charset);
    AddDraftBody(*message, draft, charset);
    const std::string from = draft.Field("from");
    if (!from.empty()) {
        const CMailAddressArray parsed = ParseAddressList(from);
        CMailAddress sender = parsed.front();
        if (sender.friendlyName.empty() && !effective.options.fromName.empty()) {
            sender.friendlyName = effective.options.fromName;
        }
        // Compared before the sender is replaced: a reply-to that only repeated the old sender has
        // to move to the new one, while a different address stays.
        const bool replyToSender = message->replyTo.emailAddress == message->from.emailAddress;
        message->from = sender;
        if (replyToSender) message->replyTo = sender;
    }
    AddDraftHeaderLines(*message, draft);
    return message;
}
