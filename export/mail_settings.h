// The mail settings of the host's init call, read by every send (the
// process's copy lives in the host state, export/host_state.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MailSettings {
    // Fixed-capacity texts; a capacity counts the terminating zero.
    char spareText[264] = {};
    char serverHost[52] = {};
    std::int32_t serverPort = 0;
    std::int32_t loginFlag = 0;
    char userName[52] = {};
    char password[52] = {};
    char senderAddress[100] = {};
    std::int32_t spareNumber = 0;
    std::int32_t htmlSwitch = 0;
    std::int32_t mimeSwitch = 0;
    std::string charsetName;
    std::string charsetTitle;
    std::string ipAddressText;
};

// Overwrites every field, in the order the host hands them over. A text longer
// than its field keeps its first capacity - 1 bytes; a null text is stored as
// empty. Nothing is validated.
void StoreMailSettings(MailSettings& settings, const char* spareText, const char* serverHost,
                       std::int32_t serverPort, std::int32_t loginFlag, const char* userName,
                       const char* password, const char* senderAddress, std::int32_t spareNumber);
