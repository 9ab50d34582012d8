// The sessions that keep_alive leaves open between sends. A send takes one
// out and owns it until it puts it back, so no two transactions ever share
// a connection; sends from several threads each get their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "export/observed_session.h"

// `settingsKey` is everything a connection was opened with, the password
// too; the kept copies are wiped when they go.
//
// A kept session opened with the settings `settingsKey` names, ready for
// the next message (RSET done when it was owed), or null when there is none.
// Kept sessions of other settings, idle past `idleLimitMs`, or found closed
// by the server are closed on the way (with QUIT where the connection can
// still carry one).
std::unique_ptr<ObservedSession> TakeKeptSession(const std::string& settingsKey,
                                              std::uint32_t idleLimitMs);
// Keeps the session for a later send of the same settings when its
// connection can carry another message; otherwise, or when enough are kept
// already, closes it.
void KeepSession(std::unique_ptr<ObservedSession> session, const std::string& settingsKey);
// Closes every kept session with QUIT.
void CloseKeptSessions();

// Closes a session that is not kept: with QUIT when its connection can carry
// one, else at once.
void CloseSessionNow(std::unique_ptr<ObservedSession> session);
