// The functions a host calls. Nothing thrown inside ever leaves them, and
// each leaves its outcome for QUENDO_DLLGetLastError.
#include "export/exported_call_guard.h"
#include "export/failure_sentence.h"
#include "export/host_error.h"
#include "export/host_state.h"
#include "export/kept_sessions.h"
#include "export/outbox_service.h"
#include "export/send_operation.h"
#include "export/send_result.h"
#include "include/quendo.h"

namespace {

std::string OrEmpty(const char* text) {
    return text ? text : "";
}

// With outbox_mode always the message goes into the outbox instead.
int SendOrQueue(const SendSnapshot& snapshot, const SendRequest& request) {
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
        ClearHostError();
        return 0;
    });
}

QUENDO_API void QUENDO_CALL QUENDO_DLLUnInit(void) {
    GuardExportedCall([] {
        StopOutboxWorker();
        CloseKeptSessions();
        ProcessHostState().RestoreOptionDefaults();
        ClearHostError();
        return 0;
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLSendEmail(const char* recipients, const char* subject,
                                                   const char* content, int32_t, int32_t) {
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
            SetHostError(HOST_ERROR_INVALID_PARAMETER, PrintableSentence(refusal));
            return -1;
        }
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
        request.rich = true;
        return SendOrQueue(ProcessHostState().Snapshot(), request);
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLGetLastError(char* buffer, int32_t size) {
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

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLOutboxStatus(const char* messageId, char* buffer,
                                                      int32_t size) {
    return GuardExportedCall([&] {
        std::string line;
        if (!OutboxStatusLine(ProcessHostState().Snapshot(), OrEmpty(messageId), line)) return -1;
        return CopyResultText(line, buffer, size);
    });
}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLOutboxFlush(int32_t timeoutMs) {
    return GuardExportedCall([&] {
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
