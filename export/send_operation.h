// One delivery: composes the message from the host's texts, the settings and
// the options, and sends it over a new SMTP session.
#pragma once

#include <cstdint>

#include "export/host_state.h"
#include "export/mail_settings.h"
#include "export/send_request.h"

// Returns 0 when the server accepted the message and -1 otherwise; every step
// and failure is logged, and the outcome left for QUENDO_DLLGetLastError.
// The attachments are checked before the session opens.
int RunSendOperation(const SendSnapshot& snapshot, const SendRequest& request);

// QUENDO_DLLSendEmail's message with the settings and the default options;
// a null text counts as empty. `replyTimeoutMs` bounds each wait of the
// session.
int RunSendOperation(const MailSettings& settings, const char* recipients, const char* subject,
                     const char* content, std::uint32_t replyTimeoutMs = DEFAULT_REPLY_TIMEOUT_MS);
