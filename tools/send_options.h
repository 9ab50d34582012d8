// quendo-send's options: what the command line gives, in GNU syntax, and
// what the configuration file's account adds to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The settings an account of the configuration file may give; the command
// line's own value wins over the account's.
struct AccountSettings {
    std::optional<std::string> server;
    std::optional<std::string> port;
    std::optional<std::string> security;
    std::optional<std::string> caFile;
    std::optional<std::string> auth;
    std::optional<std::string> user;
    std::optional<std::string> from;
    std::optional<std::string> charset;
    std::optional<std::string> passwordCommand;
    // OAuth 2.0: the library fetches the access tokens itself (see the
    // library's oauth2_* options); the refresh token comes from a command.
    std::optional<std::string> oauth2Provider;
    std::optional<std::string> oauth2Tenant;
    std::optional<std::string> oauth2TokenUrl;
    std::optional<std::string> oauth2ClientId;
    std::optional<std::string> oauth2Scope;
    std::optional<std::string> oauth2Grant;
    std::optional<std::string> oauth2RefreshTokenCommand;
};

struct Options {
    AccountSettings account;
    bool login = false;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;
    std::optional<std::string> body;
    std::optional<std::string> bodyFile;
    std::optional<std::string> htmlFile;
    std::vector<std::string> attachments;
    // "Name: value" each, in their order.
    std::vector<std::string> headers;
    std::optional<std::string> priority;
    std::optional<std::string> readReceipt;
    // FILE or FILE=CID each, for the HTML to show.
    std::vector<std::string> inlines;
    // A ready message (a path, or "-" for standard input) sent as it is.
    std::optional<std::string> raw;
    // The message written to standard output instead of being sent.
    bool dryRun = false;
    std::optional<std::string> saveFile;
    // The outcome as one JSON object on standard output.
    bool json = false;
    bool verify = true;
    std::optional<std::string> passwordVariable;
    std::optional<std::string> passwordFile;
    std::optional<std::string> timeoutMs;
    std::optional<std::string> replyTo;
    std::optional<std::string> helo;
    std::optional<std::string> mailer;
    // --option NAME=VALUE, in their order.
    std::vector<std::pair<std::string, std::string>> libraryOptions;
    bool logContent = true;
    bool verbose = false;
    bool partialDelivery = false;
    std::optional<std::string> outbox;
    // Into the outbox, for the library's worker to deliver.
    bool queue = false;
    // The charset the command line's texts are in: the terminal's (empty:
    // taken as they are), on Windows the one its UTF-16 arguments became.
    std::string argumentsCharset;
    std::optional<std::string> configFile;
    std::optional<std::string> accountName;
    std::optional<std::string> library;
};

enum class Request { Send, Help, Version };

// Reads the command line into `options`; throws UsageError. Arguments that
// are not options (and every argument after "--") are recipients.
Request ParseCommandLine(const std::vector<std::string>& arguments, Options& options);

// One long flag of a send that takes a value ("port" for --port), applied to
// `options` as the command line would; false for a name that is no such
// flag. Throws UsageError for a value the flag refuses.
bool ApplyValueFlag(std::string_view name, const std::string& value, Options& options);

// The charset a message is written in when neither --charset nor the
// account names one: utf-8, on Windows the active code page's.
std::string DefaultCharset();

// A path of the command line, in `charset`: on Windows its UTF-16 form, the
// file's name; LocalFileError when it is no text of that charset.
std::filesystem::path PathOfArgument(const std::string& path, const std::string& charset);

// A whole number in [low, high], or UsageError naming the flag and range.
long NumberIn(const std::string& value, long low, long high, const std::string& flag,
              const char* unit);
