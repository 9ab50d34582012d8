/*
 * Keeps one outcome per thread, so no lock is needed, but a host must ask for the error on the
 * thread that made the failed call.
 */
#include "export/host_error.h"

#include <algorithm>
#include <cstring>

namespace {

thread_local HostError threadError;

}  // namespace

void SetHostError(std::uint32_t number, std::string sentence) {
    threadError.number = number;
    threadError.sentence = std::move(sentence);
}

void ClearHostError() {
    threadError.number = 0;
    threadError.sentence.clear();
}

void LeaveHostErrorLiteral(std::uint32_t number, const char* sentence) noexcept {
    threadError.number = number;
    // An exception leaving a noexcept function would end the process; if the text cannot be
    // stored, the number still stands.
    try {
        threadError.sentence.assign(sentence);
    } catch (...) {
        threadError.sentence.clear();
    }
}

const HostError& ThreadHostError() {
    return threadError;
}

std::int32_t CopyHostError(char* buffer, std::int32_t size) {
    if (buffer && size > 0) {
        // One byte is held back for the terminator: size 10 keeps at most 9 bytes.
        const std::size_t kept =
            std::min(threadError.sentence.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, threadError.sentence.data(), kept);
        buffer[kept] = '\0';
    }
    return static_cast<std::int32_t>(threadError.number);
}
