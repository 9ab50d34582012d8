// What the host's calls leave for the sends that follow: the init call's
// settings and the options. Every send works on a snapshot taken at its
// start, so a host that calls QUENDO_DLLInit or QUENDO_DLLSetOption while
// other threads send never mixes the texts of two calls into one send.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "export/mail_settings.h"
#include "export/send_options.h"

// The settings and options of one send. Its copies of the password are
// wiped when it goes.
struct SendSnapshot {
    MailSettings settings;
    SendOptions options;

    SendSnapshot() = default;
    SendSnapshot(const SendSnapshot&) = default;
    SendSnapshot& operator=(const SendSnapshot&) = default;
    ~SendSnapshot();
};

class HostState {
  public:
    // The store's copies of the password are wiped with it, when the library
    // is unloaded.
    HostState() = default;
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    void StoreSettings(const char* spareText, const char* serverHost, std::int32_t serverPort,
                       std::int32_t loginFlag, const char* userName, const char* password,
                       const char* senderAddress, std::int32_t spareNumber);
    // See SetSendOption.
    bool SetOption(std::string_view name, const char* value, std::string& refusal);
    // Every option back to its default; the settings stay.
    void RestoreOptionDefaults();
    SendSnapshot Snapshot() const;

  private:
    mutable std::mutex lock_;
    SendSnapshot state_;
};

// The one state of the process, empty until the first init call.
HostState& ProcessHostState();
