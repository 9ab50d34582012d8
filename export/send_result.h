// The outcome of the calling thread's last send: the host error (number and
// sentence, for QUENDO_DLLGetLastError) and the fields of the failure value
// QUENDO_DLLGetLastResult answers, both set here from the same facts.
#pragma once

#include <cstdint>
#include <string>

#include "export/failure_sentence.h"
#include "smtp/delivery_report.h"
#include "smtp/delivery_status.h"

// A send begins: until it ends, its fields say an unforeseen failure.
void BeginSendResult();
// The outbox took the message: a success whose field message_id names it.
void ReportQueued(const std::string& messageId);
// The message was taken, for every recipient or (partial delivery) for the
// accepted ones. The sentence names the queue id and the refused
// recipients; with neither it is empty, as for every success.
void ReportSuccess(const std::string& host, const DeliveryReport& report);
// `report` holds what the transaction learnt before it failed; its refused
// recipients join the sentence when `listRefused` (partial delivery: the
// failure names one of several).
void ReportFailure(const FailureFacts& facts, const DeliveryReport& report = {},
                   bool listRefused = false);
// A failure before the session, with a sentence of its own.
void ReportFailureBeforeSession(FailureKind kind, std::uint32_t number,
                                const std::string& sentence);

// The status the thread's last send stored.
DeliveryStatus LastSendStatus();
// The last send was stopped by the host (its progress callback).
void NoteSendCancelled();
// The refresh token the token endpoint rotated to during the send, for the
// field "oauth2_refresh_token" (empty: not rotated).
void ReportRefreshToken(const std::string& refreshToken);

// Copies the field `what` of the thread's last send into `buffer` (cut to
// size - 1 bytes, always terminated; nothing for a null buffer or a size
// below 1) and returns the field's whole length, or -1 for an unknown name.
std::int32_t CopyLastResultField(const char* what, char* buffer, std::int32_t size);

// The names of the kinds and steps as the fields give them.
const char* KindName(FailureKind kind);
const char* StepName(SessionStep step);
