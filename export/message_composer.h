// Builds the message of one send from the host's texts, the settings and the
// options.
#pragma once

#include <memory>

#include "export/host_state.h"
#include "export/send_request.h"
#include "mime/mail_message.h"

// The charset the texts are labelled with: the option, else the settings'.
std::string ChosenCharset(const SendSnapshot& snapshot);

// A rich request: text only gives a plain message; with HTML the body is
// multipart/alternative (text, HTML); attachments put multipart/mixed around
// the body, each file an application/octet-stream part named after it.
std::unique_ptr<CMailMessage> ComposeMessage(const SendSnapshot& snapshot,
                                             const SendRequest& request);
