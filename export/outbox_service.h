// The process's side of the outbox: queueing for the exported calls, the one
// delivery worker, and the host's reading of the folder. Every function
// leaves its outcome for QUENDO_DLLGetLastError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/host_state.h"
#include "export/outbox/outbox.h"
#include "export/send_request.h"

// Whether sends of this snapshot go through the outbox instead of at once.
bool SendsGoThroughOutbox(const SendSnapshot& snapshot);

// Writes the rendered message into the snapshot's outbox and wakes the
// delivery worker (started at the first message): 0 once the message is on
// disk, -1 when it cannot be written (the system's number, 112 for a full
// disk, and a sentence naming the folder).
int QueueInOutbox(const SendSnapshot& snapshot, OutboxMessage message);
// QUENDO_DLLSendEmail's and QUENDO_DLLSendEmailEx's message, composed and
// rendered once, into the outbox; refused (87) when no attempt could deliver
// it: a port past the TCP range, or no recipient.
int QueueSendRequest(const SendSnapshot& snapshot, const SendRequest& request);
// A message rendered already (QUENDO_DLLMessageQueue's), refused as above.
int QueueRendered(const SendSnapshot& snapshot, OutboxMessage message);

// The state line of the message with this Message-ID (or outbox id); false
// when the outbox knows no such message.
bool OutboxStatusLine(const SendSnapshot& snapshot, std::string_view key, std::string& line);
// One line per message: its Message-ID, a blank, its state line.
bool OutboxListing(const SendSnapshot& snapshot, std::string& listing);
// See Outbox::Flush; delivered from the calling thread.
bool FlushOutbox(const SendSnapshot& snapshot, std::uint32_t timeoutMs);
bool RetryInOutbox(const SendSnapshot& snapshot, std::string_view key);
bool DropFromOutbox(const SendSnapshot& snapshot, std::string_view key);

// Stops the delivery worker once the message it delivers (if any) is done.
void StopOutboxWorker();

// A result text for the host: copied into `buffer` cut to size - 1 bytes and
// terminated (nothing for a null buffer or a size below 1); returns the
// text's full length.
std::int32_t CopyResultText(const std::string& text, char* buffer, std::int32_t size);
