/*
 * Fills an Options from GNU-style arguments by means of two tables, one of flags with a value and
 * one of switches, whose entries hold the function that stores the setting. ArgumentReader walks
 * the arguments, looks names up with FindLong or FindShort and calls the entry found.
 * ApplyValueFlag uses the same value table for a single named setting, so both routes share their
 * checks. Options is changed as the walk goes on, so after a UsageError it holds whatever was read
 * before the fault.
 */
#include "tools/send_options.h"

#include <cstdlib>
#include <string_view>

#include "tools/send_errors.h"

#if defined(_WIN32)
#include "platform/windows_text.h"
#endif

namespace {

using Setter = void (*)(Options&, const std::string&);
using Switch = void (*)(Options&);

// A flag that needs a value. shortName is 0 when there is no one-letter form; the setter may throw
// UsageError to refuse the value.
struct ValueFlag {
    std::string_view name;
    char shortName;
    Setter setter;
};

// A flag that takes no value, kept in a type of its own so that the reader knows from the table
// whether to consume one.
struct SwitchFlag {
    std::string_view name;
    char shortName;
    Switch set;
};

void Add(std::vector<std::string>& list, const std::string& value) { list.push_back(value); }

// NAME=VALUE of --option.
void AddLibraryOption(Options& options, const std::string& value) {
    // Split at the first "=", so "a=b=c" gives the name "a" and the value "b=c". "a=" is accepted
    // with an empty value, "=b" is refused.
    const std::size_t equals = value.find('=');
    if (equals == 0 || equals == value.npos)
        throw UsageError{"--option takes NAME=VALUE, not \"" + value + "\""};
    options.libraryOptions.emplace_back(value.substr(0, equals), value.substr(equals + 1));
}

// Names are without dashes. A repeated flag overwrites a single setting, so the last one wins,
// while the list settings (to, cc, bcc, attach, header, inline, option) grow by one entry each
// time.
const ValueFlag valueFlags[] = {
    {"server", 0, [](Options& o, const std::string& v) { o.account.server = v; }},
    {"port", 0,
     [](Options& o, const std::string& v) {
         // Stored again from the parsed number, which drops what strtol tolerates in front: "+25"
         // is kept as "25".
         o.account.port = std::to_string(NumberIn(v, 1, 65535, "--port", ""));
     }},
    {"from", 'f', [](Options& o, const std::string& v) { o.account.from = v; }},
    {"to", 0, [](Options& o, const std::string& v) { Add(o.to, v); }},
    {"cc", 'c', [](Options& o, const std::string& v) { Add(o.cc, v); }},
    {"bcc", 'b', [](Options& o, const std::string& v) { Add(o.bcc, v); }},
    {"subject", 's', [](Options& o, const std::string& v) { o.subject = v; }},
    {"body", 0, [](Options& o, const std::string& v) { o.body = v; }},
    {"body-file", 0, [](Options& o, const std::string& v) { o.bodyFile = v; }},
    {"html-file", 0, [](Options& o, const std::string& v) { o.htmlFile = v; }},
    {"attach", 'a', [](Options& o, const std::string& v) { Add(o.attachments, v); }},
    {"header", 0, [](Options& o, const std::string& v) { Add(o.headers, v); }},
    {"priority", 0,
     [](Options& o, const std::string& v) {
         if (v != "high" && v != "normal" && v != "low")
             throw UsageError{"--priority takes high, normal or low, not \"" + v + "\""};
         o.priority = v;
     }},
    {"read-receipt", 0, [](Options& o, const std::string& v) { o.readReceipt = v; }},
    {"inline", 0, [](Options& o, const std::string& v) { Add(o.inlines, v); }},
    {"raw", 0, [](Options& o, const std::string& v) { o.raw = v; }},
    {"save", 0, [](Options& o, const std::string& v) { o.saveFile = v; }},
    {"charset", 0, [](Options& o, const std::string& v) { o.account.charset = v; }},
    {"security", 0, [](Options& o, const std::string& v) { o.account.security = v; }},
    {"ca-file", 0, [](Options& o, const std::string& v) { o.account.caFile = v; }},
    {"auth", 0,
     [](Options& o, const std::string& v) {
         o.account.auth = v;
         // Naming a method implies a login, so --auth alone also brings in the user name that
         // CheckOptions demands for --login.
         o.login = true;
     }},
    {"user", 0, [](Options& o, const std::string& v) { o.account.user = v; }},
    {"password-env", 0, [](Options& o, const std::string& v) { o.passwordVariable = v; }},
    {"password-file", 0, [](Options& o, const std::string& v) { o.passwordFile = v; }},
    {"timeout", 0,
     [](Options& o, const std::string& v) {
         // Given in seconds and kept in milliseconds: "30" becomes "30000", and the limit of 600
         // becomes "600000".
         o.timeoutMs = std::to_string(NumberIn(v, 1, 600, "--timeout", " seconds") * 1000);
     }},
    {"reply-to", 0, [](Options& o, const std::string& v) { o.replyTo = v; }},
    {"helo", 0, [](Options& o, const std::string& v) { o.helo = v; }},
    {"mailer", 0, [](Options& o, const std::string& v) { o.mailer = v; }},
    {"option", 0, AddLibraryOption},
    {"config", 0, [](Options& o, const std::string& v) { o.configFile = v; }},
    {"account", 0, [](Options& o, const std::string& v) { o.accountName = v; }},
    {"library", 0, [](Options& o, const std::string& v) { o.library = v; }},
    {"outbox", 0, [](Options& o, const std::string& v) { o.outbox = v; }},
};

// A switch can only move its field away from the default in Options, so verify and logContent,
// which start true, are set to false here.
const SwitchFlag switchFlags[] = {
    {"login", 0, [](Options& o) { o.login = true; }},
    {"no-verify", 0, [](Options& o) { o.verify = false; }},
    {"no-log-content", 0, [](Options& o) { o.logContent = false; }},
    {"verbose", 'v', [](Options& o) { o.verbose = true; }},
    {"partial-delivery", 0, [](Options& o) { o.partialDelivery = true; }},
    {"queue", 0, [](Options& o) { o.queue = true; }},
    {"dry-run", 0, [](Options& o) { o.dryRun = true; }},
    {"json", 0, [](Options& o) { o.json = true; }},
};

// Works on either table, its length deduced from the array. The match is exact: abbreviations such
// as "--subj" are not found. The pointer returned leads into the table itself.
template <typename Flag, std::size_t N>
const Flag* FindLong(const Flag (&flags)[N], std::string_view name) {
    for (const Flag& flag : flags) {
        if (flag.name == name) return &flag;
    }
    return nullptr;
}

template <typename Flag, std::size_t N>
const Flag* FindShort(const Flag (&flags)[N], char name) {
    for (const Flag& flag : flags) {
        // The test for 0 keeps a null character from matching the flags that have no short form.
        if (flag.shortName != 0 && flag.shortName == name) return &flag;
    }
    return nullptr;
}

// The walk over the arguments: each once, a flag's value taken from the
// argument itself ("--to=x", "-sText") or from the next one.
class ArgumentReader {
  public:
    ArgumentReader(const std::vector<std::string>& arguments, Options& options)
        : arguments_(arguments), options_(options) {}

    Request ReadAll() {
        // Starts at 1 to skip the program or sub-command name. NextValue also advances index_, so
        // a value taken from the next argument is not read again as a flag or recipient.
        for (index_ = 1; index_ < arguments_.size(); ++index_) {
            const std::string& argument = arguments_[index_];
            // A lone "-" and an empty argument also count as recipients here.
            if (optionsEnded_ || argument == "-" || !argument.starts_with("-")) {
                options_.to.push_back(argument);
            } else if (argument == "--") {
                optionsEnded_ = true;
            } else if (const auto request = argument.starts_with("--") ? ReadLong(argument)
                                                                        : ReadShort(argument)) {
                // Help or version ends the walk at once; later arguments are not looked at, while
                // an error before this point has already been thrown.
                return *request;
            }
        }
        return Request::Send;
    }

  private:
    std::string NextValue(const std::string& flag) {
        // The next argument is taken whatever it looks like: in "--subject --json" the subject
        // becomes "--json" and the switch is not set.
        if (index_ + 1 >= arguments_.size()) throw UsageError{flag + " needs a value"};
        return arguments_[++index_];
    }

    std::optional<Request> ReadLong(const std::string& argument) {
        // Only the first "=" separates: "--header=X: a=b" has it at 8, so the name is the 6
        // characters "header" and the value is "X: a=b".
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(2, equals == argument.npos ? argument.npos
                                                                            : equals - 2);
        const std::string flag = "--" + name;
        if (name == "help") return Request::Help;
        if (name == "version") return Request::Version;
        // Tested before the tables, and on the name without its value, so "--password=x" ends here
        // too and the message does not repeat what was typed.
        if (name == "password") {
            throw UsageError{
                "the password is never given on the command line: use the configuration "
                "file's password_command, QUENDO_PASSWORD, --password-env or --password-file"};
        }
        if (const SwitchFlag* found = FindLong(switchFlags, name)) {
            if (equals != argument.npos) throw UsageError{flag + " takes no value"};
            found->set(options_);
            return std::nullopt;
        }
        const ValueFlag* found = FindLong(valueFlags, name);
        if (!found) throw UsageError{"unknown option: " + flag};
        // "--subject=" sets an empty value; only a flag with no "=" at all reads the next
        // argument.
        found->setter(options_, equals == argument.npos ? NextValue(flag)
                                                        : argument.substr(equals + 1));
        return std::nullopt;
    }

    // "-v", "-vs TEXT", "-sTEXT": switches may be bundled, a value flag
    // takes the rest of the argument or the next one.
    std::optional<Request> ReadShort(const std::string& argument) {
        // In "-vsText", "v" is a switch and the loop goes on; "s" takes a value, so "Text" goes to
        // it and the argument is finished. An "=" has no meaning here: "-s=x" sets "=x".
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const char name = argument[at];
            const std::string flag = std::string("-") + name;
            if (name == 'h') return Request::Help;
            if (const SwitchFlag* found = FindShort(switchFlags, name)) {
                found->set(options_);
                continue;
            }
            const ValueFlag* found = FindShort(valueFlags, name);
            if (!found) throw UsageError{"unknown option: " + flag};
            const std::string rest = argument.substr(at + 1);
            found->setter(options_, rest.empty() ? NextValue(flag) : rest);
            return std::nullopt;
        }
        return std::nullopt;
    }

    // Both references must outlive the reader; ParseCommandLine uses it within a single
    // expression.
    const std::vector<std::string>& arguments_;
    Options& options_;
    std::size_t index_ = 1;
    bool optionsEnded_ = false;
};

}  // namespace

long NumberIn(const std::string& value, long low, long high, const std::string& flag,
              const char* unit) {
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    // An empty value needs its own test, as strtol leaves `end` at the terminator and returns 0.
    // "25x" stops at the "x" and is refused; a number too large for long comes back as the largest
    // long and fails a smaller upper limit.
    if (value.empty() || *end != '\0' || number < low || number > high) {
        throw UsageError{flag + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + unit + ", not \"" + value + "\""};
    }
    return number;
}

bool ApplyValueFlag(std::string_view name, const std::string& value, Options& options) {
    // Only the long names of value flags are searched, so a switch such as "json" returns false
    // and changes nothing.
    const ValueFlag* found = FindLong(valueFlags, name);
    if (!found) return false;
    found->setter(options, value);
    return true;
}

Request ParseCommandLine(const std::vector<std::string>& arguments, Options& options) {
    return ArgumentReader(arguments, options).ReadAll();
}

std::string DefaultCharset() {
#if defined(_WIN32)
    return platform::CharsetOfActiveCodePage();
#else
    return "utf-8";
#endif
}

std::filesystem::path PathOfArgument(const std::string& path, const std::string& charset) {
#if defined(_WIN32)
    // The bytes are decoded by the given charset's code page, so names outside the active code
    // page can still be opened.
    const auto wide = platform::WideText(path, platform::CodePageOfCharset(charset));
    if (!wide) throw LocalFileError{"cannot read " + path + ": not a " + charset + " text"};
    return *wide;
#else
    (void)charset;
    return path;
#endif
}
