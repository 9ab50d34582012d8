// The process-wide mail settings: filled by the host's init call and read by
// every send. The store is the only state that outlives a call.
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

// The one store of the process, empty until the first init call.
MailSettings& ProcessMailSettings();

// Overwrites every field, in the order the host hands them over. A text longer
// than its field keeps its first capacity - 1 bytes; a null text is stored as
// empty. Nothing is validated.
void StoreMailSettings(MailSettings& settings, const char* spareText, const char* serverHost,
                       std::int32_t serverPort, std::int32_t loginFlag, const char* userName,
                       const char* password, const char* senderAddress, std::int32_t spareNumber);
