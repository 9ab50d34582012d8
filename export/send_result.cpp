#include "export/send_result.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "export/host_error.h"
#include "smtp/session_options.h"

namespace {

// A text kept in the thread's storage without an allocation of its own, so
// that the storage has nothing to release when the thread ends.
template <std::size_t Capacity>
struct FixedText {
    char bytes[Capacity];
    std::size_t length;
    void Assign(std::string_view text) {
        length = std::min(text.size(), Capacity);
        if (length != 0) std::memcpy(bytes, text.data(), length);
    }
    std::string_view View() const { return {bytes, length}; }
};

// Longer replies and addresses are cut here; the sentence has them whole.
struct StoredResult {
    FailureKind kind;
    std::uint32_t number;
    SessionStep step;
    FixedText<4096> reply;
    FixedText<1024> address;
    // A message the outbox took: its Message-ID, for QUENDO_DLLOutboxStatus.
    FixedText<1024> messageId;
};

thread_local StoredResult lastSend{};

void Store(FailureKind kind, std::uint32_t number, SessionStep step, std::string_view reply,
           std::string_view address) {
    lastSend.kind = kind;
    lastSend.number = number;
    lastSend.step = step;
    lastSend.reply.Assign(reply);
    lastSend.address.Assign(address);
    lastSend.messageId.Assign({});
}

// One field QUENDO_DLLGetLastResult answers. New fields are new rows.
struct ResultField {
    std::string_view name;
    std::string (*text)(const StoredResult& result);
};

const ResultField resultFields[] = {
    {"kind", [](const StoredResult& r) { return std::string(KindName(r.kind)); }},
    {"number", [](const StoredResult& r) { return std::to_string(r.number); }},
    {"step", [](const StoredResult& r) { return std::string(StepName(r.step)); }},
    {"reply", [](const StoredResult& r) { return std::string(r.reply.View()); }},
    {"address", [](const StoredResult& r) { return std::string(r.address.View()); }},
    {"message_id", [](const StoredResult& r) { return std::string(r.messageId.View()); }},
};

struct KindWord {
    FailureKind kind;
    const char* name;
};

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
    return "";
}

const char* StepName(SessionStep step) {
    for (const StepWord& word : stepWords) {
        if (word.step == step) return word.name;
    }
    return "";
}

void BeginSendResult() {
    Store(FailureKind::None, ERROR_INTERNAL_FAILURE, SessionStep::None, {}, {});
}

void ReportSuccess() {
    ClearHostError();
    Store(FailureKind::None, 0, SessionStep::None, {}, {});
}

void ReportQueued(const std::string& messageId) {
    ReportSuccess();
    lastSend.messageId.Assign(messageId);
}

void ReportFailure(const FailureFacts& facts) {
    SetHostError(facts.number, PrintableSentence(DescribeFailure(facts)));
    Store(facts.kind, facts.number, facts.step, facts.reply, facts.address);
}

void ReportFailureBeforeSession(FailureKind kind, std::uint32_t number,
                                const std::string& sentence) {
    SetHostError(number, PrintableSentence(sentence));
    Store(kind, number, SessionStep::None, {}, {});
}

std::int32_t CopyLastResultField(const char* what, char* buffer, std::int32_t size) {
    const std::string_view name = what ? what : "";
    const auto field = std::find_if(std::begin(resultFields), std::end(resultFields),
                                    [&](const ResultField& row) { return row.name == name; });
    if (field == std::end(resultFields)) return -1;
    const std::string text = field->text(lastSend);
    if (buffer && size > 0) {
        const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, text.data(), kept);
        buffer[kept] = '\0';
    }
    return static_cast<std::int32_t>(text.size());
}
