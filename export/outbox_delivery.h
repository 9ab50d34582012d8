// The outbox's link to the sessions: what a queued message keeps of the
// send's settings, and the delivery of a queued message over a session.
#pragma once

#include <memory>
#include <string>

#include "export/host_state.h"
#include "export/observed_session.h"
#include "export/outbox/outbox.h"

// Which account may deliver a message: server, port and user name.
std::string OutboxAccountOf(const SendSnapshot& snapshot);

// The settings a queued message is delivered with, as option names and
// values; never the password. The credentials are taken at delivery time
// from the settings of the process that delivers, when its account is the
// message's: a message file then holds no secret at all (no key to keep, on
// either system), and a changed password applies to the messages waiting.
OutboxSettings OutboxSettingsOf(const SendSnapshot& snapshot);

// The snapshot a queued message is delivered with: its own settings, the
// password of `current` when `current` is the message's account. False, with
// `why`, when this process has no credentials for it.
bool DeliverySnapshotOf(const OutboxMessage& message, const SendSnapshot& current,
                        SendSnapshot& snapshot, std::string& why);

// Delivers queued messages one after another, over one connection while
// they go to the same server with the same settings; the connection closes
// with QUIT at EndPass.
class OutboxDeliverer {
  public:
    OutboxDeliverer() = default;
    ~OutboxDeliverer();
    OutboxDeliverer(const OutboxDeliverer&) = delete;
    OutboxDeliverer& operator=(const OutboxDeliverer&) = delete;

    AttemptOutcome Deliver(const SendSnapshot& current, const OutboxMessage& message,
                            const OutboxEnvelope& envelope);
    void EndPass();

  private:
    bool Connect(const SendSnapshot& snapshot, AttemptOutcome& failure);

    std::unique_ptr<ObservedSession> session_;
    std::string connectionKey_;
};
