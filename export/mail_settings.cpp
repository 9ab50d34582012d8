#include "export/mail_settings.h"

#include <cstring>

#include "platform/secure_wipe.h"

namespace {

// Copies at most capacity - 1 bytes and always terminates the field.
template <std::size_t Capacity>
void CopyText(char (&field)[Capacity], const char* text) {
    const std::size_t length = text ? strnlen(text, Capacity - 1) : 0;
    if (length > 0) std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace

void StoreMailSettings(MailSettings& settings, const char* spareText, const char* serverHost,
                       std::int32_t serverPort, std::int32_t loginFlag, const char* userName,
                       const char* password, const char* senderAddress, std::int32_t spareNumber) {
    CopyText(settings.spareText, spareText);
    CopyText(settings.serverHost, serverHost);
    settings.serverPort = serverPort;
    settings.loginFlag = loginFlag;
    CopyText(settings.userName, userName);
    // A shorter password would leave the tail of the one before in the field.
    SecureWipe(settings.password, sizeof settings.password);
    CopyText(settings.password, password);
    CopyText(settings.senderAddress, senderAddress);
    settings.spareNumber = spareNumber;
    settings.mimeSwitch = 0;
    settings.htmlSwitch = 0;
    settings.ipAddressText = "ANY_IP_ADDRESS";
    settings.charsetTitle = "Chinese Simplified (GB2312)";
    settings.charsetName = "gb2312";
}
