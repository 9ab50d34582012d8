// The calling thread's last error as the host reads it.
#pragma once

#include <cstdint>
#include <string>

#include "include/quendo.h"

namespace faults {

struct LastError {
    std::int32_t number;
    std::string sentence;
};

inline LastError HostLastError() {
    char sentence[512];
    const std::int32_t number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
    return {number, sentence};
}

}  // namespace faults
