/*
 * Turns parsed options into the values of one message, in two passes. CheckOptions looks at the
 * options alone and has to run first, since PrepareMessage dereferences the server and the sender
 * without a test of its own. PrepareMessage then parses the addresses, converts typed texts
 * through one TextConverter, obtains the password and reads the body, HTML and raw files. A failed
 * check throws UsageError or LocalFileError, so the caller gets a whole PreparedMessage or none.
 */
#include "tools/send_message.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/console.h"
#include "tools/send_addresses.h"
#include "tools/send_errors.h"
#include "tools/send_password.h"
#include "tools/send_tokens.h"

namespace {

// Empty input sets the failbit of `all`, as nothing was inserted, but str() still returns an empty
// string, so an empty file is no error.
std::string ReadStream(std::istream& in) {
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// `charset` serves the path alone: the content comes back byte for byte, unlike a text typed on
// the command line. "-" reads standard input to its end.
std::string ReadFile(const std::string& path, const std::string& charset) {
    if (path == "-") return ReadStream(std::cin);
    const std::filesystem::path file = PathOfArgument(path, charset);
    std::error_code failed;
    // The error_code overload keeps a failed lookup from throwing filesystem_error, which is
    // neither of the two error types this code reports with.
    const auto status = std::filesystem::status(file, failed);
    if (!std::filesystem::exists(status))
        throw LocalFileError{"cannot read " + path + ": the file does not exist"};
    // A folder opens as a stream that reads as empty.
    if (std::filesystem::is_directory(status))
        throw LocalFileError{"cannot read " + path + ": it is a folder"};
    // Without binary mode, Windows would turn CR LF into LF and stop at a Ctrl-Z byte, which would
    // alter a ready message.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw LocalFileError{"cannot read " + path + ": " + std::strerror(errno)};
    return ReadStream(in);
}

// A text typed on the command line, in the terminal's charset (on Windows
// the one its arguments became), converted to the message's; a terminal
// without a charset (the C locale) gives its bytes as they are.
class TextConverter {
  public:
    TextConverter(std::string terminal, std::string charset)
        : terminal_(std::move(terminal)), charset_(std::move(charset)) {}

    std::string operator()(const std::string& text, const std::string& what) const {
        if (terminal_.empty()) return text;
        const auto converted = platform::ConvertCharset(text, terminal_, charset_);
        if (!converted) {
            throw UsageError{what + " is not valid " + terminal_ + " text (the terminal's " +
                             "charset), or holds a character " + charset_ + " does not have"};
        }
        return *converted;
    }

  private:
    std::string terminal_;
    std::string charset_;
};

// "Name: value", the blanks after the colon left out.
std::pair<std::string, std::string> HeaderOf(const std::string& line) {
    // The first colon ends the name, so "X-A:  b:c" gives "X-A" and "b:c". A colon at 0 would
    // leave the name empty and is refused; "X-A:" passes with an empty value.
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == line.npos)
        throw UsageError{"--header takes \"Name: value\", not \"" + line + "\""};
    const std::size_t value = line.find_first_not_of(" \t", colon + 1);
    return {line.substr(0, colon), value == line.npos ? "" : line.substr(value)};
}

// FILE=CID, or FILE alone for its base name as the content id; a path that
// holds "=" itself is taken whole when such a file is there.
InlinePart InlineOf(const std::string& argument, const std::string& charset) {
    // The last "=" is the separator, so "a=b.png=logo" splits into the path "a=b.png" and the id
    // "logo".
    const std::size_t equals = argument.rfind('=');
    std::error_code failed;
    // The disk is asked only when there is an "=". A lookup that fails counts as no such file, and
    // the argument is then split.
    const bool whole = equals == argument.npos ||
                       std::filesystem::exists(PathOfArgument(argument, charset), failed);
    InlinePart part;
    part.path = whole ? argument : argument.substr(0, equals);
    part.contentId = whole ? PathOfArgument(part.path, charset).filename().string()
                           : argument.substr(equals + 1);
    // Catches "=logo" (no path), "logo.png=" (no id) and "img/", whose base name is empty.
    if (part.path.empty() || part.contentId.empty())
        throw UsageError{"--inline takes FILE or FILE=CID, not \"" + argument + "\""};
    return part;
}

// A ready message is sent as it is: a flag that would change its text has
// nothing to act on.
void CheckRawAlone(const Options& options) {
    // --to, --cc and --bcc are left out on purpose: they still make the envelope of a ready
    // message. A new flag that changes the message's text needs a row here.
    const std::pair<bool, const char*> composing[] = {
        {!options.subject.empty(), "--subject"},
        {options.body.has_value(), "--body"},
        {options.bodyFile.has_value(), "--body-file"},
        {options.htmlFile.has_value(), "--html-file"},
        {!options.attachments.empty(), "--attach"},
        {!options.inlines.empty(), "--inline"},
        {!options.headers.empty(), "--header"},
        {options.priority.has_value(), "--priority"},
        {options.readReceipt.has_value(), "--read-receipt"},
    };
    for (const auto& [given, flag] : composing) {
        if (given) {
            throw UsageError{std::string(flag) +
                             " cannot go with --raw, which sends a ready message as it is"};
        }
    }
}

}  // namespace

void CheckOptions(const Options& options, bool userFromCommandLine) {
    if (!options.account.server) throw UsageError{"--server is missing"};
    if (!options.account.from) throw UsageError{"--from is missing"};
    if (options.to.empty()) throw UsageError{"--to is missing"};
    if (options.queue && !options.outbox) throw UsageError{"--queue needs --outbox"};
    if (options.dryRun && options.queue) throw UsageError{"--dry-run cannot go with --queue"};
    if (options.dryRun && options.json)
        throw UsageError{"--dry-run cannot go with --json: both write to standard output"};
    if (options.raw) CheckRawAlone(options);
    if (options.bodyFile && options.body)
        throw UsageError{"give the body either with --body or with --body-file"};
    if (options.login && !options.account.user)
        throw UsageError{"--login (or --auth) needs --user"};
    // A user name from elsewhere, such as the account, may stand without a login; one typed on the
    // command line may not.
    if (userFromCommandLine && !options.login)
        throw UsageError{"--user needs --login (or --auth)"};
    const std::string charset = options.account.charset.value_or(DefaultCharset());
    if (!platform::CharsetIsKnown(charset))
        throw UsageError{"--charset " + charset + ": the system cannot convert texts to it"};
}

PreparedMessage PrepareMessage(const Options& options) {
    PreparedMessage message;
    message.server = *options.account.server;
    // The range is checked here whatever set account.port; an absent port becomes 25.
    message.port = static_cast<int>(NumberIn(options.account.port.value_or("25"), 1, 65535,
                                             "port", ""));
    message.charset = options.account.charset.value_or(DefaultCharset());
    const TextConverter convert(options.argumentsCharset, message.charset);
    // The sender is converted before it is parsed, while the recipient lists below are parsed and
    // joined first and converted afterwards.
    const auto sender = ParseAddress(convert(*options.account.from, "--from"));
    if (!sender) throw UsageError{"bad --from: " + *options.account.from};
    message.fromName = sender->name;
    message.fromAddress = sender->address;
    message.to = LibraryAddressList(ParseAddressLists(options.to, "--to"));
    message.cc = LibraryAddressList(ParseAddressLists(options.cc, "--cc"));
    message.bcc = LibraryAddressList(ParseAddressLists(options.bcc, "--bcc"));
    // CheckOptions saw only that --to was given; this looks at what parsing left of the three
    // lists.
    if (message.to.empty() && message.cc.empty() && message.bcc.empty())
        throw UsageError{"no recipient: --to, --cc and --bcc name no address"};
    message.to = convert(message.to, "--to");
    message.cc = convert(message.cc, "--cc");
    message.bcc = convert(message.bcc, "--bcc");
    message.subject = convert(options.subject, "--subject");
    // An account whose tokens the library fetches needs no password.
    message.password = FetchesTokens(options.account) ? "" : ReadPassword(options);
    // A body file's bytes are taken as they are, and so are the HTML file's; only a typed body
    // goes through the converter.
    message.body = options.bodyFile ? ReadFile(*options.bodyFile, options.argumentsCharset)
                                    : convert(options.body.value_or(""), "--body");
    message.html =
        options.htmlFile ? ReadFile(*options.htmlFile, options.argumentsCharset) : "";
    message.attachments = options.attachments;
    for (const std::string& argument : options.inlines) {
        message.inlines.push_back(InlineOf(argument, options.argumentsCharset));
    }
    for (const std::string& line : options.headers) {
        auto [name, value] = HeaderOf(line);
        // Only the value is converted; the name stays as typed and labels the error, as in
        // "--header X-A".
        message.headers.emplace_back(name, convert(value, "--header " + name));
    }
    message.priority = options.priority.value_or("");
    if (options.readReceipt) {
        // A display name is accepted here but dropped: the address alone is kept.
        const auto receipt = ParseAddress(convert(*options.readReceipt, "--read-receipt"));
        if (!receipt) throw UsageError{"bad --read-receipt: " + *options.readReceipt};
        message.readReceipt = receipt->address;
    }
    if (options.raw) message.raw = ReadFile(*options.raw, options.argumentsCharset);
    return message;
}
