// The sessions that keep_alive leaves open between sends. A send takes one
// out and owns it until it puts it back, so no two transactions ever share
// a connection; sends from several threads each get their own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "export/observed_session.h"

// Everything a connection is opened with, so that a kept one serves only the
// sends it fits. The password is held as a digest keyed for this process
// alone, never as its text.
struct ConnectionKey {
    std::string serverHost;
    std::int32_t serverPort = 0;
    SmtpAuthMethod login = Auth_None;
    TlsMode security = TlsMode::None;
    bool verifyPeer = true;
    std::uint32_t timeoutMs = 0;
    bool logDialogue = false;
    bool pipelining = false;
    bool partialDelivery = false;
    std::uint32_t finalReplyTimeoutMs = 0;
    std::string user;
    std::array<unsigned char, 16> passwordDigest{};
    std::string caFile;
    std::string heloName;

    bool operator==(const ConnectionKey&) const = default;
};

// HMAC-MD5 of the password under a key drawn at random once per process.
std::array<unsigned char, 16> PasswordDigest(std::string_view password);

// A kept session opened with the settings `settingsKey` names, ready for
// the next message (RSET done when it was owed), or null when there is none.
// Kept sessions of other settings, idle past `idleLimitMs`, or found closed
// by the server are closed on the way (with QUIT where the connection can
// still carry one).
std::unique_ptr<ObservedSession> TakeKeptSession(const ConnectionKey& settingsKey,
                                              std::uint32_t idleLimitMs);
// Keeps the session for a later send of the same settings when its
// connection can carry another message; otherwise, or when enough are kept
// already, closes it.
void KeepSession(std::unique_ptr<ObservedSession> session, const ConnectionKey& settingsKey);
// Closes every kept session with QUIT.
void CloseKeptSessions();

// Closes a session that is not kept: with QUIT when its connection can carry
// one, else at once.
void CloseSessionNow(std::unique_ptr<ObservedSession> session);
