// Builds the message of one send from the host's texts, the settings and the
// options.
#pragma once

#include <memory>

#include "export/host_state.h"
#include "export/message_draft.h"
#include "export/send_request.h"
#include "mime/mail_message.h"

// The charset the texts are labelled with: the option, else the settings'.
std::string ChosenCharset(const SendSnapshot& snapshot);
// A draft's charset, which its texts and its attachments' paths are in: its
// own field, else the chosen one.
std::string DraftCharset(const SendSnapshot& snapshot, const MessageDraft& draft);

// A rich request: text only gives a plain message, HTML only an HTML one;
// with both the body is multipart/alternative (text, HTML); attachments put
// multipart/mixed around the body, each file a part named after it, typed by
// its extension and labelled with the message's charset. A gb2312 label
// becomes gbk or gb18030 when the texts need it. The Message-ID's domain is
// the sender's, else helo_name, else the machine's full name.
std::unique_ptr<CMailMessage> ComposeMessage(const SendSnapshot& snapshot,
                                             const SendRequest& request);

// A draft of the message interface: as a rich request, its fields over the
// settings and options (from, from_name, charset), attachments from files
// or memory; parts with a content id are inline, in multipart/related around
// the HTML, as Python's email builds it:
//   mixed( alternative( text, related( html, inline... ) ), attachments... )
// with each container left out when it would hold one part. Its own header
// lines and those of priority, read_receipt_to, list_unsubscribe,
// in_reply_to and references follow the composer's.
std::unique_ptr<CMailMessage> ComposeDraft(const SendSnapshot& snapshot,
                                           const MessageDraft& draft);
