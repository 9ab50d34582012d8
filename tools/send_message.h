// What quendo-send hands the library, made from the options and checked
// before anything connects: the addresses parsed, the texts of the command
// line in the message's charset, the files read.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/send_options.h"

// A file the HTML shows, by its content id (cid:ID).
struct InlinePart {
    std::string path;
    std::string contentId;
};

struct PreparedMessage {
    std::string server;
    int port = 25;
    std::string fromName;
    std::string fromAddress;
    std::string to;
    std::string cc;
    std::string bcc;
    std::string subject;
    std::string body;
    std::string html;
    std::string charset;
    std::vector<std::string> attachments;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string priority;
    std::string readReceipt;
    std::vector<InlinePart> inlines;
    // A ready message, sent as it is with the addresses as its envelope.
    std::optional<std::string> raw;
    std::string password;
};

// Throws UsageError or LocalFileError for anything wrong.
PreparedMessage PrepareMessage(const Options& options);

// Every check of the options that needs no file and no server: a missing
// server, sender or recipient, a user name without a login and the
// reverse, a charset the system cannot convert to, flags that cannot go
// together.
void CheckOptions(const Options& options, bool userFromCommandLine);
