// quendo-send: sends one message through the mail library, loaded at run time
// as a host application loads it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "tools/library_loader.h"
#include "tools/library_message.h"
#include "tools/outbox_command.h"
#include "tools/quendo_send_oauth.h"
#include "tools/send_config.h"
#include "tools/send_doctor.h"
#include "tools/send_errors.h"
#include "tools/send_exit_status.h"
#include "tools/send_hints.h"
#include "tools/send_json.h"
#include "tools/send_message.h"
#include "tools/send_options.h"
#include "tools/send_progress.h"
#include "tools/send_tokens.h"

#if defined(_WIN32)
#include "platform/windows_text.h"
#endif

namespace {

constexpr const char* LOG_FILE_NAME = "quendo-send.log";
#if defined(_WIN32)
// Takes the log when there is no folder to keep it in.
constexpr const char* NULL_DEVICE = "NUL";
#else
// Takes the log when there is no folder to keep it in.
constexpr const char* NULL_DEVICE = "/dev/null";
#endif


// Adjacent raw strings join into one text, and the preprocessor picks the platform's parts of the
// environment and file sections between them. The exit statuses at the end describe what
// StatusOfLastSend, SendMessage and main return, so a change there belongs here as well.
const char* const USAGE_OPTIONS = R"(Usage: quendo-send [OPTION]... [--] [RECIPIENT]...
  or:  quendo-send doctor --server HOST [--port N] [--security tls] [--ca-file PATH]
                           [--login --user NAME]
  or:  quendo-send oauth2 login --client-id ID [OPTION]...
  or:  quendo-send outbox COMMAND --outbox FOLDER [OPTION]...
Send one message through the quendo mail library, which is loaded at run time
as a host application loads it. A value follows its flag as the next
argument or after "=" (--server=HOST, -sTEXT); arguments that are not
options, and all after "--", are recipients as with --to.

Server and login:
  --server HOST          SMTP server: a name, a dotted address or an IPv6
                         address
  --port N               its TCP port, 1 to 65535 (default 25)
  --security MODE        none (default), starttls, or tls (TLS from the start)
  --ca-file PATH         trust the certificates of this PEM file instead of
                         the system's store
  --no-verify            do not verify the server's certificate (a warning
                         is printed, and logged on every send)
  --login                log in (AUTH LOGIN unless --auth says otherwise);
                         needs --user
  --auth METHOD          login, cram-md5, plain, xoauth2 or auto; implies
                         --login
  --user NAME            the login user name; needs --login or --auth
  --password-env VAR     take the password (or token) from the environment
                         variable VAR
  --password-file PATH   take it from the first line of a file that only its
                         owner may read (mode 0600)
  --timeout SECONDS      longest wait for any one reply, 1 to 600 (default 60)
  --partial-delivery     send to the recipients the server accepts even when
                         it refuses others (they are listed on standard error)
  --helo NAME            the name this machine greets the server with
  --config FILE          the configuration file (see below)
  --account NAME         the account of the configuration file to use

Message:
  -f, --from "NAME <ADDRESS>"  the sender: the address, and the name shown
                         with it (a bare address shows no name)
  --to LIST              recipients, separated by "," or ";": a bare address
                         or "Name <address>" each (a name may hold a comma:
                         "Doe, John <doe@example.com>"); repeatable
  -c, --cc LIST          copy recipients; repeatable
  -b, --bcc LIST         blind copy recipients, never shown in the message;
                         repeatable
  --reply-to ADDRESS     where replies go
  -s, --subject TEXT     the subject
  --body TEXT            the body text
  --body-file PATH       the body text from a file, or "-" for standard input
  --html-file PATH       an HTML version of the body (the message then
                         carries both)
  -a, --attach PATH      attach a file; repeatable
  --inline FILE[=CID]    a file the HTML shows, which refers to it as
                         "cid:CID" (CID defaults to the file's base name);
                         the HTML and its files then form
                         multipart/related; repeatable
  --header "NAME: VALUE" a header line of your own; a line the library
                         writes itself (From, To, Subject, Content-...,
                         ...) is refused; repeatable
  --priority LEVEL       high, normal or low (X-Priority and Importance)
  --read-receipt ADDRESS ask for a read receipt to this address
                         (Disposition-Notification-To)
  --raw FILE             send a ready RFC 5322 message from FILE, or "-"
                         for standard input, as it is (line ends made CR
                         LF): --from, --to, --cc and --bcc give only its
                         envelope, and the flags that make a message's text
                         (--subject, --body, --attach ...) cannot go with it
  --charset NAME         the charset the message is written in (default
                         utf-8, on Windows the active code page's: gbk for
                         936; gb2312 and any other the system converts
                         to). Texts of the command line are converted to it
                         from the terminal's charset (the locale's; in the C
                         locale they are taken as they are; on Windows from
                         the UTF-16 arguments, and one that it cannot hold
                         is refused); the body and HTML files are taken as
                         they are, in this charset
  --mailer TEXT          the X-Mailer line ("" for none)
  --option NAME=VALUE    any option of the library, by its own name;
                         repeatable

Outbox:
  --outbox FOLDER        the outbox folder
  --queue                write the message durably into the outbox and leave
                         its delivery to the library's worker (see
                         "quendo-send outbox --help" to list, flush, retry
                         and drop the messages there)

Program:
  --dry-run              print the message exactly as it would go out on
                         standard output, and connect to nothing
  --save FILE.eml        also write the message into FILE.eml (it is still
                         sent, unless --dry-run)
  --json                 print the outcome on standard output as one JSON
                         object: status (sent, partial, failed, cancelled or
                         queued), number, kind, sentence, message_id,
                         queue_id, accepted (addresses), refused (objects of
                         address and reply)
  -v, --verbose          print the library's log, with the SMTP dialogue
                         (credentials masked), on standard error
  --no-log-content       keep the message's texts out of the log
  --library PATH         the library to load; by default libquendo.so.1 from
                         the library folder beside this program's folder
                         (../lib, or ../lib/<multiarch> when installed below
                         /usr), else from the system's search; on Windows
                         quendo.dll, found by Windows' search, which starts
                         in the program's folder
  -h, --help             display this help and exit
  --version              output version information and exit

quendo-send oauth2 login --provider microsoft|google --client-id ID ... signs
in once (the device-code flow) and prints the refresh token for the
configuration; quendo-send oauth2 --help tells more.

The password is never taken from the command line; it comes from
--password-file, else --password-env, else the account's password_command,
else QUENDO_PASSWORD, else a prompt when standard input is a terminal.
Without -v the program prints nothing when the message was sent; a failure
prints the library's sentence for it. A message over 1 MiB shows its
progress on standard error when that is a terminal: the bytes sent, the
percentage, the rate and the time left. Ctrl-C cancels the send before its
end, so that nothing is delivered (a second Ctrl-C ends the program at once).

Doctor:
  quendo-send doctor tries the ports 25, 465 and 587 of the server (or the
  one --port names; 465, or any with --security tls, speaks TLS from the
  start) and prints what each offers: the TCP connection, TLS with the
  certificate check, the greeting, the EHLO extensions after STARTTLS, and
  the login methods; known replies come with a hint in English and Chinese.
  Where TLS is possible it tries TLS 1.0 to 1.3 one at a time, lists the
  certificates the server sent with their ends of validity, says whether
  the chain verifies (against --ca-file or the system's store) and the name
  matches, and warns when the server's certificate ends within 30 days.
  It sends no message, and logs in only with --login (and --user, the
  password taken as a send takes it), over TLS only. Exit status 0 when a
  port answered with a greeting, 3 when none did.

Configuration file:
  Lines "KEY VALUE" after "defaults" apply to the accounts that follow;
  "account NAME" starts an account ("account NAME : OTHER" starts from
  another); "#" starts a comment. Keys: server, port, security, ca_file,
  auth (off, on or a method; a user alone means a login), user, from,
  charset, password_command (run by the shell, the first line of its output
  is the password); for OAuth 2.0 tokens the library fetches itself
  oauth2_provider (microsoft or google), oauth2_tenant, oauth2_token_url,
  oauth2_client_id, oauth2_scope, oauth2_grant and
  oauth2_refresh_token_command (as password_command; auth is then xoauth2
  unless it names oauthbearer, and no password is asked for; a client
  secret comes from QUENDO_OAUTH2_CLIENT_SECRET). The account named
  "default" is used when --account names none. The command line's values
  win over the file's.

Examples:
  quendo-send --server=mail.example.com -f me@example.com -s Hi doe@example.com

  echo text | quendo-send --account work -a report.pdf --body-file - boss@example.com

  quendo-send --account work --to "Doe, John <doe@example.com>" --body "Hi John"

Environment:
  QUENDO_PASSWORD        the password, when no other source gives one
  LOG4C_FILE             the file the library's log goes to
)"
#if defined(_WIN32)
R"(  TEMP                   the folder of the log file (%TEMP%)
)"
#else
R"(  XDG_CONFIG_HOME        the folder of the configuration file (~/.config)
  XDG_STATE_HOME         the folder of the log file (~/.local/state)
)"
#endif
R"(
Files:
)"
#if defined(_WIN32)
R"(  %APPDATA%\quendo\config       the configuration file
  %TEMP%\quendo-send.log        the library's log, unless LOG4C_FILE names
                                another file
)"
#else
R"(  $XDG_CONFIG_HOME/quendo/config         the configuration file
  $XDG_STATE_HOME/quendo/quendo-send.log the library's log (mode 0600),
                                         unless LOG4C_FILE names another
                                         file or a log4crc decides
)"
#endif
R"(
Exit status:
  0  the server accepted the message
  1  another failure (the library cannot be loaded, memory ran out ...)
  2  wrong command line or configuration (an unknown option, a missing or
     refused value, an address without @, no password)
  3  cannot connect: no connection, the name does not resolve, or no
     greeting or EHLO/HELO accepted
  4  TLS failed: STARTTLS not offered or refused, handshake or certificate
     check failed
  5  login refused, or impossible (no AUTH offered, no usable method)
  6  a recipient refused
  7  the message refused (its sender, DATA, or the message itself)
  8  a local file cannot be read (body, HTML, attachment, configuration,
     password file or command, CA file), or a password file others may read
  9  the message may have been delivered: the connection ended, or the server
     went silent, after the whole message was sent; do not send it again
     blindly
  10 cancelled (Ctrl-C) before the message's end: nothing was delivered

)";

// Replaces a value that is already set. The change holds for this process, which the library is
// loaded into later.
void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

// With -v the log goes to the terminal (an empty LOG4C_FILE means standard
// error; on Windows an empty variable is an unset one, and the logging
// library's choice then), otherwise to the user's own file: one shared file
// in the temporary folder would belong to the first user who sent.
void DirectTheLog(bool verbose) {
    // Tested before the user's own LOG4C_FILE, so -v wins over it.
    if (verbose) {
        SetVariable("LOG4C_FILE", "");
        return;
    }
    // A variable the user has set is left as it is, and no state folder is looked up.
    if (std::getenv("LOG4C_FILE")) return;
    std::string why;
    const std::string folder = platform::UserStateFolder("quendo", why);
    // A missing log folder does not stop the send: the reason goes to standard error and the log
    // to the null device.
    if (folder.empty()) {
        std::cerr << "quendo-send: warning: no log is written (" << why << ")\n";
        SetVariable("LOG4C_FILE", NULL_DEVICE);
        return;
    }
    SetVariable("LOG4C_FILE", (std::filesystem::path(folder) / LOG_FILE_NAME).string());
}

// The exit status of a failed send, from the kind of failure the library
// gives for the thread's last send.
int StatusOfLastSend(const LibraryLoader& library) {
    // Several kinds may share a status: "sender", "data" and "message" all end as a refused
    // message, which is 7 in the help text.
    static const std::pair<const char*, int> kinds[] = {
        {"connect", EXIT_CANNOT_CONNECT},    {"tls", EXIT_TLS},
        {"login", EXIT_LOGIN_REFUSED},       {"recipient", EXIT_RECIPIENT_REFUSED},
        {"sender", EXIT_MESSAGE_REFUSED},    {"data", EXIT_MESSAGE_REFUSED},
        {"message", EXIT_MESSAGE_REFUSED},   {"local_file", EXIT_LOCAL_FILE},
        {"usage", EXIT_USAGE},
    };
    char kind[32] = "";
    char status[32] = "";
    const QuendoGetLastResultFunction lastResult = library.GetLastResult();
    // Without the function, or without a result to ask about, nothing more exact than the general
    // failure can be told.
    if (!lastResult || lastResult("kind", kind, sizeof kind) < 0) return EXIT_OTHER_FAILURE;
    // Has to come before the table, which would turn the kind "message" into a plain refusal. With
    // the status "unknown" the message may have arrived, so the caller gets 9 instead of 7 and can
    // avoid sending it twice.
    if (lastResult("status", status, sizeof status) >= 0 && std::string_view(status) == "unknown" &&
        std::string_view(kind) == "message") {
        return EXIT_MAYBE_DELIVERED;
    }
    // Inside this loop `status` is the table's exit status, not the text buffer above.
    for (const auto& [name, status] : kinds) {
        if (std::string_view(kind) == name) return status;
    }
    // A kind that the table does not list, such as one a newer library might add, ends as the
    // general failure.
    return EXIT_OTHER_FAILURE;
}

// A field of the last send's result, whole.
std::string LastResultField(const LibraryLoader& library, const char* what) {
    const QuendoGetLastResultFunction lastResult = library.GetLastResult();
    // Asks for the length first, without a buffer. A library that lacks the function is treated
    // like one with no result: -1 here, and so an empty text.
    const std::int32_t length = lastResult ? lastResult(what, nullptr, 0) : -1;
    if (length <= 0) return "";
    // One byte more than the length, for the terminator the library writes; the resize below takes
    // it off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    lastResult(what, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Every recipient the server refused, one a line with its reply.
void PrintRefused(const LibraryLoader& library) {
    // An empty field gives no lines, so nothing is printed when no recipient was refused.
    std::istringstream refused(LastResultField(library, "refused"));
    for (std::string line; std::getline(refused, line);) {
        std::cerr << "quendo-send: refused: " << line << "\n";
    }
}

std::string LastErrorSentence(const LibraryLoader& library) {
    char sentence[2048];
    // Gives the thread's last error, so it has to be called before another library call can
    // replace the sentence.
    library.GetLastError()(sentence, sizeof sentence);
    return sentence;
}

// The options the command line chose; the option and the status of its
// refusal.
struct ChosenOption {
    std::string name;
    // Nothing means not given, and Send skips the option. An empty text is still handed over:
    // --mailer "" asks for no X-Mailer line, which differs from leaving the flag out.
    std::optional<std::string> value;
    // The program's exit status when the library refuses the value: a CA file it will not take
    // counts as a local file problem, the others as wrong usage.
    int refusedStatus;
};

// Collects the settings as name and value pairs in the order Send hands them over. Entries without
// a value are kept in the list and left out later, which spares a test for each setting here.
std::vector<ChosenOption> ChosenOptions(const Options& options, const PreparedMessage& message) {
    const AccountSettings& account = options.account;
    std::vector<ChosenOption> chosen{
        {"charset", message.charset, EXIT_USAGE},   {"from_name", message.fromName, EXIT_USAGE},
        {"security", account.security, EXIT_USAGE}, {"ca_file", account.caFile, EXIT_LOCAL_FILE},
        {"auth", account.auth, EXIT_USAGE},         {"timeout_ms", options.timeoutMs, EXIT_USAGE},
        {"reply_to", options.replyTo, EXIT_USAGE},  {"helo_name", options.helo, EXIT_USAGE},
        {"mailer", options.mailer, EXIT_USAGE},
    };
    // Pushed just for --no-verify; otherwise the option is not mentioned and the library's own
    // default stands. The switches below work the same way.
    if (!options.verify) chosen.push_back({"verify", "none", EXIT_USAGE});
    chosen.push_back({"outbox", options.outbox, EXIT_USAGE});
    // Goes with the folder in the line above. Without --queue the folder is still passed on, but
    // the mode is left to the library.
    if (options.queue) chosen.push_back({"outbox_mode", "always", EXIT_USAGE});
    if (options.verbose) chosen.push_back({"log_dialogue", "1", EXIT_USAGE});
    if (options.partialDelivery) chosen.push_back({"partial_delivery", "1", EXIT_USAGE});
    if (!options.logContent) chosen.push_back({"log_content", "0", EXIT_USAGE});
    for (const auto& [name, value] : TokenOptions(account)) {
        chosen.push_back({name, value, EXIT_USAGE});
    }
    // The user's --option pairs follow the program's own settings, so the library gets them later
    // when both name the same option.
    for (const auto& [name, value] : options.libraryOptions) {
        chosen.push_back({name, value, EXIT_USAGE});
    }
    // Through the options, the login texts have no length limit.
    if (options.login) {
        // Handed over just for a login, so a send without one gives the library neither a user nor
        // a password.
        chosen.push_back({"user", account.user, EXIT_USAGE});
        chosen.push_back({"password", message.password, EXIT_USAGE});
    }
    return chosen;
}

// What the library told of the send, each answer read before a later call
// could change it.
SendOutcome OutcomeOf(const LibraryLoader& library, const LibraryMessage& mail) {
    SendOutcome outcome;
    char sentence[2048] = "";
    // One call gives both the number and the sentence, and it comes first because the queries
    // below are library calls too.
    outcome.number = library.GetLastError()(sentence, sizeof sentence);
    outcome.sentence = sentence;
    // The kind comes from the thread's last result, while the fields after it are asked of the
    // message itself.
    outcome.kind = LastResultField(library, "kind");
    outcome.libraryStatus = mail.Result("status");
    outcome.messageId = mail.Result("message_id");
    outcome.queueId = mail.Result("queue_id");
    outcome.accepted = mail.Result("accepted");
    outcome.refused = mail.Result("refused");
    return outcome;
}

// --dry-run: the message as it would go out, on standard output.
int PrintMessage(LibraryMessage& mail, const LibraryLoader& library) {
    std::string bytes;
    const bool saved = mail.ReadWhole(bytes);
    // Read before UnInit, while the last error is still the one from the failed save.
    const std::string sentence = saved ? "" : LastErrorSentence(library);
    library.UnInit()();
    if (!saved) {
        std::cerr << "quendo-send: " << sentence << "\n";
        // ReadWhole works through a temporary file, so its failure is reported as a local file
        // problem.
        return EXIT_LOCAL_FILE;
    }
    // In text mode Windows would write the CR LF of the message as CR CR LF, and the output would
    // no longer be the bytes that go out.
    platform::MakeStandardOutputBinary();
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return EXIT_SENT;
}

// Builds the message, saves or sends it, and ends the library's use.
int SendMessage(const Options& options, const PreparedMessage& message,
                const LibraryLoader& library) {
    LibraryMessage mail(library);
    // Throws UsageError for a part the library refuses; Send then ends the library's use and main
    // prints the reason.
    mail.Fill(message);
    // Stands before the dry-run test, so --save together with --dry-run both writes the file and
    // prints the message. If the file cannot be written, the function ends here and nothing is
    // sent.
    if (options.saveFile && mail.Save(*options.saveFile) != 0) {
        std::cerr << "quendo-send: " << LastErrorSentence(library) << "\n";
        library.UnInit()();
        return EXIT_LOCAL_FILE;
    }
    if (options.dryRun) return PrintMessage(mail, library);
    // The library gets the address of this object as the callback's context, so it has to live
    // until the send or queueing below has returned.
    ProgressWatch watch;
    watch.onTerminal = platform::StandardErrorIsTerminal();
    watch.out = &std::cerr;
    mail.WatchProgress(WatchProgress, &watch);
    platform::NoteInterrupts();
    // The answer 1, a delivery to the accepted recipients only, counts as sent below; just a
    // negative answer is a failure.
    const int answer = options.queue ? mail.Queue() : mail.Send();
    // Collected straight after the send, before the calls below can change what the library
    // remembers of it.
    const SendOutcome outcome = OutcomeOf(library, mail);
    // Is given the library to work with, so it comes before UnInit.
    ReportRotatedRefreshToken(library, std::cerr);
    // The library's copy of the password goes with the options.
    library.UnInit()();
    // Printed for a failure too, so a script that asked for JSON gets an object whichever way the
    // send went.
    if (options.json) std::cout << OutcomeJson(outcome) << std::endl;
    // Comes before the test for failure, because a partial delivery succeeds and still has refused
    // recipients to list.
    PrintRefused(library);
    if (answer < 0) {
        // Uses the sentence saved in the outcome, as the last error may have changed since the
        // send.
        std::cerr << "quendo-send: " << outcome.sentence << "\n";
        PrintHint(LastResultField(library, "reply"), std::cerr);
        // A cancelled send is known by the message's own status and is tested first; the exit
        // status of other failures follows from their kind.
        return outcome.libraryStatus == "cancelled" ? EXIT_CANCELLED : StatusOfLastSend(library);
    }
    if (options.verbose) {
        if (options.queue) {
            std::cerr << "quendo-send: the message is in the outbox\n";
        } else {
            std::cerr << "quendo-send: the server accepted the message"
                      << (outcome.queueId.empty() ? "" : " (queue id " + outcome.queueId + ")")
                      << "\n";
        }
    }
    return EXIT_SENT;
}

// Keeps the order the library is used in: load it, set the options, call Init, then build and send
// the message. Once an option has been set, each way out passes through UnInit, here or in
// SendMessage.
int Send(const Options& options, const PreparedMessage& message) {
    LibraryLoader library;
    const std::string path =
        options.library.value_or(LibraryLoader::DefaultPath(QUENDO_LIBRARY_FOLDER));
    if (!library.Load(path)) {
        std::cerr << "quendo-send: " << library.Failure() << "\n";
        return EXIT_OTHER_FAILURE;
    }
    // Has to be checked before SendMessage, since the constructor of LibraryMessage calls through
    // the table without testing it.
    if (!library.HasMessageInterface()) {
        std::cerr << "quendo-send: " << path
                  << " lacks the message interface (QUENDO_DLLMessageNew and the functions "
                     "after it): it is older than this program\n";
        return EXIT_OTHER_FAILURE;
    }
    for (const ChosenOption& option : ChosenOptions(options, message)) {
        if (!option.value) continue;
        // The first refused option ends the program before any connection is made. With a bad
        // --security the status is that of wrong usage; with a refused --ca-file it is that of a
        // local file.
        if (library.SetOption()(option.name.c_str(), option.value->c_str()) != 0) {
            std::cerr << "quendo-send: " << LastErrorSentence(library) << "\n";
            library.UnInit()();
            return option.refusedStatus;
        }
    }
    // The user and password places are empty because the options have carried them already; the
    // fourth argument tells whether to log in.
    library.Init()("", message.server.c_str(), message.port, options.login ? 1 : 0, "", "",
                   message.fromAddress.c_str(), 0);
    try {
        return SendMessage(options, message, library);
    } catch (...) {
        // SendMessage calls UnInit on its own returns, so this covers the way out by exception,
        // such as a part refused by Fill. The exception goes on to main, which picks the exit
        // status.
        library.UnInit()();
        throw;
    }
}

// The program's arguments and the charset their texts are in.
struct CommandLine {
    // Starts with the program's name, so the user's first argument has index 1.
    std::vector<std::string> arguments;
    // On Windows the arguments have been converted to this charset; elsewhere it is the
    // terminal's, which they were typed in.
    std::string charset;
};

#if defined(_WIN32)
// The charset the last --charset of the UTF-16 arguments names, else the
// active code page's.
std::string ChosenCharset(const std::vector<std::wstring>& wide) {
    // The arguments cannot be converted before their charset is known, so this looks for the flag
    // in the UTF-16 texts, ahead of the real parsing. It handles both forms: "--charset" followed
    // by "gbk", and "--charset=gbk", where the 10 characters of the prefix are cut off.
    constexpr std::wstring_view joined = L"--charset=";
    std::string charset = DefaultCharset();
    for (std::size_t i = 1; i < wide.size(); ++i) {
        const std::wstring_view argument = wide[i];
        std::wstring_view name;
        if (argument == L"--charset" && i + 1 < wide.size()) name = wide[i + 1];
        if (argument.starts_with(joined)) name = argument.substr(joined.size());
        // Passes over arguments that are not the flag, and also over an empty name: "--charset="
        // leaves the charset found so far in place.
        if (name.empty()) continue;
        // Starts afresh for each flag found, so the last one wins.
        charset.clear();
        for (const wchar_t c : name) {
            // With this test the cast below loses nothing, as an ASCII character has the same
            // number in both types.
            if (c >= 128) throw UsageError{"bad --charset: not an ASCII name"};
            charset += static_cast<char>(c);
        }
    }
    return charset;
}

// Windows hands a program its arguments in UTF-16 (GetCommandLineW); they
// become texts of the charset the message is labelled with.
CommandLine ProgramArguments(int, char**) {
    const std::vector<std::wstring> wide = platform::WideArguments();
    CommandLine line;
    line.charset = ChosenCharset(wide);
    const unsigned codePage = platform::CodePageOfCharset(line.charset);
    // The program's name is converted as well, which keeps the positions equal to those of the
    // original arguments; the number in the error below thus counts from 1 for the user's first
    // argument.
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto text = platform::CodePageText(wide[i], codePage);
        // An argument the charset cannot hold is refused, so no text goes out with characters
        // replaced or dropped.
        if (!text) {
            throw UsageError{"argument " + std::to_string(i) + " holds a character that " +
                             line.charset + " cannot hold"};
        }
        line.arguments.push_back(*text);
    }
    return line;
}
#else
CommandLine ProgramArguments(int argc, char** argv) {
    // The bytes stay as they were typed. Their charset goes along with them, since the message may
    // be written in another one.
    return {std::vector<std::string>(argv, argv + argc), platform::TerminalCharset()};
}
#endif

// The steps build on each other: the command line is parsed, the configuration fills in what it
// left open, the result is checked, and the message is then prepared from it. The library is not
// loaded before the last step, so a wrong command line is reported without it.
int Run(const CommandLine& line) {
    const std::vector<std::string>& arguments = line.arguments;
    // Tested before the normal parsing, which would take the word for a recipient. The list passed
    // on begins with "doctor", which stands where the program's name would.
    if (arguments.size() > 1 && arguments[1] == "doctor") {
        return RunDoctor(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    }
    Options options;
    // Set before parsing, so the charset is at hand for the texts that the options take from the
    // command line.
    options.argumentsCharset = line.charset;
    // Help and version return before the configuration is read, so they work even when that file
    // is faulty.
    switch (ParseCommandLine(arguments, options)) {
        case Request::Help:
            std::cout << USAGE_OPTIONS;
            return EXIT_SENT;
        case Request::Version:
            std::cout << "quendo-send " QUENDO_VERSION "\n";
            return EXIT_SENT;
        case Request::Send:
            break;
    }
    // Noted before the configuration is merged; afterwards a user from the file could not be told
    // from one given with --user.
    const bool userFromCommandLine = options.account.user.has_value();
    ApplyConfiguration(options);
    // Token settings can come from the configuration, so this follows the merge. It precedes the
    // check, which then sees an account with tokens as one that logs in.
    if (FetchesTokens(options.account)) options.login = true;
    CheckOptions(options, userFromCommandLine);
    const PreparedMessage message = PrepareMessage(options);
    // Printed on standard error, so it does not mix with the message of --dry-run or the object of
    // --json on standard output.
    if (!options.verify) {
        std::cerr << "quendo-send: warning: the server's certificate is not verified "
                     "(--no-verify); anyone on the way can read the login and the message\n";
    }
    // Sets the environment before Send loads the library, so that the choice of log file is in
    // place when the library's logging starts.
    DirectTheLog(options.verbose);
    return Send(options, message);
}

}  // namespace

int main(int argc, char** argv) {
    // Stands outside the try below because RunOutboxCommand catches the same two errors itself and
    // refers to its own help. It gets the plain argv, without the conversion that ProgramArguments
    // makes on Windows.
    if (argc > 1 && std::string_view(argv[1]) == "outbox") return RunOutboxCommand(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "oauth2") {
        // The list starts after the word itself: "oauth2 login --client-id ID" is passed on as
        // "login", "--client-id", "ID".
        return RunOAuth2Command(std::vector<std::string>(argv + 2, argv + argc), std::cout,
                                std::cerr);
    }
    try {
        // ProgramArguments is called inside the try because on Windows it may itself throw a
        // UsageError, for a bad charset name or an argument that the charset cannot hold.
        return Run(ProgramArguments(argc, argv));
    } catch (const UsageError& error) {
        // Errors from different stages arrive here, from reading the arguments to a message part
        // refused by the library, and share one exit status.
        std::cerr << "quendo-send: " << error.text
                  << "\n(quendo-send --help explains the options)\n";
        return EXIT_USAGE;
    } catch (const LocalFileError& error) {
        std::cerr << "quendo-send: " << error.text << "\n";
        return EXIT_LOCAL_FILE;
    }
}
