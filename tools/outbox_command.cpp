/*
 * Runs the outbox subcommands of the program. The arguments are parsed into one structure, and the
 * command then takes one of two paths: retry and drop work on the folder directly through Outbox,
 * while list and flush load the library and call its outbox functions. A flush first works out its
 * account from flags and configuration, as a send does, and gives the library the folder and the
 * credentials before it starts. Problems with the account or its password travel as exceptions and
 * become exit statuses in RunOutboxCommand.
 */
#include "tools/outbox_command.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <iostream>
#include <string>
#include <vector>

#include "export/outbox/outbox.h"
#include "tools/library_loader.h"
#include "tools/send_config.h"
#include "tools/send_errors.h"
#include "tools/send_exit_status.h"
#include "tools/send_options.h"
#include "tools/send_password.h"
#include "tools/send_tokens.h"

namespace {

// The default and the range of --timeout stated here are set in OutboxArguments and Parse, so they
// change together.
const char* const OUTBOX_USAGE = R"(Usage: quendo-send outbox COMMAND --outbox FOLDER [OPTION]...
Look at and act on the messages an outbox folder holds.

Commands:
  list         one message a line: its Message-ID and its state line
  flush        attempt every queued message now (through the library); exit
               status 0 once none is queued or delivering
  retry ID     queue a failed or held message again, due now
  drop ID      remove a message that is not being delivered
ID is a Message-ID, with or without its angle brackets.

Options:
  --outbox FOLDER    the outbox folder (required)
  --timeout SECONDS  flush: how long to try, 1 to 3600 (default 60)
  --library PATH     the library to load for list and flush

The account flush logs in with (as a send takes it):
  --server HOST  --port N  --user NAME
  --config FILE  --account NAME
  --password-file PATH  --password-env VAR
A message that logs in is delivered only with the password of its own
account (server, port and user as it was queued with); the password comes
from --password-file, else --password-env, else the account's
password_command, else QUENDO_PASSWORD, else a prompt on a terminal. Without
an account flush delivers the messages that do not log in, and those that
do stay queued.

Exit status: 0 done, 1 the command failed (unknown message, a message being
delivered, messages left queued after a flush), 2 wrong command line or
configuration (no password for the account), 8 a password file or command
that cannot be read.
)";

struct OutboxArguments {
    std::string command;
    std::string id;
    std::string folder;
    // In seconds. Parse holds it to 1 to 3600, so the conversion to milliseconds gives at most
    // 3,600,000, which fits the 32-bit argument of flush.
    long timeoutS = 60;
    std::string library = LibraryLoader::DefaultPath(QUENDO_LIBRARY_FOLDER);
    // flush: the account and its password sources, as a send has them.
    Options account;
};

// The account's flags, flush's alone, read as a send reads them; false for a
// name that is none of them.
bool TakeAccountFlag(const std::string& name, const std::string& value, Options& options) {
    // Names are compared whole and with their dashes, so the joined form "--port=25" is not
    // recognised here; the value has to be the next argument.
    static constexpr std::string_view accountFlags[] = {
        "--server", "--port", "--user", "--config", "--account", "--password-file",
        "--password-env"};
    if (std::find(std::begin(accountFlags), std::end(accountFlags), name) ==
        std::end(accountFlags)) {
        return false;
    }
    // ApplyValueFlag takes the name without its two dashes: "--port" is passed as "port".
    ApplyValueFlag(std::string_view(name).substr(2), value, options);
    // A user named here is one to log in as: flush has no --login.
    if (name == "--user") options.login = true;
    return true;
}

// flush's own flags; false, with `wrong`, for a flag no command takes.
bool TakeFlushFlag(OutboxArguments& arguments, const std::string& name, const std::string& value,
                   std::string& wrong) {
    try {
        // The command is tested first, so an account flag given to list, retry or drop ends as an
        // unknown option.
        if (arguments.command == "flush" && TakeAccountFlag(name, value, arguments.account)) {
            return true;
        }
        wrong = "unknown option: " + name;
    } catch (const UsageError& error) {
        // A refused value becomes a message in `wrong`, so Parse reports it in the same way as its
        // own errors.
        wrong = error.text;
    }
    return false;
}

bool NeedsId(const std::string& command) {
    return command == "retry" || command == "drop";
}

// Expects the command in argv[2], then the ID for retry and drop, then pairs of flag and value.
// `wrong` must come in empty, because the final answer is whether it still is. When a flag is
// repeated, the last value stands.
bool Parse(int argc, char** argv, OutboxArguments& arguments, std::string& wrong) {
    if (argc < 3) {
        wrong = "outbox needs a command";
        return false;
    }
    arguments.command = argv[2];
    int next = 3;
    if (NeedsId(arguments.command)) {
        if (argc < 4) {
            wrong = arguments.command + " needs a message id";
            return false;
        }
        // Taken as it stands, even when it looks like a flag: in "outbox retry --outbox box" the
        // ID is "--outbox", and the parse then fails with "box needs a value".
        arguments.id = argv[next++];
    } else if (arguments.command != "list" && arguments.command != "flush") {
        wrong = "unknown outbox command: " + arguments.command;
        return false;
    }
    for (; next < argc; next += 2) {
        const std::string name = argv[next];
        if (next + 1 >= argc) {
            wrong = name + " needs a value";
            return false;
        }
        const std::string value = argv[next + 1];
        char* end = nullptr;
        if (name == "--outbox") {
            arguments.folder = value;
        } else if (name == "--library") {
            arguments.library = value;
        } else if (name == "--timeout") {
            arguments.timeoutS = std::strtol(value.c_str(), &end, 10);
            // The empty text is tested separately, as strtol leaves `end` at its terminator just
            // as for a good number. "60s" stops at the "s", and a number too large for a long
            // comes back as the largest long, which the range refuses.
            if (value.empty() || *end != '\0' || arguments.timeoutS < 1 ||
                arguments.timeoutS > 3600) {
                wrong = "bad --timeout: " + value;
                return false;
            }
        } else if (!TakeFlushFlag(arguments, name, value, wrong)) {
            return false;
        }
    }
    if (arguments.folder.empty()) wrong = "--outbox is missing";
    return wrong.empty();
}

// The server, port, user and password the flushing process logs in with,
// from the command line and the configuration as for a send; nothing when
// the account does not log in.
struct FlushAccount {
    // While this is false the other fields keep their defaults and LogInWith does nothing.
    bool login = false;
    std::string server;
    int port = 25;
    std::string user;
    std::string password;
};

// Takes a copy, since merging the configuration changes the options.
FlushAccount AccountOf(Options options) {
    // Merged before the checks, so that they see the file's values as well as those of the flags.
    ApplyConfiguration(options);
    FlushAccount account;
    if (!options.login) return account;
    if (!options.account.user) throw UsageError{"the account names no user (--user)"};
    if (!options.account.server) throw UsageError{"the account names no server (--server)"};
    // A queued message keeps no token settings, so its delivery has only a
    // password to log in with.
    if (FetchesTokens(options.account)) {
        throw UsageError{"flush logs in with a password, not with the account's OAuth 2.0 tokens"};
    }
    account.login = true;
    account.server = *options.account.server;
    // Without a port the account uses 25, the same default as FlushAccount.
    account.port =
        static_cast<int>(NumberIn(options.account.port.value_or("25"), 1, 65535, "port", ""));
    account.user = *options.account.user;
    // Comes last, so no password is asked for or fetched for an account that the checks above
    // refuse.
    account.password = ReadPassword(options);
    return account;
}

// The library takes the credentials as a send hands them over: through the
// options (no length limit), and the server with Init.
void LogInWith(const LibraryLoader& library, const FlushAccount& account) {
    if (!account.login) return;
    library.SetOption()("user", account.user.c_str());
    library.SetOption()("password", account.password.c_str());
    // The user and password places stay empty because the options above carried them; the 1 asks
    // for a login, as in a send.
    library.Init()("", account.server.c_str(), account.port, 1, "", "", "", 0);
}

// retry and drop work on the folder itself: no delivery is involved.
int ChangeOne(const OutboxArguments& arguments) {
    Outbox outbox(arguments.folder, OutboxPolicy());
    // False covers both an unknown ID and a message being delivered, which is why the sentence
    // below names both.
    const bool done =
        arguments.command == "retry" ? outbox.Retry(arguments.id) : outbox.Drop(arguments.id);
    if (done) return 0;
    std::cerr << "quendo-send: no message " << arguments.id << " can be "
              << (arguments.command == "retry" ? "queued again" : "dropped")
              << " (unknown, or being delivered)\n";
    return 1;
}

std::string LastError(const LibraryLoader& library) {
    char sentence[2048];
    library.GetLastError()(sentence, sizeof sentence);
    return sentence;
}

int ThroughLibrary(const OutboxArguments& arguments) {
    // Worked out before the library is loaded, so a bad account or a missing password ends the
    // command with nothing started.
    const FlushAccount account =
        arguments.command == "flush" ? AccountOf(arguments.account) : FlushAccount();
    LibraryLoader library;
    if (!library.Load(arguments.library)) {
        std::cerr << "quendo-send: " << library.Failure() << "\n";
        return 1;
    }
    // Load does not look for the outbox functions, so a library can load well and still lack them.
    auto list =
        reinterpret_cast<QuendoOutboxListFunction>(library.FindByName("QUENDO_DLLOutboxList"));
    auto flush =
        reinterpret_cast<QuendoOutboxFlushFunction>(library.FindByName("QUENDO_DLLOutboxFlush"));
    if (!list || !flush) {
        std::cerr << "quendo-send: the library has no outbox\n";
        return 1;
    }
    // Neither list nor flush takes a folder, so this option has to be set before them.
    library.SetOption()("outbox", arguments.folder.c_str());
    LogInWith(library, account);
    int status = 0;
    if (arguments.command == "flush") {
        // The default of 60 seconds is passed as 60000 milliseconds.
        status = flush(static_cast<std::int32_t>(arguments.timeoutS * 1000)) == 0 ? 0 : 1;
        // The sentence is read before UnInit, while it still belongs to the flush.
        if (status != 0) std::cerr << "quendo-send: " << LastError(library) << "\n";
        if (status != 0 && !account.login) {
            std::cerr << "quendo-send: messages that log in stay queued without their account "
                         "and its password (--user or --account)\n";
        }
    } else {
        // Called without a buffer, list gives the length it needs. The buffer gets one byte more
        // for the terminator and starts zeroed, so a negative length leaves an empty text to
        // print.
        const std::int32_t length = list(nullptr, 0);
        std::vector<char> listing(static_cast<std::size_t>(length < 0 ? 0 : length) + 1);
        list(listing.data(), static_cast<std::int32_t>(listing.size()));
        std::cout << listing.data();
    }
    library.UnInit()();
    return status;
}

}  // namespace

int RunOutboxCommand(int argc, char** argv) {
    OutboxArguments arguments;
    std::string wrong;
    // Looked for before parsing, because Parse would refuse "--help" as an unknown command.
    if (argc >= 3 && (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h")) {
        std::cout << OUTBOX_USAGE;
        return 0;
    }
    if (!Parse(argc, argv, arguments, wrong)) {
        std::cerr << "quendo-send: " << wrong << "\n(quendo-send outbox --help explains)\n";
        return 2;
    }
    try {
        // NeedsId also tells the two paths apart: the commands that take an ID are those that need
        // no library.
        return NeedsId(arguments.command) ? ChangeOne(arguments) : ThroughLibrary(arguments);
    } catch (const UsageError& error) {
        std::cerr << "quendo-send: " << error.text << "\n";
        return EXIT_USAGE;
    } catch (const LocalFileError& error) {
        std::cerr << "quendo-send: " << error.text << "\n";
        return EXIT_LOCAL_FILE;
    }
}
