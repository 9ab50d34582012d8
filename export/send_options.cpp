#include "export/send_options.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "mime/mail_address.h"
#include "platform/ascii_case.h"
#include "platform/platform.h"
#include "smtp/message_source.h"

namespace {

// One option: its name, the values it takes (for the refusal), how a text
// sets it and how its default comes back. New options are new rows.
struct OptionRow {
    std::string_view name;
    const char* accepted;
    bool (*set)(SendOptions& options, std::string_view value);
    void (*restore)(SendOptions& options);
    // A refused value is not repeated.
    bool secret = false;
};

// Takes one member out of a freshly built SendOptions, so a default is written once, in the
// struct, and not again in the table. With the member as a template argument, the function fits
// the row's plain pointer.
template <auto Member>
void RestoreDefault(SendOptions& options) {
    options.*Member = SendOptions{}.*Member;
}

// A row for an option that takes one of a few fixed words.
template <typename Value, std::size_t Count>
bool SetFromWords(Value& field, std::string_view value,
                  const std::array<std::pair<std::string_view, Value>, Count>& words) {
    // The match is exact and case-sensitive: "TLS" is refused where "tls" is a word.
    const auto found = std::find_if(words.begin(), words.end(),
                                    [&](const auto& word) { return word.first == value; });
    if (found == words.end()) return false;
    field = found->second;
    return true;
}


// A name to greet with: printable ASCII without blanks.
bool IsGreetingName(std::string_view value) {
    // Bytes from 128 up fail whether char is signed (negative, so below the blank) or unsigned
    // (above 126).
    return !value.empty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 127; });
}

bool IsReadableFile(std::string_view path) {
    platform::InputFile file;
    return !path.empty() && file.Open(std::string(path));
}



// A whole number from `smallest` to `largest`.
bool SetWholeNumber(std::uint32_t& field, std::string_view value, std::uint32_t smallest,
                    std::uint32_t largest) {
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size()) return false;
    if (number < smallest || number > largest) return false;
    field = number;
    return true;
}

bool SetMilliseconds(std::uint32_t& field, std::string_view value, std::uint32_t largest) {
    return SetWholeNumber(field, value, 1, largest);
}

bool SetTimeout(SendOptions& options, std::string_view value) {
    return SetMilliseconds(options.timeoutMs, value, LONGEST_REPLY_TIMEOUT_MS);
}

bool SetSwitch(bool& field, std::string_view value) {
    return SetFromWords(
        field, value,
        std::array<std::pair<std::string_view, bool>, 2>{{{"1", true}, {"0", false}}});
}

template <std::size_t Count>
bool SetLogEncoding(
    SendOptions& options, std::string_view value,
    const std::array<std::pair<std::string_view, platform::LogEncoding>, Count>& words) {
    platform::LogEncoding encoding{};
    if (!SetFromWords(encoding, value, words)) return false;
    options.logEncoding = encoding;
    return true;
}

bool SetOneLine(std::string& field, std::string_view value) {
    if (HoldsLineBreak(value)) return false;
    field = value;
    return true;
}

bool SetSecret(SharedSecret& field, std::string_view value) {
    if (HoldsLineBreak(value)) return false;
    field = std::make_shared<const SecretText>(value);
    return true;
}

// The tenant goes into the token URL's path: nothing that could leave it.
bool SetTenant(std::string& field, std::string_view value) {
    const bool fits = !value.empty() && value.size() <= 100 &&
                      std::all_of(value.begin(), value.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                 (c >= '0' && c <= '9') || c == '.' || c == '-';
                      });
    if (fits) field = value;
    return fits;
}

// An access token goes to no endpoint but over TLS.
bool SetHttpsUrl(std::string& field, std::string_view value) {
    constexpr std::string_view scheme = "https://";
    const bool fits = value.size() > scheme.size() && value.substr(0, scheme.size()) == scheme &&
                      std::all_of(value.begin(), value.end(),
                                  [](char c) { return c > ' ' && c < 127; });
    if (fits) field = value;
    return fits;
}

const OptionRow optionTable[] = {
    {"security", "none, starttls or tls",
     [](SendOptions& o, std::string_view v) {
         return SetFromWords(
             o.security, v,
             std::array<std::pair<std::string_view, TlsMode>, 3>{{{"none", TlsMode::None},
                                                                  {"starttls", TlsMode::StartTls},
                                                                  {"tls", TlsMode::Implicit}}});
     },
     RestoreDefault<&SendOptions::security>},
    {"ca_file", "the path of a readable PEM file",
     [](SendOptions& o, std::string_view v) {
         if (!IsReadableFile(v)) return false;
         o.caFile = v;
         return true;
     },
     RestoreDefault<&SendOptions::caFile>},
    {"verify", "peer or none",
     [](SendOptions& o, std::string_view v) {
         return SetFromWords(
             o.verifyPeer, v,
             std::array<std::pair<std::string_view, bool>, 2>{{{"peer", true}, {"none", false}}});
     },
     RestoreDefault<&SendOptions::verifyPeer>},
    {"auth", "login, cram-md5, plain, xoauth2, oauthbearer or auto",
     [](SendOptions& o, std::string_view v) {
         return SetFromWords(o.auth, v,
                             std::array<std::pair<std::string_view, SmtpAuthMethod>, 6>{
                                 {{"login", Auth_Login},
                                  {"cram-md5", Auth_CramMd5},
                                  {"plain", Auth_Plain},
                                  {"xoauth2", Auth_XOAuth2},
                                  {"oauthbearer", Auth_OAuthBearer},
                                  {"auto", Auth_Auto}}});
     },
     RestoreDefault<&SendOptions::auth>},
    {"user", "a text without line breaks",
     [](SendOptions& o, std::string_view v) {
         if (HoldsLineBreak(v)) return false;
         // An empty text still leaves the optional set, which differs from the unset state that
         // RestoreDefault brings back.
         o.user = std::string(v);
         return true;
     },
     RestoreDefault<&SendOptions::user>},
    {"password", "a text without line breaks",
     [](SendOptions& o, std::string_view v) {
         if (HoldsLineBreak(v)) return false;
         o.password = std::make_shared<const SecretText>(v);
         return true;
     },
     RestoreDefault<&SendOptions::password>,
     true},
    {"charset", "gb2312, utf-8 or another IANA charset name",
     [](SendOptions& o, std::string_view v) {
         if (!IsCharsetName(v)) return false;
         o.charset = platform::LowerAscii(v);
         return true;
     },
     RestoreDefault<&SendOptions::charset>},
    {"from_name", "a text without line breaks",
     [](SendOptions& o, std::string_view v) {
         if (HoldsLineBreak(v)) return false;
         o.fromName = v;
         return true;
     },
     RestoreDefault<&SendOptions::fromName>},
    {"reply_to", "one address, bare or as \"Name <address>\"",
     [](SendOptions& o, std::string_view v) {
         if (!IsOneAddress(v)) return false;
         o.replyTo = std::string(v);
         return true;
     },
     RestoreDefault<&SendOptions::replyTo>},
    {"mailer", "a text without line breaks (empty: no X-Mailer line)",
     [](SendOptions& o, std::string_view v) {
         if (HoldsLineBreak(v)) return false;
         o.mailer = v;
         return true;
     },
     RestoreDefault<&SendOptions::mailer>},
    {"helo_name", "a name of printable ASCII characters without blanks",
     [](SendOptions& o, std::string_view v) {
         if (!IsGreetingName(v)) return false;
         o.heloName = v;
         return true;
     },
     RestoreDefault<&SendOptions::heloName>},
    {"timeout_ms", "a whole number from 1 to 600000", SetTimeout,
     RestoreDefault<&SendOptions::timeoutMs>},
    {"log_content", "1 or 0",
     [](SendOptions& o, std::string_view v) { return SetSwitch(o.logContent, v); },
     RestoreDefault<&SendOptions::logContent>},
    {"log_dialogue", "1 or 0",
     [](SendOptions& o, std::string_view v) { return SetSwitch(o.logDialogue, v); },
     RestoreDefault<&SendOptions::logDialogue>},
// Windows' log is GB2312, and goes where LOG4C_FILE says, as it always did.
#if defined(_WIN32)
    {"log_encoding", "gb2312 (the Windows log is GB2312)",
     [](SendOptions& o, std::string_view v) {
         return SetLogEncoding(o, v,
                               std::array<std::pair<std::string_view, platform::LogEncoding>, 1>{
                                   {{"gb2312", platform::LogEncoding::Gb2312}}});
     },
     RestoreDefault<&SendOptions::logEncoding>},
#else
    {"log_encoding", "utf-8 or gb2312",
     [](SendOptions& o, std::string_view v) {
         return SetLogEncoding(o, v,
                               std::array<std::pair<std::string_view, platform::LogEncoding>, 2>{
                                   {{"utf-8", platform::LogEncoding::Utf8},
                                    {"gb2312", platform::LogEncoding::Gb2312}}});
     },
     RestoreDefault<&SendOptions::logEncoding>},
    {"log_file", "a path without line breaks",
     [](SendOptions& o, std::string_view v) {
         if (v.empty() || HoldsLineBreak(v)) return false;
         o.logFile = std::string(v);
         return true;
     },
     RestoreDefault<&SendOptions::logFile>},
#endif
    {"pipelining", "off or auto",
     [](SendOptions& o, std::string_view v) {
         return SetFromWords(o.pipelining, v,
                             std::array<std::pair<std::string_view, bool>, 2>{
                                 {{"off", false}, {"auto", true}}});
     },
     RestoreDefault<&SendOptions::pipelining>},
    {"keep_alive", "1 or 0",
     [](SendOptions& o, std::string_view v) { return SetSwitch(o.keepAlive, v); },
     RestoreDefault<&SendOptions::keepAlive>},
    {"keep_alive_idle_ms", "a whole number from 1 to 3600000",
     [](SendOptions& o, std::string_view v) {
         return SetMilliseconds(o.keepAliveIdleMs, v, LONGEST_KEEP_ALIVE_IDLE_MS);
     },
     RestoreDefault<&SendOptions::keepAliveIdleMs>},
    {"partial_delivery", "1 or 0",
     [](SendOptions& o, std::string_view v) { return SetSwitch(o.partialDelivery, v); },
     RestoreDefault<&SendOptions::partialDelivery>},
    {"final_reply_timeout_ms", "a whole number from 1 to 600000",
     [](SendOptions& o, std::string_view v) {
         std::uint32_t milliseconds = 0;
         if (!SetMilliseconds(milliseconds, v, LONGEST_REPLY_TIMEOUT_MS)) return false;
         o.finalReplyTimeoutMs = milliseconds;
         return true;
     },
     RestoreDefault<&SendOptions::finalReplyTimeoutMs>},
    {"oauth2_provider", "microsoft, google or none",
     [](SendOptions& o, std::string_view v) {
         return SetFromWords(o.oauth2.provider, v,
                             std::array<std::pair<std::string_view, OAuth2Provider>, 3>{
                                 {{"microsoft", OAuth2Provider::Microsoft},
                                  {"google", OAuth2Provider::Google},
                                  {"none", OAuth2Provider::None}}});
     },
     [](SendOptions& o) { o.oauth2.provider = OAuth2Provider::None; }},
    {"oauth2_tenant", "a tenant id or domain (letters, digits, '.', '-')",
     [](SendOptions& o, std::string_view v) { return SetTenant(o.oauth2.tenant, v); },
     [](SendOptions& o) { o.oauth2.tenant.clear(); }},
    {"oauth2_token_url", "an https URL",
     [](SendOptions& o, std::string_view v) { return SetHttpsUrl(o.oauth2.tokenUrl, v); },
     [](SendOptions& o) { o.oauth2.tokenUrl.clear(); }},
    {"oauth2_client_id", "a text without line breaks",
     [](SendOptions& o, std::string_view v) { return SetOneLine(o.oauth2.clientId, v); },
     [](SendOptions& o) { o.oauth2.clientId.clear(); }},
    {"oauth2_client_secret", "a text without line breaks",
     [](SendOptions& o, std::string_view v) { return SetSecret(o.oauth2.clientSecret, v); },
     [](SendOptions& o) { o.oauth2.clientSecret.reset(); }, true},
    {"oauth2_refresh_token", "a text without line breaks",
     [](SendOptions& o, std::string_view v) { return SetSecret(o.oauth2.refreshToken, v); },
     [](SendOptions& o) { o.oauth2.refreshToken.reset(); }, true},
    {"oauth2_scope", "a text without line breaks",
     [](SendOptions& o, std::string_view v) { return SetOneLine(o.oauth2.scope, v); },
     [](SendOptions& o) { o.oauth2.scope.clear(); }},
    {"oauth2_grant", "refresh_token or client_credentials",
     [](SendOptions& o, std::string_view v) {
         return SetFromWords(o.oauth2.grant, v,
                             std::array<std::pair<std::string_view, OAuth2Grant>, 2>{
                                 {{"refresh_token", OAuth2Grant::RefreshToken},
                                  {"client_credentials", OAuth2Grant::ClientCredentials}}});
     },
     [](SendOptions& o) { o.oauth2.grant = OAuth2Grant::RefreshToken; }},
    {"outbox", "a folder path without line breaks (empty: no outbox)",
     [](SendOptions& o, std::string_view v) {
         if (HoldsLineBreak(v)) return false;
         o.outbox = v;
         return true;
     },
     RestoreDefault<&SendOptions::outbox>},
    {"outbox_mode", "queue or always",
     [](SendOptions& o, std::string_view v) {
         return SetFromWords(o.outboxAlways, v,
                             std::array<std::pair<std::string_view, bool>, 2>{
                                 {{"queue", false}, {"always", true}}});
     },
     RestoreDefault<&SendOptions::outboxAlways>},
    {"outbox_max_age", "a whole number of seconds from 60 to 31536000",
     [](SendOptions& o, std::string_view v) {
         return SetWholeNumber(o.outboxMaxAgeS, v, 60, LONGEST_OUTBOX_MAX_AGE_S);
     },
     RestoreDefault<&SendOptions::outboxMaxAgeS>},
    {"outbox_resend_unknown", "1 or 0",
     [](SendOptions& o, std::string_view v) { return SetSwitch(o.outboxResendUnknown, v); },
     RestoreDefault<&SendOptions::outboxResendUnknown>},
    {"outbox_keep_days", "a whole number from 0 to 3650",
     [](SendOptions& o, std::string_view v) {
         return SetWholeNumber(o.outboxKeepDays, v, 0, LONGEST_OUTBOX_KEEP_DAYS);
     },
     RestoreDefault<&SendOptions::outboxKeepDays>},
};

const OptionRow* FindOption(std::string_view name) {
    for (const OptionRow& row : optionTable) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// A value quoted for a refusal, cut short and without its line breaks.
std::string Quoted(std::string_view value) {
    constexpr std::size_t shown = 60;
    std::string text(value.substr(0, shown));
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // The limit counts bytes: a value of 61 shows its first 60 and then "...", while one of 60 is
    // shown in full.
    return "\"" + text + (value.size() > shown ? "...\"" : "\"");
}

}  // namespace

// In mail's line-based text a CR or LF could end a line early and turn the rest of the value into
// a line of its own, so one of either is enough.
bool HoldsLineBreak(std::string_view value) {
    return value.find_first_of("\r\n") != value.npos;
}

// Its address must also pass as an envelope address would: no blank or
// control character can reach the Reply-To line between its brackets.
bool IsOneAddress(std::string_view value) {
    if (HoldsLineBreak(value)) return false;
    const CMailAddressArray addresses = ParseAddressList(std::string(value));
    return addresses.size() == 1 && value.find_first_of(",;") == value.npos &&
           !addresses.front().emailAddress.empty() &&
           IsValidEnvelopeAddress(addresses.front().emailAddress);
}

// A charset label: the characters of IANA's names.
bool IsCharsetName(std::string_view value) {
    return !value.empty() && value.size() <= 40 &&
           std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.:+()").find(c) != std::string_view::npos;
           });
}

bool SetSendOption(SendOptions& options, std::string_view name, const char* value,
                   std::string& refusal) {
    const OptionRow* row = FindOption(name);
    if (!row) {
        refusal = "unknown option " + Quoted(name);
        return false;
    }
    if (!value) {
        row->restore(options);
        return true;
    }
    if (row->set(options, value)) return true;
    const std::string shown = row->secret ? "the value" : "value " + Quoted(value);
    refusal = "option " + std::string(row->name) + ": " + shown + " is not " + row->accepted;
    return false;
}

// The views point at the string literals in optionTable, so they outlive the vector.
std::vector<std::string_view> SendOptionNames() {
    std::vector<std::string_view> names;
    for (const OptionRow& row : optionTable) names.push_back(row.name);
    return names;
}
