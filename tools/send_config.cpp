/*
 * Reads the accounts of a configuration file and fills the options that the command line left
 * empty. ApplyConfiguration finds the path, lets ConfigurationReader parse the whole file, picks
 * one account and copies its values field by field. The table settingNames drives both the parsing
 * and the copying, so a key missing there is neither accepted nor applied. ApplyLogin has to run
 * before the copying, while it can still tell the command line's values from the account's.
 */
#include "tools/send_config.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include "platform/console.h"
#include "tools/send_errors.h"

namespace {

using Setting = std::optional<std::string> AccountSettings::*;

// Ties a key of the file to the member it sets, so that one loop can read or copy every setting
// through a member pointer.
struct SettingName {
    std::string_view key;
    Setting field;
};

constexpr SettingName settingNames[] = {
    {"server", &AccountSettings::server},
    {"port", &AccountSettings::port},
    {"security", &AccountSettings::security},
    {"ca_file", &AccountSettings::caFile},
    {"auth", &AccountSettings::auth},
    {"user", &AccountSettings::user},
    {"from", &AccountSettings::from},
    {"charset", &AccountSettings::charset},
    {"password_command", &AccountSettings::passwordCommand},
    {"oauth2_provider", &AccountSettings::oauth2Provider},
    {"oauth2_tenant", &AccountSettings::oauth2Tenant},
    {"oauth2_token_url", &AccountSettings::oauth2TokenUrl},
    {"oauth2_client_id", &AccountSettings::oauth2ClientId},
    {"oauth2_scope", &AccountSettings::oauth2Scope},
    {"oauth2_grant", &AccountSettings::oauth2Grant},
    {"oauth2_refresh_token_command", &AccountSettings::oauth2RefreshTokenCommand},
};

// Also drops the "\r" that std::getline leaves at the end of a line with Windows line ends, as the
// file is opened in binary mode.
std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == text.npos) return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A value may be written in double quotes (to keep blanks at its ends).
std::string Unquoted(const std::string& value) {
    // The size check keeps a lone quote, which is both front and back, from being taken for a
    // pair. Quotes inside the value stay, and there are no escapes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// Accounts are full copies of settings, with those of their base or the defaults already merged
// in; nothing is looked up through a chain later.
struct Configuration {
    AccountSettings defaults;
    std::map<std::string, AccountSettings> accounts;
};

// Parses line by line, with `current_` pointing to the section that the next setting goes into.
// One reader serves one Read, which moves the result out at its end.
class ConfigurationReader {
  public:
    explicit ConfigurationReader(std::string path) : path_(std::move(path)) {}

    Configuration Read() {
        std::ifstream in(path_, std::ios::binary);
        if (!in) throw LocalFileError{"cannot read the configuration file " + path_};
        std::string line;
        while (std::getline(in, line)) {
            // Counted before the line is parsed, and for blank and comment lines too, so that
            // Refuse names the line an editor shows.
            ++lineNumber_;
            ReadLine(Trimmed(line));
        }
        return std::move(configuration_);
    }

  private:
    [[noreturn]] void Refuse(const std::string& why) const {
        throw UsageError{path_ + ":" + std::to_string(lineNumber_) + ": " + why};
    }

    void ReadLine(const std::string& line) {
        // "#" starts a comment only as the first character of a line; further on it belongs to the
        // value.
        if (line.empty() || line.front() == '#') return;
        const std::size_t blank = line.find_first_of(" \t");
        const std::string key = line.substr(0, blank);
        // Trimming comes before unquoting, so blanks inside the quotes survive. The value runs to
        // the end of the line: "from Jane Doe" gives the key "from" and the value "Jane Doe".
        const std::string value = blank == line.npos ? "" : Unquoted(Trimmed(line.substr(blank)));
        if (key == "defaults") {
            if (!value.empty()) Refuse("\"defaults\" takes nothing after it");
            current_ = &configuration_.defaults;
        } else if (key == "account") {
            StartAccount(value);
        } else {
            Set(key, value);
        }
    }

    // "account NAME" starts from the defaults so far; "account NAME : BASE"
    // from an account defined before it.
    void StartAccount(const std::string& text) {
        const std::size_t colon = text.find(':');
        const std::string name = Trimmed(text.substr(0, colon));
        if (name.empty()) Refuse("\"account\" needs a name");
        // A copy: settings added to the defaults further down the file do not reach this account.
        AccountSettings start = configuration_.defaults;
        if (colon != text.npos) {
            const std::string base = Trimmed(text.substr(colon + 1));
            const auto found = configuration_.accounts.find(base);
            if (found == configuration_.accounts.end())
                Refuse("account \"" + base + "\" is not defined before \"" + name + "\"");
            start = found->second;
        }
        // Checked before the insertion below, because operator[] would quietly hand back the
        // existing account and overwrite it.
        if (configuration_.accounts.count(name)) Refuse("account \"" + name + "\" twice");
        // The pointer stays valid as accounts are added, since std::map does not move its
        // elements.
        current_ = &(configuration_.accounts[name] = start);
    }

    void Set(const std::string& key, const std::string& value) {
        for (const SettingName& setting : settingNames) {
            if (setting.key != key) continue;
            // Catches a key with nothing after it and also a value written as "". A key repeated
            // in one section is no error; the later value wins.
            if (value.empty()) Refuse("\"" + key + "\" needs a value");
            current_->*setting.field = value;
            return;
        }
        Refuse("unknown setting \"" + key + "\"");
    }

    std::string path_;
    int lineNumber_ = 0;
    Configuration configuration_;
    // Settings before the first section line count as defaults. The pointer aims into this very
    // object, so a copied reader would still write to the old one.
    AccountSettings* current_ = &configuration_.defaults;
};

const AccountSettings& ChosenAccount(const Configuration& configuration,
                                     const std::optional<std::string>& name,
                                     const std::string& path) {
    // Returns a reference into `configuration`, which must outlive it. A name that was asked for
    // must exist, "default" included; only without a name do the defaults step in.
    const auto found = configuration.accounts.find(name.value_or("default"));
    if (found != configuration.accounts.end()) return found->second;
    if (name) throw UsageError{"no account \"" + *name + "\" in " + path};
    return configuration.defaults;
}

// The account's "auth": "off" no login, "on" the default method, else the
// method; a user name alone asks for a login too.
void ApplyLogin(const AccountSettings& account, Options& options) {
    const std::optional<std::string> auth = options.account.auth ? options.account.auth
                                                                 : account.auth;
    // Leaves before the line that asks for a login, so "off" wins over a user name in the account.
    if (auth == "off") {
        options.account.auth.reset();
        return;
    }
    if (auth == "on") options.account.auth.reset();
    // The account's user counts only when the command line names none.
    if (auth || (!options.account.user && account.user)) options.login = true;
}

}  // namespace

std::string DefaultConfigurationPath() {
    const std::string folder = platform::UserConfigFolder("quendo");
    return folder.empty() ? "" : folder + "/config";
}

void ApplyConfiguration(Options& options) {
    std::string path = options.configFile.value_or(DefaultConfigurationPath());
    std::error_code ignored;
    // The error_code overload keeps a failed lookup from throwing. A missing default file is no
    // error unless --account needs it, while a missing --config file goes on to the reader, which
    // throws.
    if (!options.configFile && (path.empty() || !std::filesystem::exists(path, ignored))) {
        if (options.accountName)
            throw UsageError{"--account needs a configuration file; " +
                             (path.empty() ? std::string("no home folder is known")
                                           : path + " does not exist")};
        return;
    }
    const Configuration configuration = ConfigurationReader(path).Read();
    const AccountSettings& account = ChosenAccount(configuration, options.accountName, path);
    // Its commands run as this user: a file another user may change would
    // run their command.
    const std::string exposed = platform::OthersMayChange(path);
    // Judges the settings of the chosen account, inherited ones included. With both commands set,
    // the message names the password command.
    const char* command = account.passwordCommand             ? "password_command"
                          : account.oauth2RefreshTokenCommand ? "oauth2_refresh_token_command"
                                                              : nullptr;
    // Comes before anything is copied, so a refused file leaves the options as they were.
    if (command && !exposed.empty()) {
        throw LocalFileError{"the configuration file " + path + " holds a " + command +
                             " and may be changed by others (" + exposed + "): chmod go-w " +
                             path};
    }
    ApplyLogin(account, options);
    for (const SettingName& setting : settingNames) {
        if (!(options.account.*setting.field)) options.account.*setting.field = account.*setting.field;
    }
    // The loop above may have copied "on" or "off" from the account. Neither names a method, and
    // ApplyLogin has already acted on them.
    if (options.account.auth == "on" || options.account.auth == "off") options.account.auth.reset();
    // Applies to a path from the command line as well as to one from the file.
    if (options.account.caFile) options.account.caFile = platform::ExpandHome(*options.account.caFile);
}
