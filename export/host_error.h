// The outcome of the calling thread's last exported call, as
// QUENDO_DLLGetLastError gives it: a number and an English sentence.
#pragma once

#include <cstdint>
#include <string>

// Numbers of failures that have no socket or file number of their own. They
// keep the values Windows gives them.
inline constexpr std::uint32_t HOST_ERROR_INVALID_PARAMETER = 87;  // a refused option
inline constexpr std::uint32_t ERROR_INTERNAL_FAILURE = 1359;      // an unforeseen failure

struct HostError {
    std::uint32_t number = 0;
    std::string sentence;
};

// The calling thread's outcome.
void SetHostError(std::uint32_t number, std::string sentence);
void ClearHostError();
// For the failure paths that must not throw: a short literal fits the text's
// own buffer, so nothing is allocated.
void LeaveHostErrorLiteral(std::uint32_t number, const char* sentence) noexcept;
// A copy of the calling thread's outcome.
HostError ThreadHostError();

// Copies the sentence into `buffer` (cut to size - 1 bytes, always
// terminated; nothing for a null buffer or a size below 1) and returns the
// number.
std::int32_t CopyHostError(char* buffer, std::int32_t size);
