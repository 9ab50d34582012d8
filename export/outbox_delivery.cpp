#include "export/outbox_delivery.h"

#include <cstdio>

#include "platform/secure_wipe.h"
#include "smtp/delivery_report.h"
#include "smtp/delivery_status.h"
#include "smtp/message_source.h"

namespace {

// A message already rendered: its stored text goes as it is.
class StoredText final : public MessageSource {
  public:
    explicit StoredText(const std::string& bytes) : bytes_(bytes) {}
    bool WriteTo(MessageSink& sink, std::string&) const override {
        return sink.Write(bytes_.data(), bytes_.size());
    }

  private:
    const std::string& bytes_;
};

std::string Account(std::string_view host, std::int32_t port, std::string_view user) {
    return std::string(host) + ":" + std::to_string(port) + ":" + std::string(user);
}

// The three digits a reply starts with; 0 for none.
int ReplyCode(const std::string& reply) {
    if (reply.size() < 3) return 0;
    for (int i = 0; i < 3; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return 0;
    }
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

// "250 2.0.0 Ok: queued as 4Xy7" and its kin name the server's queue id.
std::string QueueIdOf(const std::string& reply) {
    constexpr std::string_view marker = "queued as ";
    const std::size_t at = reply.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = at + marker.size();
    const std::size_t end = reply.find_first_of(" \r\n", start);
    return reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

AttemptOutcome OutcomeOf(DeliveryVerdict verdict, std::string reply) {
    AttemptOutcome outcome;
    outcome.verdict = verdict;
    outcome.reply = std::move(reply);
    return outcome;
}

DeliveryVerdict VerdictOf(DeliveryStatus status) {
    switch (status) {
        case DeliveryStatus::Sent:
            return DeliveryVerdict::Sent;
        case DeliveryStatus::Partial:
            return DeliveryVerdict::Partial;
        case DeliveryStatus::Refused:
            return DeliveryVerdict::Refused;
        case DeliveryStatus::Temporary:
            return DeliveryVerdict::Temporary;
        case DeliveryStatus::Unknown:
            return DeliveryVerdict::Unknown;
        case DeliveryStatus::Cancelled:
            return DeliveryVerdict::Cancelled;
    }
    return DeliveryVerdict::Unknown;
}

// A message taken for every recipient, or for some: those refused for the
// moment (4xx) are to be tried again, those refused for good are given up.
AttemptOutcome OutcomeOfDelivery(const std::string& reply, const DeliveryReport& report) {
    AttemptOutcome outcome =
        OutcomeOf(report.refused.empty() ? DeliveryVerdict::Sent : DeliveryVerdict::Partial,
                  report.refused.empty() ? reply : reply + "; refused: " + RefusedList(report));
    outcome.queueId = report.queueId.empty() ? QueueIdOf(reply) : report.queueId;
    for (const RecipientRefusal& refusal : report.refused) {
        if (refusal.code / 100 == 4) outcome.temporarilyRefused.push_back(refusal.address);
    }
    return outcome;
}

// The key of the connection a snapshot opens, password included; wiped.
struct ConnectionKeyText {
    std::string text;
    ConnectionKeyText(const SendSnapshot& snapshot, const char* password) {
        for (const auto& [name, value] : OutboxSettingsOf(snapshot)) {
            text += name + "=" + value + '\0';
        }
        text += password;
    }
    ~ConnectionKeyText() { SecureWipe(text); }
};

const char* PasswordOf(const SendSnapshot& snapshot) {
    return snapshot.options.password ? snapshot.options.password->text.c_str()
                                     : snapshot.settings.password;
}

}  // namespace

std::string OutboxAccountOf(const SendSnapshot& snapshot) {
    return Account(snapshot.settings.serverHost, snapshot.settings.serverPort,
                   snapshot.options.user.value_or(snapshot.settings.userName));
}

OutboxSettings OutboxSettingsOf(const SendSnapshot& snapshot) {
    const SendOptions& o = snapshot.options;
    const char* security[] = {"none", "starttls", "tls"};
    const char* auth[] = {"none", "cram-md5", "login", "none", "plain", "xoauth2", "auto"};
    return {
        {"server_host", snapshot.settings.serverHost},
        {"server_port", std::to_string(snapshot.settings.serverPort)},
        {"login", std::to_string(snapshot.settings.loginFlag)},
        {"user", o.user.value_or(snapshot.settings.userName)},
        {"security", security[static_cast<int>(o.security)]},
        {"ca_file", o.caFile},
        {"verify", o.verifyPeer ? "peer" : "none"},
        {"auth", auth[static_cast<int>(o.auth)]},
        {"helo_name", o.heloName},
        {"timeout_ms", std::to_string(o.timeoutMs)},
        {"log_dialogue", o.logDialogue ? "1" : "0"},
        {"pipelining", o.pipelining ? "auto" : "off"},
    };
}

bool DeliverySnapshotOf(const OutboxMessage& message, const SendSnapshot& current,
                        SendSnapshot& snapshot, std::string& why) {
    snapshot = SendSnapshot();
    for (const auto& [name, value] : message.settings) {
        std::string refusal;
        if (name == "server_host") {
            std::snprintf(snapshot.settings.serverHost, sizeof snapshot.settings.serverHost, "%s",
                          value.c_str());
        } else if (name == "server_port") {
            snapshot.settings.serverPort = std::atoi(value.c_str());
        } else if (name == "login") {
            snapshot.settings.loginFlag = std::atoi(value.c_str());
        } else if (!value.empty() &&
                   !SetSendOption(snapshot.options, name, value.c_str(), refusal)) {
            why = "its setting " + name + " is refused here: " + refusal;
            return false;
        }
    }
    if (snapshot.settings.loginFlag != 1) return true;
    if (OutboxAccountOf(current) != message.account) {
        why = "this process holds no credentials for the account " + message.account;
        return false;
    }
    // Shared, not copied: the secret stays in one wiped place.
    snapshot.options.password =
        current.options.password
            ? current.options.password
            : std::make_shared<const SecretText>(std::string_view(current.settings.password));
    return true;
}

OutboxDeliverer::~OutboxDeliverer() {
    EndPass();
}

void OutboxDeliverer::EndPass() {
    session_.reset();  // the session closes with QUIT as it goes
    SecureWipe(connectionKey_);
}

bool OutboxDeliverer::Connect(const SendSnapshot& snapshot, AttemptOutcome& failure) {
    const SendOptions& options = snapshot.options;
    SessionOptions sessionOptions;
    sessionOptions.tls = options.security;
    sessionOptions.verifyPeer = options.verifyPeer;
    sessionOptions.caFile = options.caFile;
    sessionOptions.heloName = options.heloName;
    sessionOptions.pipelining = options.pipelining;
    // The accepted recipients get the message; the ones refused for the
    // moment stay queued.
    sessionOptions.partialDelivery = true;
    session_ =
        std::make_unique<ObservedSession>(options.timeoutMs, sessionOptions, options.logDialogue);
    const bool login = snapshot.settings.loginFlag == 1;
    const std::string user = options.user.value_or(snapshot.settings.userName);
    if (session_->OpenSession(snapshot.settings.serverHost, login ? options.auth : Auth_None,
                              user.c_str(), PasswordOf(snapshot), snapshot.settings.serverPort,
                              "")) {
        return true;
    }
    // Whatever kept the session from opening (no connection, a busy or
    // refusing server, a refused login) may be mended before the message
    // grows too old.
    const SessionFailure& told = session_->Failure();
    failure = OutcomeOf(
        DeliveryVerdict::Temporary,
        told.reply.empty() ? "no session (error " + std::to_string(told.code) + ")" : told.reply);
    session_.reset();
    return false;
}

AttemptOutcome OutboxDeliverer::Deliver(const SendSnapshot& current, const OutboxMessage& message,
                                        const OutboxEnvelope& envelope) {
    SendSnapshot snapshot;
    std::string why;
    if (!DeliverySnapshotOf(message, current, snapshot, why)) {
        return OutcomeOf(DeliveryVerdict::Cancelled, why);
    }
    const ConnectionKeyText key(snapshot, PasswordOf(snapshot));
    if (session_ && (key.text != connectionKey_ || !session_->CanCarryAnotherMessage())) EndPass();
    const bool reused = session_ != nullptr;
    AttemptOutcome failure;
    if (!session_ && !Connect(snapshot, failure)) return failure;
    connectionKey_ = key.text;
    const StoredText text(message.bytes);
    const Envelope commands{envelope.sender, envelope.recipients};
    bool sent = session_->TransmitMessage(commands, text);
    // A kept connection that died while idle, before the server answered
    // anything of this message, is replaced: nothing can go twice.
    if (!sent && reused && session_->LostBeforeTheMessageStarted()) {
        session_->DropConnection();
        EndPass();
        if (!Connect(snapshot, failure)) return failure;
        connectionKey_ = key.text;
        sent = session_->TransmitMessage(commands, text);
    }
    const DeliveryReport& report = session_->LastDelivery();
    if (sent) return OutcomeOfDelivery(session_->GetLastReply(), report);
    const SessionFailure& told = session_->Failure();
    DeliveryFacts facts;
    facts.failed = true;
    facts.replyCode = ReplyCode(told.reply);
    facts.endOfDataWritten = report.endOfDataWritten;
    const AttemptOutcome outcome =
        OutcomeOf(VerdictOf(ClassifyDelivery(facts)),
                  told.reply.empty() ? "connection lost (error " + std::to_string(told.code) + ")"
                                     : told.reply);
    EndPass();
    return outcome;
}
