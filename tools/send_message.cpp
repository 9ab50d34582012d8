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

std::string ReadStream(std::istream& in) {
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string ReadFile(const std::string& path, const std::string& charset) {
    if (path == "-") return ReadStream(std::cin);
    const std::filesystem::path file = PathOfArgument(path, charset);
    std::error_code failed;
    const auto status = std::filesystem::status(file, failed);
    if (!std::filesystem::exists(status))
        throw LocalFileError{"cannot read " + path + ": the file does not exist"};
    // A folder opens as a stream that reads as empty.
    if (std::filesystem::is_directory(status))
        throw LocalFileError{"cannot read " + path + ": it is a folder"};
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

std::string JoinedAttachments(const std::vector<std::string>& paths) {
    std::string joined;
    for (const std::string& path : paths) {
        if (!joined.empty()) joined += "|";
        joined += path;
    }
    return joined;
}

}  // namespace

void CheckOptions(const Options& options, bool userFromCommandLine) {
    if (!options.account.server) throw UsageError{"--server is missing"};
    if (!options.account.from) throw UsageError{"--from is missing"};
    if (options.to.empty()) throw UsageError{"--to is missing"};
    if (options.queue && !options.outbox) throw UsageError{"--queue needs --outbox"};
    if (options.bodyFile && options.body)
        throw UsageError{"give the body either with --body or with --body-file"};
    if (options.login && !options.account.user)
        throw UsageError{"--login (or --auth) needs --user"};
    if (userFromCommandLine && !options.login)
        throw UsageError{"--user needs --login (or --auth)"};
    const std::string charset = options.account.charset.value_or(DefaultCharset());
    if (!platform::CharsetIsKnown(charset))
        throw UsageError{"--charset " + charset + ": the system cannot convert texts to it"};
}

PreparedMessage PrepareMessage(const Options& options) {
    PreparedMessage message;
    message.server = *options.account.server;
    message.port = static_cast<int>(NumberIn(options.account.port.value_or("25"), 1, 65535,
                                             "port", ""));
    message.charset = options.account.charset.value_or(DefaultCharset());
    const TextConverter convert(options.argumentsCharset, message.charset);
    const auto sender = ParseAddress(convert(*options.account.from, "--from"));
    if (!sender) throw UsageError{"bad --from: " + *options.account.from};
    message.fromName = sender->name;
    message.fromAddress = sender->address;
    message.to = LibraryAddressList(ParseAddressLists(options.to, "--to"));
    message.cc = LibraryAddressList(ParseAddressLists(options.cc, "--cc"));
    message.bcc = LibraryAddressList(ParseAddressLists(options.bcc, "--bcc"));
    if (message.to.empty() && message.cc.empty() && message.bcc.empty())
        throw UsageError{"no recipient: --to, --cc and --bcc name no address"};
    message.to = convert(message.to, "--to");
    message.cc = convert(message.cc, "--cc");
    message.bcc = convert(message.bcc, "--bcc");
    message.subject = convert(options.subject, "--subject");
    // An account whose tokens the library fetches needs no password.
    message.password = FetchesTokens(options.account) ? "" : ReadPassword(options);
    message.body = options.bodyFile ? ReadFile(*options.bodyFile, options.argumentsCharset)
                                    : convert(options.body.value_or(""), "--body");
    message.html =
        options.htmlFile ? ReadFile(*options.htmlFile, options.argumentsCharset) : "";
    message.attachments = JoinedAttachments(options.attachments);
    return message;
}
