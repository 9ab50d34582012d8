#include "export/message_interface.h"

#include "export/outbox_rendering.h"
#include "export/outbox_service.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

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

bool OneLine(std::string_view value) {
    return !HoldsLineBreak(value);
}

struct FieldRule {
    std::string_view name;
    bool (*accepts)(std::string_view);
    const char* expected;
};

constexpr std::array<FieldRule, 16> fieldRules = {{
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
}};

// Any change composes the message anew at its next send or save.
void Changed(MessageDraft& draft) {
    draft.composed.reset();
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The header lines the composer writes itself.
bool ComposerOwns(std::string_view name) {
    const std::string lower = LowerAscii(name);
    static constexpr std::array<std::string_view, 10> owned = {
        "from", "to", "cc", "bcc", "subject", "date", "message-id", "mime-version", "reply-to",
        "x-mailer"};
    return lower.starts_with("content-") ||
           std::find(owned.begin(), owned.end(), lower) != owned.end();
}

// RFC 5322's field name: printable ASCII but ":".
bool IsFieldName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return c > ' ' && c < 127 && c != ':';
    });
}

bool HoldsControl(std::string_view value) {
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
        if (sent_ - told_ < progressStep || sent_ == total_) return true;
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

class CountingSink : public MessageSink {
  public:
    bool Write(const char*, std::size_t length) override {
        count += length;
        return true;
    }
    std::uint64_t count = 0;
};

class ProgressSource : public MessageSource {
  public:
    ProgressSource(const CMailMessage& message, const MessageDraft& draft, std::uint64_t total)
        : text_(message), draft_(draft), total_(total) {}

    bool WriteTo(MessageSink& sink, std::string& failure) const override {
        ProgressSink progress(sink, draft_, total_);
        cancelled_ = false;
        const bool written = progress.Tell(0) && text_.WriteTo(progress, failure) &&
                             progress.Tell(total_);
        cancelled_ = progress.Cancelled();
        if (cancelled_) failure = "the progress callback cancelled the send";
        return written;
    }
    bool Cancelled() const { return cancelled_; }
    const MessageSource& ForCounting() const override { return text_; }

  private:
    MailMessageSource text_;
    const MessageDraft& draft_;
    std::uint64_t total_;
    mutable bool cancelled_ = false;
};

// The message of the draft, composed once until the draft changes; its
// Message-ID and Date are kept from the first.
const CMailMessage& Composed(MessageDraft& draft, const SendSnapshot& snapshot) {
    if (draft.composed) return *draft.composed;
    draft.composed = ComposeDraft(snapshot, draft);
    CMailMessage& message = *draft.composed;
    const std::string chosen = draft.Field("message_id");
    if (!chosen.empty()) draft.messageId = chosen;
    if (draft.messageId.empty()) draft.messageId = message.NewMessageId();
    message.messageId = draft.messageId;
    if (draft.dateText.empty()) draft.dateText = ComposeDateText();
    message.dateText = draft.dateText;
    return message;
}

bool AttachmentsReadable(const MessageDraft& draft) {
    for (const DraftAttachment& attachment : draft.attachments) {
        if (attachment.bytes) continue;
        platform::InputFile file;
        if (file.Open(attachment.path)) continue;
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
            if (!line.empty() && line.back() != ' ') line.push_back(' ');
            continue;
        }
        line.push_back(c);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

int SetDraftField(MessageDraft& draft, const std::string& field, const char* value) {
    const auto rule = std::find_if(fieldRules.begin(), fieldRules.end(),
                                   [&](const FieldRule& r) { return r.name == field; });
    if (rule == fieldRules.end()) return Refuse("unknown message field \"" + field + "\"");
    Changed(draft);
    if (!value) {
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
    if (HoldsControl(attachment.name) || HoldsControl(attachment.contentType) ||
        HoldsControl(attachment.contentId) ||
        attachment.contentId.find_first_of("<> ") != std::string::npos) {
        return Refuse("an attachment's name, type and content id hold no control byte (and the "
                      "content id no \"<\", \">\" or blank)");
    }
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
    if (!AttachmentsReadable(draft)) return -1;
    const CMailMessage& message = Composed(draft, snapshot);
    CountingSink counting;
    std::string failure;
    const MailMessageSource text(message);
    if (!text.WriteTo(counting, failure)) {
        SetHostError(platform::GetLastError(), failure);
        return -1;
    }
    const ProgressSource source(message, draft, counting.count);
    DeliveryOutcome outcome;
    const int sent = DeliverComposed(snapshot, EnvelopeOf(message), source, outcome);
    if (source.Cancelled()) NoteSendCancelled();
    const DeliveryStatus status = LastSendStatus();
    draft.hasResult = true;
    draft.result.status = DeliveryStatusName(status);
    draft.result.messageId = draft.messageId;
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
    if (!AttachmentsReadable(draft)) return -1;
    const CMailMessage& message = Composed(draft, snapshot);
    OutboxMessage rendered;
    std::string failure;
    if (!RenderMessage(message, rendered, failure)) {
        SetHostError(platform::GetLastError(), failure);
        return -1;
    }
    const int queued = QueueRendered(snapshot, std::move(rendered));
    draft.hasResult = queued == 0;
    draft.result.status = "queued";
    draft.result.messageId = draft.messageId;
    draft.result.reply.clear();
    return queued;
}

int SaveDraft(MessageDraft& draft, const SendSnapshot& snapshot, const std::string& path) {
    if (!AttachmentsReadable(draft)) return -1;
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
    if (!written || !file.Commit()) {
        const std::uint32_t number = platform::GetLastError();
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
    if (answer == answers.end()) return Refuse("unknown result \"" + what + "\"");
    if (!draft.hasResult) return Refuse("the message has not been sent yet");
    const std::string text = answer->second();
    if (buffer && size > 0) {
        const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text.data(), kept);
        buffer[kept] = '\0';
    }
    ClearHostError();
    return static_cast<int>(text.size());
}
