/*
 * Keeps the process's one set of mail settings and options behind a mutex and hands out copies, so
 * a send works on values from a single moment and doesn't hold this lock while it runs.
 */
#include "export/host_state.h"

#include "platform/secure_wipe.h"

SendSnapshot::~SendSnapshot() {
    // The size is right only while password is an array inside the settings; for a pointer, sizeof
    // would give the pointer's size.
    SecureWipe(settings.password, sizeof settings.password);
}

void HostState::StoreSettings(const char* spareText, const char* serverHost,
                              std::int32_t serverPort, std::int32_t loginFlag, const char* userName,
                              const char* password, const char* senderAddress,
                              std::int32_t spareNumber) {
    const std::lock_guard<std::mutex> held(lock_);
    StoreMailSettings(state_.settings, spareText, serverHost, serverPort, loginFlag, userName,
                      password, senderAddress, spareNumber);
}

bool HostState::SetOption(std::string_view name, const char* value, std::string& refusal) {
    const std::lock_guard<std::mutex> held(lock_);
    return SetSendOption(state_.options, name, value, refusal);
}

void HostState::RestoreOptionDefaults() {
    const std::lock_guard<std::mutex> held(lock_);
    state_.options = SendOptions{};
}

SendSnapshot HostState::Snapshot() const {
    const std::lock_guard<std::mutex> held(lock_);
    return state_;
}

HostState& ProcessHostState() {
    static HostState state;
    return state;
}
