/*
 * Carries out the message interface's calls on a draft: setting fields, adding headers and
 * attachments, then sending, queueing or saving, and reading the result. The setters check a
 * value, store it and drop the composed message; the next output call composes it again and keeps
 * it. A draft with the raw field skips composing, except for its envelope, and its own text is
 * used with normalised line ends. A send writes the text twice, first to count its bytes and then
 * to the server through the progress callback. Failures leave a host error and give -1.
 */
#include "export/message_interface.h"

#include "export/outbox_rendering.h"
#include "export/outbox_service.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

#include "export/failure_sentence.h"
#include "export/host_error.h"
#include "export/mail_message_source.h"
#include "export/message_composer.h"
#include "export/send_operation.h"
#include "export/send_result.h"
#include "mime/content_types.h"
#include "mime/header_date.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "smtp/message_source.h"

namespace {

int Refuse(const std::string& sentence) {
    SetHostError(HOST_ERROR_INVALID_PARAMETER, sentence);
    return -1;
}

int Done() {
    ClearHostError();
    return 0;
}

bool IsPriority(std::string_view value) {
    return value == "high" || value == "normal" || value == "low";
}

// A Message-ID's id-left "@" id-right, without its angle brackets.
bool IsMessageId(std::string_view value) {
    // Something must stand on both sides of the "@": "a@b" passes, "@b" and "a@" do not. Blanks,
    // control bytes, angle brackets and non-ASCII bytes are refused anywhere in the value.
    const auto at = value.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < value.size() &&
           std::all_of(value.begin(), value.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte > ' ' && byte < 127 && c != '<' && c != '>';
           });
}

bool AnyText(std::string_view) {
    return true;
}

// For values that end up in header lines, where a line break would end the line and begin another.
bool OneLine(std::string_view value) {
    return !HoldsLineBreak(value);
}

// One settable field: its name, the test for its values, and the words that complete the refusal
// "message field ...: expected ...".
struct FieldRule {
    std::string_view name;
    bool (*accepts)(std::string_view);
    const char* expected;
};

// The size has to equal the number of rows. A spare row would have an empty name and a null test,
// and a host asking for the field "" would find it.
constexpr std::array<FieldRule, 17> fieldRules = {{
    {"to", OneLine, "addresses separated by \",\" or \";\""},
    {"cc", OneLine, "addresses separated by \",\" or \";\""},
    {"bcc", OneLine, "addresses separated by \",\" or \";\""},
    {"from", IsOneAddress, "one address"},
    {"from_name", OneLine, "a text without line breaks"},
    {"reply_to", IsOneAddress, "one address, bare or as \"Name <address>\""},
    {"subject", OneLine, "a text without line breaks"},
    {"text", AnyText, "any text"},
    {"html", AnyText, "any text"},
    {"charset", IsCharsetName, "gb2312, utf-8 or another IANA charset name"},
    {"priority", IsPriority, "high, normal or low"},
    {"read_receipt_to", IsOneAddress, "one address"},
    {"list_unsubscribe", OneLine, "a URL without line breaks"},
    {"in_reply_to", IsMessageId, "a Message-ID without angle brackets"},
    {"references", OneLine, "Message-IDs in angle brackets, without line breaks"},
    {"message_id", IsMessageId, "a Message-ID without angle brackets"},
    {"raw", AnyText, "a whole message: its header, an empty line, its body"},
}};

// The fields a ready message still takes: they make its envelope only.
bool IsEnvelopeField(std::string_view field) {
    return field == "to" || field == "cc" || field == "bcc" || field == "from" || field == "raw";
}

// Any change composes the message anew at its next send or save.
void Changed(MessageDraft& draft) {
    // The Message-ID and Date live in the draft itself, so the message composed next still carries
    // the same ones.
    draft.composed.reset();
}

std::string LowerAscii(std::string_view text) {
    // Works byte for byte, so the length stays the same and a position found in the result holds
    // in the original; RawMessageId depends on that.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The header lines the composer writes itself.
bool ComposerOwns(std::string_view name) {
    // Header names ignore case, so "SUBJECT" is caught as well. Accepting one of these would give
    // the message the same header twice.
    const std::string lower = LowerAscii(name);
    static constexpr std::array<std::string_view, 10> owned = {
        "from", "to", "cc", "bcc", "subject", "date", "message-id", "mime-version", "reply-to",
        "x-mailer"};
    return lower.starts_with("content-") ||
           std::find(owned.begin(), owned.end(), lower) != owned.end();
}

// RFC 5322's field name: printable ASCII but ":".
bool IsFieldName(std::string_view name) {
    // A byte above 127 is refused whether char is signed or not: as a negative number it fails the
    // first comparison, as a positive one the second.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return c > ' ' && c < 127 && c != ':';
    });
}

bool HoldsControl(std::string_view value) {
    // CR and LF are among the control bytes; a tab is allowed. Bytes from 128 up pass, so names in
    // GB2312 or UTF-8 are accepted.
    return std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < ' ' && c != '\t') || byte == 127;
    });
}

// Counts the bytes of the message text as they go (before SMTP
// transparency) and tells the host's callback: at the start, whenever
// another 64 KiB went, and at the end. A non-zero answer stops the text.
class ProgressSink : public MessageSink {
  public:
    ProgressSink(MessageSink& next, const MessageDraft& draft, std::uint64_t total)
        : next_(next), draft_(draft), total_(total) {}

    // Returns whether to go on. Without a callback it always does. On a cancel it sets the last
    // error itself, since the writers above see only a failed write.
    bool Tell(std::uint64_t sent) {
        if (!draft_.progress || draft_.progress(draft_.progressContext, sent, total_) == 0) {
            return true;
        }
        cancelled_ = true;
        platform::SetLastError(QUENDO_ERROR_CANCELLED);
        return false;
    }
    bool Write(const char* data, std::size_t length) override {
        if (!next_.Write(data, length)) return false;
        sent_ += length;
        // The end of the text is not reported here, because ProgressSource::WriteTo makes that
        // last call itself and the host would hear it twice.
        if (sent_ - told_ < progressStep || sent_ == total_) return true;
        // Rounded down to a full step, so that uneven writes do not make the reports drift. At
        // 70000 bytes told_ becomes 65536, and the next report is due at 131072 rather than at
        // 135536.
        told_ = sent_ - sent_ % progressStep;
        return Tell(sent_);
    }
    bool Cancelled() const { return cancelled_; }

    static constexpr std::uint64_t progressStep = 64 * 1024;

  private:
    MessageSink& next_;
    const MessageDraft& draft_;
    std::uint64_t total_;
    std::uint64_t sent_ = 0;
    std::uint64_t told_ = 0;
    bool cancelled_ = false;
};

// Swallows the text and keeps its length; SendDraft takes the callback's total from it.
class CountingSink : public MessageSink {
  public:
    bool Write(const char*, std::size_t length) override {
        count += length;
        return true;
    }
    std::uint64_t count = 0;
};

// Wraps a text so that writing it reports progress. It holds references only, so the text and the
// draft must outlive it.
class ProgressSource : public MessageSource {
  public:
    ProgressSource(const MessageSource& text, const MessageDraft& draft, std::uint64_t total)
        : text_(text), draft_(draft), total_(total) {}

    bool WriteTo(MessageSink& sink, std::string& failure) const override {
        ProgressSink progress(sink, draft_, total_);
        cancelled_ = false;
        // The chain stops at the first false: a cancel at 0 means that no byte is written, and the
        // call for the total is made only once the whole text went out. A cancel at that last call
        // still makes the writing fail.
        const bool written = progress.Tell(0) && text_.WriteTo(progress, failure) &&
                             progress.Tell(total_);
        cancelled_ = progress.Cancelled();
        if (cancelled_) failure = "the progress callback cancelled the send";
        return written;
    }
    bool Cancelled() const { return cancelled_; }
    // Gives out the text without its wrapper, so writing it merely to measure it does not run the
    // host's callback.
    const MessageSource& ForCounting() const override { return text_; }

  private:
    const MessageSource& text_;
    const MessageDraft& draft_;
    std::uint64_t total_;
    mutable bool cancelled_ = false;
};

// A host's ready message, handed on in pieces so that a progress callback
// hears it go as it hears a composed one.
class RawMessageSource : public MessageSource {
  public:
    explicit RawMessageSource(const std::string& text) : text_(text) {}

    bool WriteTo(MessageSink& sink, std::string&) const override {
        // Matches the progress step, so each full piece brings one report.
        constexpr std::size_t piece = 64 * 1024;
        for (std::size_t at = 0; at < text_.size(); at += piece) {
            if (!sink.Write(text_.data() + at, std::min(piece, text_.size() - at))) return false;
        }
        return true;
    }

  private:
    const std::string& text_;
};

// Every line ended with CR LF, the last one too: a host's file may end its
// lines with LF alone (or CR alone), and SMTP knows only CR LF.
std::string WithCrLfLineEnds(std::string_view text) {
    // "a\rb\nc" becomes "a\r\nb\r\nc\r\n". An empty text stays empty.
    std::string ended;
    ended.reserve(text.size() + text.size() / 32 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            ended += "\r\n";
            // A CR LF pair is one line end: its LF is skipped, or each line would be followed by
            // an empty one.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        ended.push_back(text[i]);
    }
    if (!ended.empty() && !ended.ends_with("\r\n")) ended += "\r\n";
    return ended;
}

bool IsRaw(const MessageDraft& draft) {
    // Presence alone decides, so a raw field holding an empty text still makes this a ready
    // message.
    return draft.fields.count("raw") != 0;
}

// A ready message is sent as it is: whatever would be composed into it
// beside its own header is refused rather than silently dropped.
bool RawStandsAlone(const MessageDraft& draft) {
    // The map is sorted by name, so with both subject and html set the refusal names html.
    for (const auto& [field, value] : draft.fields) {
        if (IsEnvelopeField(field)) continue;
        SetHostError(HOST_ERROR_INVALID_PARAMETER,
                     "the message field " + field + " cannot go with raw, a ready message "
                     "(only to, cc, bcc and from, its envelope, can)");
        return false;
    }
    if (!draft.headers.empty() || !draft.attachments.empty()) {
        SetHostError(HOST_ERROR_INVALID_PARAMETER,
                     "a ready message (raw) takes no added header line and no attachment");
        return false;
    }
    return true;
}

// The value of the ready message's Message-ID line, without angle brackets;
// empty when its header has none.
std::string RawMessageId(const std::string& text) {
    // The line break put in front lets the search match a Message-ID on the very first line too.
    // Without an empty line the whole text counts as header. Expects CR LF line ends, so
    // WithCrLfLineEnds has to come first.
    const std::string header = "\r\n" + text.substr(0, text.find("\r\n\r\n"));
    const std::string lower = LowerAscii(header);
    constexpr std::string_view field = "\r\nmessage-id:";
    const std::size_t at = lower.find(field);
    if (at == std::string::npos) return "";
    const std::size_t start = header.find('<', at), end = header.find('>', at);
    // The search starts past the line break that the match begins with, so it finds the end of
    // this line. On the header's last line it finds none, and npos then bounds nothing.
    const std::size_t lineEnd = header.find("\r\n", at + 2);
    if (start == std::string::npos || end == std::string::npos || end > lineEnd) return "";
    return header.substr(start + 1, end - start - 1);
}

// The message of the draft, composed once until the draft changes; its
// Message-ID and Date are kept from the first.
const CMailMessage& Composed(MessageDraft& draft, const SendSnapshot& snapshot) {
    // A kept message is returned whatever snapshot comes with the call, so settings or options
    // changed since then take effect only after the draft itself changes.
    if (draft.composed) return *draft.composed;
    draft.composed = ComposeDraft(snapshot, draft);
    CMailMessage& message = *draft.composed;
    const std::string chosen = draft.Field("message_id");
    if (!chosen.empty()) draft.messageId = chosen;
    // An id is made only when the draft has none, so sending the same draft again, even after a
    // change, repeats its Message-ID.
    if (draft.messageId.empty()) draft.messageId = message.NewMessageId();
    message.messageId = draft.messageId;
    if (draft.dateText.empty()) draft.dateText = ComposeDateText();
    message.dateText = draft.dateText;
    return message;
}

// A path is in the draft's charset, as the composer reads it.
bool AttachmentsReadable(const MessageDraft& draft, const SendSnapshot& snapshot) {
    // Opens each file once to learn whether it can be read; attachments held in memory are passed
    // over. The first failure is reported with its path and ends the check.
    const std::string charset = DraftCharset(snapshot, draft);
    for (const DraftAttachment& attachment : draft.attachments) {
        if (attachment.bytes) continue;
        platform::InputFile file;
        if (file.Open(attachment.path, charset)) continue;
        // Read straight after the failed open, before another call can replace it.
        const std::uint32_t number = platform::GetLastError();
        SetHostError(number, "attachment " + attachment.path + " cannot be read: " +
                                 FileFailureReason(number));
        return false;
    }
    return true;
}

// The reply on one line, as a host shows it.
std::string OneLineReply(const std::string& reply) {
    std::string line;
    for (const char c : reply) {
        if (c == '\r' || c == '\n') {
            // A run of line breaks becomes one blank, and none is put at the start: "250-a\r\n250
            // b\r\n" ends up as "250-a 250 b" once the trailing blank is cut.
            if (!line.empty() && line.back() != ' ') line.push_back(' ');
            continue;
        }
        line.push_back(c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// The host's texts as the log shows them.
SendRequest LoggedRequest(const MessageDraft& draft) {
    SendRequest request;
    request.to = draft.Field("to");
    request.subject = draft.Field("subject");
    request.text = draft.Field("text");
    return request;
}

// The text of a send or a save, its envelope and the Message-ID it carries.
// Held in place: the source may refer to `raw`.
struct DraftText {
    Envelope envelope;
    std::string raw;
    std::unique_ptr<MessageSource> source;
    std::string messageId;
};

// A composed draft's attachments are checked by the caller, which reports
// an unreadable one as its own kind of failure.
bool PrepareText(MessageDraft& draft, const SendSnapshot& snapshot, DraftText& text) {
    // Fills `text` for either kind of draft. False means that a ready message was combined with
    // something it cannot take, with the host error already set.
    if (IsRaw(draft)) {
        if (!RawStandsAlone(draft)) return false;
        text.raw = WithCrLfLineEnds(draft.Field("raw"));
        // Only the envelope of what would be composed is wanted.
        text.envelope = EnvelopeOf(Composed(draft, snapshot));
        // Composing for the envelope has also given the draft an id that this text does not carry,
        // so the one reported is read from the text. It may be empty, which a send or a save
        // accepts and the outbox does not.
        text.messageId = RawMessageId(text.raw);
        text.source = std::make_unique<RawMessageSource>(text.raw);
        return true;
    }
    const CMailMessage& message = Composed(draft, snapshot);
    text.envelope = EnvelopeOf(message);
    text.messageId = draft.messageId;
    // The source refers to the message kept in the draft, so the draft must not change while the
    // source is in use.
    text.source = std::make_unique<MailMessageSource>(message);
    return true;
}

// The outbox keeps a message by its Message-ID, which a ready message must
// then carry itself.
bool RenderDraft(MessageDraft& draft, const SendSnapshot& snapshot, OutboxMessage& rendered) {
    // Fills `rendered` with the bytes, envelope and bracketed Message-ID that the outbox takes.
    // False leaves the reason as the host error.
    if (!IsRaw(draft)) {
        if (!AttachmentsReadable(draft, snapshot)) return false;
        std::string failure;
        if (RenderMessage(Composed(draft, snapshot), rendered, failure)) return true;
        SetHostError(platform::GetLastError(), failure);
        return false;
    }
    DraftText text;
    if (!PrepareText(draft, snapshot, text)) return false;
    if (text.messageId.empty()) {
        SetHostError(HOST_ERROR_INVALID_PARAMETER,
                     "a ready message (raw) goes into the outbox only with a Message-ID line");
        return false;
    }
    rendered.bytes = text.raw;
    rendered.messageId = "<" + text.messageId + ">";
    rendered.envelope.sender = text.envelope.sender;
    rendered.envelope.recipients = text.envelope.recipients;
    return true;
}

// A ready message written whole into its file, or not at all.
int SaveRaw(MessageDraft& draft, const SendSnapshot& snapshot, const std::string& path) {
    DraftText text;
    if (!PrepareText(draft, snapshot, text)) return -1;
    platform::ReplacingFile file;
    // A step runs only when the one before succeeded, so the error number read next belongs to the
    // step that failed.
    if (!file.Open(path) || !file.Write(text.raw.data(), text.raw.size()) || !file.Commit()) {
        const std::uint32_t number = platform::GetLastError();
        SetHostError(number, "cannot write " + path + ": " + FileFailureReason(number));
        return -1;
    }
    return Done();
}

}  // namespace

int SetDraftField(MessageDraft& draft, const std::string& field, const char* value) {
    const auto rule = std::find_if(fieldRules.begin(), fieldRules.end(),
                                   [&](const FieldRule& r) { return r.name == field; });
    if (rule == fieldRules.end()) return Refuse("unknown message field \"" + field + "\"");
    // Done before the value is checked, so a refused value also drops the composed message, while
    // the field keeps its earlier value.
    Changed(draft);
    if (!value) {
        // Null unsets the field, so the option or setting behind it applies again; an empty text
        // would count as set.
        draft.fields.erase(field);
        return Done();
    }
    if (!rule->accepts(value)) {
        return Refuse("message field " + field + ": expected " + rule->expected);
    }
    draft.fields[field] = value;
    if (field == "message_id") draft.messageId = value;
    return Done();
}

int AddDraftHeader(MessageDraft& draft, const std::string& name, const std::string& value) {
    if (!IsFieldName(name)) return Refuse("a header name is printable ASCII without \":\"");
    if (ComposerOwns(name)) return Refuse("the header " + name + " is the composer's own");
    if (HoldsControl(value)) return Refuse("a header value holds no line break or control byte");
    Changed(draft);
    draft.headers.emplace_back(name, value);
    return Done();
}

int AttachToDraft(MessageDraft& draft, DraftAttachment attachment) {
    // These texts end up in the part's header lines. The content id is checked more strictly
    // because it is later put between angle brackets.
    if (HoldsControl(attachment.name) || HoldsControl(attachment.contentType) ||
        HoldsControl(attachment.contentId) ||
        attachment.contentId.find_first_of("<> ") != std::string::npos) {
        return Refuse("an attachment's name, type and content id hold no control byte (and the "
                      "content id no \"<\", \">\" or blank)");
    }
    // The name is settled before the type, which is looked up from it: the path "docs/a.pdf" gives
    // the name "a.pdf", and that name gives the type.
    if (attachment.name.empty()) {
        const std::size_t slash = attachment.path.find_last_of("/\\");
        attachment.name = slash == std::string::npos ? attachment.path
                                                     : attachment.path.substr(slash + 1);
    }
    if (attachment.contentType.empty()) {
        attachment.contentType = std::string(ContentTypeOfFileName(attachment.name));
    }
    Changed(draft);
    draft.attachments.push_back(std::move(attachment));
    return Done();
}

int SendDraft(MessageDraft& draft, const SendSnapshot& snapshot) {
    // A file that cannot be read is the send's outcome, of its own kind, as
    // with QUENDO_DLLSendEmailEx.
    if (!IsRaw(draft) && !AttachmentsReadable(draft, snapshot)) {
        // AttachmentsReadable left its reason as the host error; it is picked up here and reported
        // once more as a local file failure.
        const HostError failure = ThreadHostError();
        ReportFailureBeforeSession(FailureKind::LocalFile, failure.number, failure.sentence);
        return -1;
    }
    DraftText text;
    if (!PrepareText(draft, snapshot, text)) return -1;
    // The first writing only measures. It gives the callback its total, and it finds an attachment
    // that cannot be read whole before the send begins. The callback is not called during it.
    CountingSink counting;
    std::string failure;
    if (!text.source->WriteTo(counting, failure)) {
        SetHostError(platform::GetLastError(), failure);
        return -1;
    }
    const ProgressSource source(*text.source, draft, counting.count);
    BeginMessageSend(snapshot, LoggedRequest(draft));
    DeliveryOutcome outcome;
    const int sent = DeliverComposed(snapshot, text.envelope, source, outcome);
    // Noted before the status is read, so that the result is taken with the cancel on record.
    if (source.Cancelled()) NoteSendCancelled();
    const DeliveryStatus status = LastSendStatus();
    // Set for a failed delivery too, so the host can read the status, reply and refused
    // recipients. The returns above leave an earlier result as it was.
    draft.hasResult = true;
    draft.result.status = DeliveryStatusName(status);
    draft.result.messageId = text.messageId;
    draft.result.reply = OneLineReply(outcome.reply);
    draft.result.bytes = counting.count;
    draft.result.queueId = outcome.report.queueId;
    draft.result.enhancedCode = outcome.enhancedCode;
    draft.result.accepted = AcceptedLines(outcome.report);
    draft.result.refused = RefusedLines(outcome.report);
    // Delivered to the accepted recipients only: a result of its own.
    return status == DeliveryStatus::Partial ? 1 : sent;
}

int QueueDraft(MessageDraft& draft, const SendSnapshot& snapshot) {
    OutboxMessage rendered;
    if (!RenderDraft(draft, snapshot, rendered)) return -1;
    // Taken before `rendered` is moved away, and after RenderDraft, which is what gives a composed
    // draft its id.
    const std::string messageId = IsRaw(draft) ? RawMessageId(rendered.bytes) : draft.messageId;
    const int queued = QueueRendered(snapshot, std::move(rendered));
    // When queueing fails the draft counts as having no result, so CopyDraftResult does not give
    // out the "queued" set below.
    draft.hasResult = queued == 0;
    draft.result.status = "queued";
    draft.result.messageId = messageId;
    draft.result.reply.clear();
    return queued;
}

// Writes the message that a later send of the unchanged draft carries, with the same Message-ID
// and Date, because both take it from Composed().
int SaveDraft(MessageDraft& draft, const SendSnapshot& snapshot, const std::string& path) {
    if (IsRaw(draft)) return SaveRaw(draft, snapshot, path);
    if (!AttachmentsReadable(draft, snapshot)) return -1;
    const CMailMessage& message = Composed(draft, snapshot);
    platform::ReplacingFile file;
    if (!file.Open(path)) {
        const std::uint32_t number = platform::GetLastError();
        SetHostError(number, "cannot write " + path + ": " + FileFailureReason(number));
        return -1;
    }
    std::string unreadFile;
    const bool written = message.WriteTo(
        [&file](const char* data, std::size_t length) { return file.Write(data, length); },
        unreadFile);
    // The file is committed only after the whole text went in.
    if (!written || !file.Commit()) {
        const std::uint32_t number = platform::GetLastError();
        // When an attachment failed rather than the target file, the sentence names it after the
        // path being written.
        const std::string what = unreadFile.empty() ? path : unreadFile;
        SetHostError(number, "cannot write " + path + ": " + what + ": " +
                                 FileFailureReason(number));
        return -1;
    }
    return Done();
}

int CopyDraftResult(const MessageDraft& draft, const std::string& what, char* buffer, int size) {
    // Another field is one more line here.
    const std::array<std::pair<std::string_view, std::function<std::string()>>, 8> answers = {{
        {"status", [&] { return draft.result.status; }},
        {"message_id", [&] { return draft.result.messageId; }},
        {"reply", [&] { return draft.result.reply; }},
        {"bytes", [&] { return std::to_string(draft.result.bytes); }},
        {"queue_id", [&] { return draft.result.queueId; }},
        {"enhanced_code", [&] { return draft.result.enhancedCode; }},
        {"accepted", [&] { return draft.result.accepted; }},
        {"refused", [&] { return draft.result.refused; }},
    }};
    const auto answer = std::find_if(answers.begin(), answers.end(),
                                     [&](const auto& entry) { return entry.first == what; });
    // An unknown name is refused before the check for a result, so a misspelt name is reported as
    // such even on a draft never sent.
    if (answer == answers.end()) return Refuse("unknown result \"" + what + "\"");
    if (!draft.hasResult) return Refuse("the message has not been sent yet");
    const std::string text = answer->second();
    if (buffer && size > 0) {
        // One byte is kept for the terminating zero: "queued" into a buffer of 5 gives "queu" and
        // the zero.
        const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text.data(), kept);
        buffer[kept] = '\0';
    }
    ClearHostError();
    // The full length without the zero, also when the copy was cut or no buffer was given. A host
    // can therefore ask with a null buffer first and then pass one that is a byte larger.
    return static_cast<int>(text.size());
}
