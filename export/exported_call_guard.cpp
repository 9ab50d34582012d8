#include "export/exported_call_guard.h"

#include "export/send_log_texts.h"
#include "platform/error_codes.h"
#include "platform/log_line.h"
#include "platform/platform.h"

void ReportOutOfMemory() noexcept {
    platform::LogLine(SEND_LOG_SOURCE, SEND_ERROR_TEXT, OUT_OF_MEMORY_TEXT);
    platform::SetLastError(ERROR_OUTOFMEMORY);
}

void ReportInternalFailure() noexcept {
    platform::LogLine(SEND_LOG_SOURCE, SEND_ERROR_TEXT, INTERNAL_FAILURE_TEXT);
}
