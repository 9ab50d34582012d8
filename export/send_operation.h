// One delivery: composes the message from the host's texts, the settings and
// the options, and sends it over a new SMTP session.
#pragma once

#include <cstdint>
#include <string>

#include "export/host_state.h"
#include "smtp/delivery_report.h"
#include "export/mail_settings.h"
#include "export/send_request.h"
#include "smtp/message_source.h"

// Returns 0 when the server accepted the message and -1 otherwise; every step
// and failure is logged, and the outcome left for QUENDO_DLLGetLastError.
// The attachments are checked before the session opens.
int RunSendOperation(const SendSnapshot& snapshot, const SendRequest& request);

// What a delivery left beyond its result: the server's last reply (the
// final one, or the one that refused) and the failure's number (0 when
// delivered).
struct DeliveryOutcome {
    std::string reply;
    std::uint32_t failure = 0;
    // What the transaction learnt of the recipients and the final reply.
    DeliveryReport report;
    // Of the reply that decided the outcome.
    std::string enhancedCode;
};

// The transaction of a composed message over a kept or a new connection,
// logged and reported as RunSendOperation does: 0 delivered, -1 not.
int DeliverComposed(const SendSnapshot& snapshot, const Envelope& envelope,
                    const MessageSource& source, DeliveryOutcome& outcome);
// What a send of the message interface logs and resets before it delivers,
// as a send of QUENDO_DLLSendEmailEx does: its start, the host's texts of
// the request (unless log_content is 0), the warning of an unchecked
// certificate; the thread's last result starts anew.
void BeginMessageSend(const SendSnapshot& snapshot, const SendRequest& request);

// QUENDO_DLLSendEmail's message with the settings and the default options;
// a null text counts as empty. `replyTimeoutMs` bounds each wait of the
// session.
int RunSendOperation(const MailSettings& settings, const char* recipients, const char* subject,
                     const char* content, std::uint32_t replyTimeoutMs = DEFAULT_REPLY_TIMEOUT_MS);
