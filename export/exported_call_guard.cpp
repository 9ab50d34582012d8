#include "export/exported_call_guard.h"

#include "export/host_error.h"
#include "export/send_log_texts.h"
#include "platform/error_codes.h"
#include "platform/log_line.h"
#include "platform/platform.h"

namespace {

// The sentences are literals: no memory is needed to leave them.
constexpr const char* OUT_OF_MEMORY_SENTENCE = "memory ran out";
constexpr const char* INTERNAL_FAILURE_SENTENCE = "internal error";

}  // namespace

void ReportOutOfMemory() noexcept {
    platform::LogLine(SEND_LOG_SOURCE, SEND_ERROR_TEXT, OUT_OF_MEMORY_TEXT);
    // First: reaching a thread's own storage may clear the system's
    // last-error on Windows.
    LeaveHostErrorLiteral(ERROR_OUTOFMEMORY, OUT_OF_MEMORY_SENTENCE);
    platform::SetLastError(ERROR_OUTOFMEMORY);
}

void ReportInternalFailure() noexcept {
    platform::LogLine(SEND_LOG_SOURCE, SEND_ERROR_TEXT, INTERNAL_FAILURE_TEXT);
    LeaveHostErrorLiteral(ERROR_INTERNAL_FAILURE, INTERNAL_FAILURE_SENTENCE);
}
