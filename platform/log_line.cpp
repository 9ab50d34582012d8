#include "platform/log_line.h"

#include <cstdint>
#include <cstring>

namespace platform {

void EmitLogRecord(const char* sourceName, int line, const LogRecord& record) {
    std::int32_t recordValue;
    std::memcpy(&recordValue,
                reinterpret_cast<const unsigned char*>(&record) + LOG4C_PRIORITY_OFFSET,
                sizeof recordValue);
    log_msg(sourceName, line, LOG_CATEGORY, recordValue, &record);
}

}  // namespace platform
