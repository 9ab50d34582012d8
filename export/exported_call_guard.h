// Runs the body of an exported function so that no exception ever reaches the
// host: running out of memory, or any other failure thrown inside the call, is
// logged and turned into the result -1.
#pragma once

#include <cstdint>
#include <new>

// Logs the failure with the export layer's error line and leaves a last-error
// (ERROR_OUTOFMEMORY for an exhausted memory).
void ReportOutOfMemory() noexcept;
void ReportInternalFailure() noexcept;

template <typename Body>
std::int32_t GuardExportedCall(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
    } catch (...) {
        ReportInternalFailure();
    }
    return -1;
}
