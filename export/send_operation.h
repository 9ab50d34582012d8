// One delivery: composes a plain message from the host's three texts and the
// settings, and sends it over a new SMTP session, or over a kept one when
// connections are reused.
#pragma once

#include <cstdint>

#include "export/kept_sessions.h"
#include "export/mail_settings.h"

inline constexpr std::uint32_t DEFAULT_REPLY_TIMEOUT_MS = 60000;

// Returns 0 when the server accepted the message and -1 otherwise; every step
// and failure is logged. A null text counts as empty. `replyTimeoutMs` bounds
// each wait of the session (the host's call uses the default). With
// `reuse.keepAlive` the session stays open for the next send, whatever the
// outcome, as long as its connection can carry another message.
int RunSendOperation(const MailSettings& settings, const char* recipients, const char* subject,
                     const char* content, std::uint32_t replyTimeoutMs = DEFAULT_REPLY_TIMEOUT_MS,
                     const ConnectionReuse& reuse = {});
