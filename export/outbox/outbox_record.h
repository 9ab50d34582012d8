// What the outbox keeps of one message, and the two files it keeps it in: the
// message file, written once when the message is queued, and the small state
// file beside it, replaced whole at every change. Both end in a CRC-32 of
// everything before it, so a damaged or cut file is recognised as such.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct OutboxEnvelope {
    std::string sender;
    std::vector<std::string> recipients;
};

// The settings a delivery is made with, by name. No secret is ever among
// them: the account's name is kept, and its password is taken from the
// process's settings when the message is delivered.
using OutboxSettings = std::vector<std::pair<std::string, std::string>>;

struct OutboxMessage {
    // The Message-ID header's value, as written in the message.
    std::string messageId;
    // Which account may deliver it: the server, port and user name.
    std::string account;
    OutboxSettings settings;
    OutboxEnvelope envelope;
    // The message exactly as it goes after DATA, before dot-stuffing.
    std::string bytes;
    std::int64_t queuedAtMs = 0;
};

enum class OutboxState { Queued, Delivering, Delivered, Failed, Held };

// The first word of a state line.
const char* OutboxStateWord(OutboxState state);

struct OutboxProgress {
    OutboxState state = OutboxState::Queued;
    int attempts = 0;
    std::int64_t nextTryMs = 0;
    std::string lastReply;
    // Delivered: the server's queue id, when its reply named one.
    std::string queueId;
    // When it was delivered, failed or held.
    std::int64_t settledMs = 0;
    // Since a retry by hand: the age a message fails at counts from here.
    std::int64_t sinceMs = 0;
    // Failed or held: why, beyond the last reply.
    std::string why;
    // Not empty after a partial delivery: the recipients still to be tried,
    // in place of the envelope's.
    std::vector<std::string> remainingRecipients;
};

std::string EncodeOutboxMessage(const OutboxMessage& message);
// False for a file that is damaged, cut short or of another kind. With
// `headOnly` the message bytes are neither checked nor kept: `file` may then
// be the start of the file alone, holding at least the lines before them.
bool DecodeOutboxMessage(std::string_view file, OutboxMessage& message, bool headOnly = false);

std::string EncodeOutboxProgress(const OutboxProgress& progress);
bool DecodeOutboxProgress(std::string_view file, OutboxProgress& progress);

// CRC-32 (the polynomial of zlib and PNG). Written out here because a
// Windows host of quendo.dll gets no compression library with it.
std::uint32_t Crc32(std::string_view data);
