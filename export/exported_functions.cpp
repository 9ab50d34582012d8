// The three functions a host calls. Nothing thrown inside ever leaves them.
#include "export/exported_call_guard.h"
#include "export/mail_settings.h"
#include "export/send_operation.h"
#include "include/quendo.h"

extern "C" {

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLInit(const char* spareText, const char* serverHost,
                                              int32_t serverPort, int32_t loginFlag,
                                              const char* userName, const char* password,
                                              const char* senderAddress, int32_t spareNumber) {
    return GuardExportedCall([&] {
        StoreMailSettings(ProcessMailSettings(), spareText, serverHost, serverPort, loginFlag,
                          userName, password, senderAddress, spareNumber);
        return 0;
    });
}

QUENDO_API void QUENDO_CALL QUENDO_DLLUnInit(void) {}

QUENDO_API int32_t QUENDO_CALL QUENDO_DLLSendEmail(const char* recipients, const char* subject,
                                                   const char* content, int32_t, int32_t) {
    return GuardExportedCall(
        [&] { return RunSendOperation(ProcessMailSettings(), recipients, subject, content); });
}
}
