// The operations behind the message interface's exports, on a draft whose
// lock the caller holds. Each returns 0 when done and -1 when refused, with
// the outcome left for QUENDO_DLLGetLastError.
#pragma once

#include <cstddef>
#include <string>

#include "export/host_state.h"
#include "export/message_draft.h"

int SetDraftField(MessageDraft& draft, const std::string& field, const char* value);
int AddDraftHeader(MessageDraft& draft, const std::string& name, const std::string& value);
int AttachToDraft(MessageDraft& draft, DraftAttachment attachment);
int SendDraft(MessageDraft& draft, const SendSnapshot& snapshot);
// Into the snapshot's outbox instead: 0 once the message is on disk.
int QueueDraft(MessageDraft& draft, const SendSnapshot& snapshot);
int SaveDraft(MessageDraft& draft, const SendSnapshot& snapshot, const std::string& path);
// The answer's full length, or -1; see QUENDO_DLLMessageResult.
int CopyDraftResult(const MessageDraft& draft, const std::string& what, char* buffer, int size);
