// The functions a host calls. Nothing thrown inside ever leaves them, and
// each leaves its outcome for QUENDO_DLLGetLastError.
#include "export/access_tokens.h"
#include "export/exported_call_guard.h"
#include "export/failure_sentence.h"
#include "export/host_error.h"
#include "export/host_state.h"
#include "export/kept_sessions.h"
#include "export/message_handles.h"
#include "export/message_interface.h"
#include "export/outbox_service.h"
#include "export/send_operation.h"
#include "export/send_result.h"
#include "include/quendo.h"
#include "platform/tls_channel.h"

namespace {

// A host may pass null for a text it doesn't have, and building a std::string from a null pointer
// is undefined, so null becomes the empty text here. The values of QUENDO_DLLSetOption and
// QUENDO_DLLMessageSet skip this step and travel on as raw pointers, so null stays distinct from
// empty there.
std::string OrEmpty(const char* text) {
    return text ? text : "";
}

// Runs `operation` on the draft of `handle` under its lock; an unknown
// handle is refused.
template <typename Operation>
int OnDraft(QUENDO_MESSAGE* handle, Operation&& operation) {
    // The lock is taken inside the guarded body, so an exception thrown by the operation unlocks
    // the draft first and is turned into -1 afterwards.
    return GuardExportedCall([&] {
        // The shared pointer keeps the draft alive for this call even if another thread frees the
        // handle meanwhile. It has to be declared before the lock guard: locals go in reverse
        // order, so the mutex is released before the last reference to its owner can disappear.
        const std::shared_ptr<HeldDraft> held = FindDraft(handle);
        if (!held) return -1;
        // Held until the operation returns, so a second call on the same handle waits, during a
        // send for as long as the send takes. Other drafts have their own lock and are not held
        // up.
        const std::lock_guard<std::mutex> guard(held->lock);
        return operation(held->draft);
    });
}

DraftAttachment Attachment(const char* name, const char* contentType, const char* contentId) {
    DraftAttachment attachment;
    attachment.name = OrEmpty(name);
    attachment.contentType = OrEmpty(contentType);
    attachment.contentId = OrEmpty(contentId);
    return attachment;
}

// With outbox_mode always the message goes into the outbox instead.
int SendOrQueue(const SendSnapshot& snapshot, const SendRequest& request) {
    // The choice and the work use the same snapshot, so an option changed by another thread in
    // between cannot affect a call already under way.
    if (SendsGoThroughOutbox(snapshot)) return QueueSendRequest(snapshot, request);
    return RunSendOperation(snapshot, request);
}

}  // namespace

extern "C" {

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLInit(const char* spareText, const char* serverHost,
                                              int32_t serverPort, int32_t loginFlag,
                                              const char* userName, const char* password,
                                              const char* senderAddress, int32_t spareNumber) {
    return GuardExportedCall([&] {
        ProcessHostState().StoreSettings(spareText, serverHost, serverPort, loginFlag, userName,
                                         password, senderAddress, spareNumber);
        // Cleared last: if storing throws, this line is skipped and the guard's failure is what
        // the host reads.
        ClearHostError();
        return 0;
    });
}

QUENDO_API void QUENDO_CALL QUENDO_DLLUnInit(void) {
    // The function returns nothing, so the guard's result is dropped; a failure can still be read
    // through QUENDO_DLLGetLastError.
    GuardExportedCall([] {
        // Comes before the sessions, tokens and options are taken away, because a send still
        // running after those steps could open or fetch them again.
        StopOutboxWorker();
        CloseKeptSessions();
        ForgetAccessTokens();
        ProcessHostState().RestoreOptionDefaults();
        platform::DropTrustedCertificates();
        ClearHostError();
        return 0;
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLSendEmail(const char* recipients, const char* subject,
                                                   const char* content, int32_t, int32_t) {
    // The two unnamed numbers are accepted and ignored, and rich keeps its default, unlike in
    // QUENDO_DLLSendEmailEx.
    return GuardExportedCall([&] {
        SendRequest request;
        request.to = OrEmpty(recipients);
        request.subject = OrEmpty(subject);
        request.text = OrEmpty(content);
        return SendOrQueue(ProcessHostState().Snapshot(), request);
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLSetOption(const char* name, const char* value) {
    return GuardExportedCall([&] {
        std::string refusal;
        if (!ProcessHostState().SetOption(OrEmpty(name), value, refusal)) {
            // The refusal is folded to one printable line first, so a line break or control byte
            // in it never reaches the host raw.
            SetHostError(HOST_ERROR_INVALID_PARAMETER, PrintableSentence(refusal));
            return -1;
        }
        // The file may have new contents under its old name.
        if (OrEmpty(name) == "ca_file") platform::DropTrustedCertificates();
        ClearHostError();
        return 0;
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLSendEmailEx(const char* to, const char* cc,
                                                     const char* bcc, const char* subject,
                                                     const char* text, const char* html,
                                                     const char* attachments) {
    return GuardExportedCall([&] {
        SendRequest request;
        request.to = OrEmpty(to);
        request.cc = OrEmpty(cc);
        request.bcc = OrEmpty(bcc);
        request.subject = OrEmpty(subject);
        request.text = OrEmpty(text);
        request.html = OrEmpty(html);
        request.attachments = SplitAttachmentList(OrEmpty(attachments));
        // Set on every call of this function, even when cc, bcc, html and attachments are all
        // null.
        request.rich = true;
        return SendOrQueue(ProcessHostState().Snapshot(), request);
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLGetLastError(char* buffer, int32_t size) {
    // Runs without the guard, which would overwrite the very outcome being asked for if it caught
    // something. CopyHostError only copies bytes out of the thread's record and allocates nothing.
    return CopyHostError(buffer, size);
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLGetLastResult(const char* what, char* buffer,
                                                       int32_t size) {
    // A query leaves the host error as it is, even when memory runs out.
    try {
        return CopyLastResultField(what, buffer, size);
    } catch (...) {
        return -1;
    }
}

QUENDO_API QUENDO_MESSAGE* QUENDO_CALL QUENDO_DLLMessageNew(void) {
    // A pointer doesn't fit the guard's 32-bit result, so the handle is carried out through this
    // variable. It stays null when registering the draft throws, and that is how the host sees the
    // failure.
    QUENDO_MESSAGE* handle = nullptr;
    GuardExportedCall([&] {
        handle = RegisterDraft();
        ClearHostError();
        return 0;
    });
    return handle;
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageFree(QUENDO_MESSAGE* m) {
    return GuardExportedCall([&] {
        if (!ReleaseDraft(m)) return -1;
        ClearHostError();
        return 0;
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSet(QUENDO_MESSAGE* m, const char* field,
                                                const char* value) {
    // The value goes on as a raw pointer, whereas the header function below turns a null value
    // into an empty one.
    return OnDraft(m, [&](MessageDraft& draft) { return SetDraftField(draft, OrEmpty(field), value); });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageAddHeader(QUENDO_MESSAGE* m, const char* name,
                                                      const char* value) {
    return OnDraft(m, [&](MessageDraft& draft) {
        return AddDraftHeader(draft, OrEmpty(name), OrEmpty(value));
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageAttachFile(QUENDO_MESSAGE* m, const char* path,
                                                       const char* name,
                                                       const char* content_type,
                                                       const char* content_id) {
    return OnDraft(m, [&](MessageDraft& draft) {
        DraftAttachment attachment = Attachment(name, content_type, content_id);
        attachment.path = OrEmpty(path);
        // Checked before the draft is touched, so a refused call leaves its attachments as they
        // were.
        if (attachment.path.empty()) {
            SetHostError(HOST_ERROR_INVALID_PARAMETER, "an attachment needs the path of its file");
            return -1;
        }
        return AttachToDraft(draft, std::move(attachment));
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageAttachData(QUENDO_MESSAGE* m, const void* bytes,
                                                       size_t size, const char* name,
                                                       const char* content_type,
                                                       const char* content_id) {
    return OnDraft(m, [&](MessageDraft& draft) {
        // Null is refused only together with a size above zero. Null with size 0 passes and gives
        // an empty attachment, since the range built from it below is empty.
        if (!bytes && size > 0) {
            SetHostError(HOST_ERROR_INVALID_PARAMETER, "attachment bytes are null");
            return -1;
        }
        DraftAttachment attachment = Attachment(name, content_type, content_id);
        // Copies the bytes, so the host may free or reuse its buffer once the call returns. Copies
        // of the attachment share this one constant string instead of duplicating it.
        attachment.bytes = std::make_shared<const std::string>(
            static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
        // Bytes in memory have no file path that could supply a name, so a fixed one stands in.
        if (attachment.name.empty()) attachment.name = "attachment.bin";
        return AttachToDraft(draft, std::move(attachment));
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSetProgress(QUENDO_MESSAGE* m,
                                                        QuendoProgressCallback callback,
                                                        void* context) {
    return OnDraft(m, [&](MessageDraft& draft) {
        // Callback and context are replaced together under the draft's lock, so a send never sees
        // one without the other. Only the context pointer is kept; what it points to remains the
        // host's to keep alive.
        draft.progress = callback;
        draft.progressContext = context;
        ClearHostError();
        return 0;
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSend(QUENDO_MESSAGE* m) {
    return OnDraft(m, [&](MessageDraft& draft) {
        // The host state's lock is taken while the draft's is held, and released again once the
        // snapshot is copied. Code that holds the host state's lock must therefore never wait for
        // a draft.
        return SendDraft(draft, ProcessHostState().Snapshot());
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageSave(QUENDO_MESSAGE* m, const char* path) {
    return OnDraft(m, [&](MessageDraft& draft) {
        return SaveDraft(draft, ProcessHostState().Snapshot(), OrEmpty(path));
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageQueue(QUENDO_MESSAGE* m) {
    return OnDraft(m, [&](MessageDraft& draft) {
        return QueueDraft(draft, ProcessHostState().Snapshot());
    });
}

QUENDO_API int QUENDO_CALL QUENDO_DLLMessageResult(QUENDO_MESSAGE* m, const char* what,
                                                   char* buffer, int size) {
    return OnDraft(m, [&](MessageDraft& draft) {
        return CopyDraftResult(draft, OrEmpty(what), buffer, size);
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLOutboxStatus(const char* messageId, char* buffer,
                                                      int32_t size) {
    return GuardExportedCall([&] {
        std::string line;
        // On failure the host's buffer is left untouched. On success the result is whatever
        // CopyResultText returns, not a fixed 0.
        if (!OutboxStatusLine(ProcessHostState().Snapshot(), OrEmpty(messageId), line)) return -1;
        return CopyResultText(line, buffer, size);
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLOutboxFlush(int32_t timeoutMs) {
    return GuardExportedCall([&] {
        // A negative timeout counts as 0. Cast directly, -1 would become 4294967295 ms, a wait of
        // about 49 days.
        const std::uint32_t timeout = timeoutMs > 0 ? static_cast<std::uint32_t>(timeoutMs) : 0;
        return FlushOutbox(ProcessHostState().Snapshot(), timeout) ? 0 : -1;
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLOutboxList(char* buffer, int32_t size) {
    return GuardExportedCall([&] {
        std::string listing;
        if (!OutboxListing(ProcessHostState().Snapshot(), listing)) return -1;
        return CopyResultText(listing, buffer, size);
    });
}
}
