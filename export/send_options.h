// What a host chooses for its later sends with QUENDO_DLLSetOption, beyond the
// settings of the init call. Every default is the send as it always was, so a
// host that sets nothing sees no change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/oauth2_options.h"
#include "platform/log_line.h"
#include "platform/secure_wipe.h"
#include "smtp/session_options.h"
#include "smtp/smtp_auth_method.h"

inline constexpr std::uint32_t DEFAULT_REPLY_TIMEOUT_MS = 60000;
inline constexpr std::uint32_t LONGEST_REPLY_TIMEOUT_MS = 600000;
inline constexpr std::uint32_t DEFAULT_KEEP_ALIVE_IDLE_MS = 30000;
inline constexpr std::uint32_t LONGEST_KEEP_ALIVE_IDLE_MS = 3600000;
inline constexpr std::uint32_t DEFAULT_OUTBOX_MAX_AGE_S = 2 * 24 * 3600;
inline constexpr std::uint32_t LONGEST_OUTBOX_MAX_AGE_S = 365 * 24 * 3600;
inline constexpr std::uint32_t DEFAULT_OUTBOX_KEEP_DAYS = 7;
inline constexpr std::uint32_t LONGEST_OUTBOX_KEEP_DAYS = 3650;
inline constexpr const char* DEFAULT_SENDER_NAME = "Veltrano";
inline constexpr const char* DEFAULT_MAILER = "Marvolin v2.17";

struct SendOptions {
    TlsMode security = TlsMode::None;
    // Empty: the system's store of trusted certificates.
    std::string caFile;
    bool verifyPeer = true;
    // The login of a send whose init call asked for one (login flag 1).
    SmtpAuthMethod auth = Auth_Login;
    // Unset: the init call's texts.
    std::optional<std::string> user;
    SharedSecret password;
    // Unset: the init call's charset.
    std::optional<std::string> charset;
    std::string fromName = DEFAULT_SENDER_NAME;
    // Unset: the sender.
    std::optional<std::string> replyTo;
    // Empty: no X-Mailer line.
    std::string mailer = DEFAULT_MAILER;
    // Empty: the machine's name.
    std::string heloName;
    std::uint32_t timeoutMs = DEFAULT_REPLY_TIMEOUT_MS;
    // Whether the subject and the body are written to the log.
    bool logContent = true;
    // The log's encoding (Linux: UTF-8 or GB2312); unset: the thread's, which
    // is UTF-8 on Linux and GB2312 on Windows.
    std::optional<platform::LogEncoding> logEncoding;
    // Linux: the log file when LOG4C_FILE is unset and no log4crc decides
    // (empty: no log then). Windows has no such option.
    std::string logFile;
    // Whether every command and reply is written to the log (credentials
    // masked, the message text left out).
    bool logDialogue = false;
    // MAIL, every RCPT and DATA in one write when the server offers
    // PIPELINING (greeting with EHLO to learn it).
    bool pipelining = false;
    // The connection stays open after a send for the next one.
    bool keepAlive = false;
    // A kept connection idle longer than this is closed with QUIT instead
    // of carrying the next message.
    std::uint32_t keepAliveIdleMs = DEFAULT_KEEP_ALIVE_IDLE_MS;
    // With at least one recipient accepted, the message goes to those and
    // the send reports the refused ones; otherwise one refusal ends it.
    bool partialDelivery = false;
    // How long the server may think over the end of data (RFC 5321 4.5.3.2.6
    // suggests 10 minutes); unset: timeoutMs.
    std::optional<std::uint32_t> finalReplyTimeoutMs;
    // Where an XOAUTH2 or OAUTHBEARER login's access token comes from.
    OAuth2Options oauth2;
    // The outbox folder; empty: none, and every send goes at once as ever.
    std::string outbox;
    // Every send of every export goes through the outbox, not only the
    // messages queued explicitly.
    bool outboxAlways = false;
    // A message still not delivered after this long has failed.
    std::uint32_t outboxMaxAgeS = DEFAULT_OUTBOX_MAX_AGE_S;
    // An outcome the server may or may not have taken is sent again (a
    // possible duplicate) instead of being held.
    bool outboxResendUnknown = false;
    // Delivered and failed messages are kept this many days, then removed.
    std::uint32_t outboxKeepDays = DEFAULT_OUTBOX_KEEP_DAYS;
};

// Sets the option `name` from `value`, or restores its default for a null
// value. An unknown name or a value the option does not take changes nothing
// and returns false, with an English sentence saying why in `refusal`.
bool SetSendOption(SendOptions& options, std::string_view name, const char* value,
                   std::string& refusal);

// The names QUENDO_DLLSetOption knows, in the order of the table.
std::vector<std::string_view> SendOptionNames();

// The rules of the option values, which the message interface's fields
// follow too: a text without CR or LF; one address, bare or as
// "Name <address>", that passes as an envelope address; a charset label of
// the characters of IANA's names.
bool HoldsLineBreak(std::string_view value);
bool IsOneAddress(std::string_view value);
bool IsCharsetName(std::string_view value);
