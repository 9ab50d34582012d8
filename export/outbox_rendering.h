// A message rendered once, for the outbox: the text a delivery sends after
// DATA, as the message writes it (the session's data writer adds the
// transparency), so that every attempt sends the same message with the same
// Message-ID.
#pragma once

#include <string>

#include "export/host_state.h"
#include "export/outbox/outbox_record.h"
#include "export/send_request.h"
#include "mime/mail_message.h"

// The message text and its envelope (the sender, then every To, Cc and Bcc
// address). False, with `failure`, when the text cannot be made (an
// attachment that cannot be read whole).
bool RenderMessage(const CMailMessage& message, OutboxMessage& rendered, std::string& failure);

// The request composed as a send composes it, then rendered.
bool RenderSendRequest(const SendSnapshot& snapshot, const SendRequest& request,
                       OutboxMessage& rendered, std::string& failure);
