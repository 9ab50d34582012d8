/*
 * Keeps the outcome of the calling thread's last send in one thread-local record and words it for
 * the host. BeginSendResult fills the record with an unforeseen failure, and a later report
 * overwrites it through Store and then StoreDelivery, with the host error set or cleared beside
 * it. The refresh token stands apart: neither helper touches it, so one reported in the middle of
 * a send is still there after the final report. CopyLastResultField reads the record back as text
 * through a table of named fields.
 */
#include "export/send_result.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "export/host_error.h"
#include "platform/secure_wipe.h"
#include "platform/error_codes.h"
#include "smtp/reply_details.h"
#include "smtp/session_options.h"

namespace {

// A text kept in the thread's storage without an allocation of its own, so
// that the storage has nothing to release when the thread ends.
template <std::size_t Capacity>
struct FixedText {
    // Not zero-terminated: only the first `length` bytes count, and what follows may be left from
    // a longer earlier text.
    char bytes[Capacity];
    std::size_t length;
    void Assign(std::string_view text) {
        // Cuts without notice: a 5000-byte reply in a FixedText<4096> keeps its first 4096 bytes.
        length = std::min(text.size(), Capacity);
        // An empty view may hold no pointer at all, which memcpy may not take.
        if (length != 0) std::memcpy(bytes, text.data(), length);
    }
    // Points into the storage itself, so the next Assign changes what the view shows; the field
    // table copies it into a string for that reason.
    std::string_view View() const { return {bytes, length}; }
};

// Longer replies, addresses and lists are cut here; the sentence has the
// reply and the address whole.
struct StoredResult {
    FailureKind kind;
    std::uint32_t number;
    SessionStep step;
    DeliveryStatus status;
    FixedText<4096> reply;
    FixedText<1024> address;
    FixedText<maxQueueIdLength> queueId;
    FixedText<16> enhancedCode;
    FixedText<16384> accepted;
    FixedText<16384> refused;
    // Microsoft's refresh tokens run to about 2 KB.
    FixedText<8192> refreshToken;
    // A message the outbox took: its Message-ID, for QUENDO_DLLOutboxStatus.
    FixedText<1024> messageId;
};

// One record a thread, so concurrent sends need no lock and a host must ask on the thread that
// sent. The zeroed start makes every text field empty before the first send.
thread_local StoredResult lastSend{};

// Only the stored token's bytes were ever written (each new one comes after
// the old is wiped), so they are all there is to wipe.
void ForgetRefreshToken() {
    // Wipe before the length is reset: with the length already 0 nothing would be overwritten.
    SecureWipe(lastSend.refreshToken.bytes, lastSend.refreshToken.length);
    lastSend.refreshToken.length = 0;
}

// Sets the half of the record that describes the failure. It also empties messageId, so that the
// id of an earlier queued message cannot show up under a later send; whoever has an id must assign
// it after this call.
void Store(FailureKind kind, std::uint32_t number, SessionStep step, std::string_view reply,
           std::string_view address) {
    lastSend.kind = kind;
    lastSend.number = number;
    lastSend.step = step;
    lastSend.reply.Assign(reply);
    lastSend.address.Assign(address);
    lastSend.messageId.Assign({});
}

// Sets the other half, what became of the message. The enhanced code is passed separately because
// a success takes it from the report and a failure from its facts.
void StoreDelivery(DeliveryStatus status, const DeliveryReport& report,
                   std::string_view enhancedCode) {
    lastSend.status = status;
    lastSend.queueId.Assign(report.queueId);
    lastSend.enhancedCode.Assign(enhancedCode);
    lastSend.accepted.Assign(AcceptedLines(report));
    lastSend.refused.Assign(RefusedLines(report));
}

// The library's own refusals before MAIL: sending again as it is cannot help.
bool IsOwnRefusal(const FailureFacts& facts) {
    // These two kinds decide alone, whatever the number; for the other kinds the number has to be
    // in the list below.
    if (facts.kind == FailureKind::LocalFile || facts.kind == FailureKind::Usage) return true;
    switch (facts.number) {
        case ERROR_INVALID_DATA:
        case QUENDO_ERROR_TLS_UNAVAILABLE:
        case QUENDO_ERROR_TLS_HANDSHAKE:
        case QUENDO_ERROR_NO_AUTH_OFFERED:
        case QUENDO_ERROR_NO_USABLE_LOGIN:
        case QUENDO_ERROR_MESSAGE_TOO_LARGE:
        case QUENDO_ERROR_NEEDS_SMTPUTF8:
            return true;
        default:
            return false;
    }
}

// Only gathers the facts; ClassifyDelivery makes the decision. Whether the end of data was written
// has to come from the report, since the failure facts are not asked for it here.
DeliveryStatus StatusOfFailure(const FailureFacts& facts, const DeliveryReport& report) {
    DeliveryFacts delivery;
    delivery.failed = true;
    delivery.refusedLocally = IsOwnRefusal(facts);
    delivery.replyCode = facts.replyCode;
    delivery.endOfDataWritten = report.endOfDataWritten;
    delivery.refusedRecipients = report.refused.size();
    return ClassifyDelivery(delivery);
}

// With 2 recipients accepted, 1 refused and queue id Q1 this gives "message accepted by HOST for 2
// of 3 recipients, queue id Q1; refused: ...". The count appears only when someone was refused,
// and with neither a refusal nor a queue id the sentence is empty.
std::string SuccessSentence(const std::string& host, const DeliveryReport& report) {
    if (report.queueId.empty() && report.refused.empty()) return {};
    std::string sentence = "message accepted by " + host;
    if (!report.refused.empty()) {
        sentence += " for " + std::to_string(report.accepted.size()) + " of " +
                    std::to_string(report.accepted.size() + report.refused.size()) +
                    " recipients";
    }
    if (!report.queueId.empty()) sentence += ", queue id " + report.queueId;
    if (!report.refused.empty()) sentence += "; refused: " + RefusedList(report);
    return sentence;
}

// One field QUENDO_DLLGetLastResult answers. New fields are new rows.
struct ResultField {
    std::string_view name;
    // A plain function pointer, so the row's lambda may capture nothing and works from the record
    // it is given.
    std::string (*text)(const StoredResult& result);
};

// The names are what hosts pass in and are compared exactly, case included; renaming a row breaks
// the hosts that ask for it.
const ResultField resultFields[] = {
    {"kind", [](const StoredResult& r) { return std::string(KindName(r.kind)); }},
    {"number", [](const StoredResult& r) { return std::to_string(r.number); }},
    {"step", [](const StoredResult& r) { return std::string(StepName(r.step)); }},
    {"reply", [](const StoredResult& r) { return std::string(r.reply.View()); }},
    {"address", [](const StoredResult& r) { return std::string(r.address.View()); }},
    {"oauth2_refresh_token",
     [](const StoredResult& r) { return std::string(r.refreshToken.View()); }},
    {"status", [](const StoredResult& r) { return std::string(DeliveryStatusName(r.status)); }},
    {"queue_id", [](const StoredResult& r) { return std::string(r.queueId.View()); }},
    {"enhanced_code", [](const StoredResult& r) { return std::string(r.enhancedCode.View()); }},
    {"accepted", [](const StoredResult& r) { return std::string(r.accepted.View()); }},
    {"refused", [](const StoredResult& r) { return std::string(r.refused.View()); }},
    {"message_id", [](const StoredResult& r) { return std::string(r.messageId.View()); }},
};

struct KindWord {
    FailureKind kind;
    const char* name;
};

// A new FailureKind needs a row here, or its field "kind" reads as empty.
constexpr KindWord kindWords[] = {
    {FailureKind::None, "none"},           {FailureKind::Connect, "connect"},
    {FailureKind::Tls, "tls"},             {FailureKind::Login, "login"},
    {FailureKind::Sender, "sender"},       {FailureKind::Recipient, "recipient"},
    {FailureKind::Data, "data"},           {FailureKind::Message, "message"},
    {FailureKind::LocalFile, "local_file"}, {FailureKind::Usage, "usage"},
};

struct StepWord {
    SessionStep step;
    const char* name;
};

constexpr StepWord stepWords[] = {
    {SessionStep::None, ""},
    {SessionStep::Connect, "connect"},
    {SessionStep::Greeting, "greeting"},
    {SessionStep::Hello, "hello"},
    {SessionStep::StartTls, "starttls"},
    {SessionStep::TlsHandshake, "tls_handshake"},
    {SessionStep::Login, "login"},
    {SessionStep::Mail, "mail"},
    {SessionStep::Recipient, "recipient"},
    {SessionStep::Data, "data"},
    {SessionStep::Message, "message"},
    {SessionStep::EndOfData, "end_of_data"},
};

}  // namespace

const char* KindName(FailureKind kind) {
    for (const KindWord& word : kindWords) {
        if (word.kind == kind) return word.name;
    }
    // An empty text and not null, because the field table builds a std::string from the result.
    return "";
}

const char* StepName(SessionStep step) {
    for (const StepWord& word : stepWords) {
        if (word.step == step) return word.name;
    }
    return "";
}

// Call this before anything of the send is reported: it wipes the refresh token, which a later
// call would lose. If the send then ends without a report, the field "number" still holds
// ERROR_INTERNAL_FAILURE.
void BeginSendResult() {
    ForgetRefreshToken();
    Store(FailureKind::None, ERROR_INTERNAL_FAILURE, SessionStep::None, {}, {});
    // Nothing is known of the message until the send says.
    StoreDelivery(DeliveryStatus::Unknown, {}, {});
}

void ReportSuccess(const std::string& host, const DeliveryReport& report) {
    SetHostError(0, PrintableSentence(SuccessSentence(host, report)));
    // No step failed, yet the server's final reply is kept for the field "reply".
    Store(FailureKind::None, 0, SessionStep::None, report.finalReply, {});
    DeliveryFacts delivery;
    // The refused count is the one fact set here; it lets ClassifyDelivery tell a partial delivery
    // from a full one.
    delivery.refusedRecipients = report.refused.size();
    StoreDelivery(ClassifyDelivery(delivery), report, report.enhancedCode);
}

// How the message will fare is not known yet: QUENDO_DLLOutboxStatus tells.
void ReportQueued(const std::string& messageId) {
    ClearHostError();
    Store(FailureKind::None, 0, SessionStep::None, {}, {});
    StoreDelivery(DeliveryStatus::Unknown, {}, {});
    // Has to follow Store, which empties messageId.
    lastSend.messageId.Assign(messageId);
}

void ReportRefreshToken(const std::string& refreshToken) {
    // Wipe first: a 500-byte token written over a 2000-byte one would leave 1500 old bytes beyond
    // the new length, where no later wipe reaches.
    ForgetRefreshToken();
    lastSend.refreshToken.Assign(refreshToken);
}

// `listRefused` affects the sentence alone; the fields "accepted" and "refused" are filled from
// the report either way.
void ReportFailure(const FailureFacts& facts, const DeliveryReport& report, bool listRefused) {
    std::string sentence = DescribeFailure(facts);
    if (listRefused && !report.refused.empty()) sentence += "; refused: " + RefusedList(report);
    SetHostError(facts.number, PrintableSentence(sentence));
    Store(facts.kind, facts.number, facts.step, facts.reply, facts.address);
    StoreDelivery(StatusOfFailure(facts, report), report, facts.enhancedCode);
}

// No mail dialogue is described, so step, reply, address and both recipient lists are stored
// empty, and the status is set directly instead of being classified.
void ReportFailureBeforeSession(FailureKind kind, std::uint32_t number,
                                const std::string& sentence) {
    SetHostError(number, PrintableSentence(sentence));
    Store(kind, number, SessionStep::None, {}, {});
    StoreDelivery(DeliveryStatus::Refused, {}, {});
}

DeliveryStatus LastSendStatus() {
    return lastSend.status;
}

// Changes the status and leaves kind, number and reply as reported. It must come after the send's
// own report, whose StoreDelivery would otherwise overwrite it.
void NoteSendCancelled() {
    lastSend.status = DeliveryStatus::Cancelled;
}

std::int32_t CopyLastResultField(const char* what, char* buffer, std::int32_t size) {
    // A null name becomes an empty one, which matches no row and so returns -1.
    const std::string_view name = what ? what : "";
    const auto field = std::find_if(std::begin(resultFields), std::end(resultFields),
                                    [&](const ResultField& row) { return row.name == name; });
    if (field == std::end(resultFields)) return -1;
    const std::string text = field->text(lastSend);
    if (buffer && size > 0) {
        // The test for size > 0 keeps size - 1 from wrapping. A 10-byte text with size 5 copies 4
        // bytes, puts the terminator at index 4 and still returns 10; size 1 writes the terminator
        // alone.
        const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text.data(), kept);
        buffer[kept] = '\0';
    }
    return static_cast<std::int32_t>(text.size());
}
