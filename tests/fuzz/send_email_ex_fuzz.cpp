// Fuzzes QUENDO_DLLSendEmailEx: fuzzed to, cc, bcc, subject, text and HTML,
// an attachment list of scratch files, fuzzed names and empty entries, and a
// sender name, reply address and charset, sent to an SMTP peer in this
// process on 127.0.0.1. Whatever the texts:
// - the call returns 0 or -1 and leaves the matching outcome (0 and no
//   sentence, or a number and a sentence);
// - an attachment that does not exist fails the send before it connects;
// - the client speaks HELO, MAIL, one RCPT a recipient, DATA, the message
//   and QUIT, in that order, and no other line (no text smuggles a command);
// - a send that succeeded was delivered once, to every recipient parsed
//   from to, cc and bcc in that order (an internationalised domain in its
//   ASCII form); its message has only CR LF line ends,
//   no line past 998 octets, a header of the composer's lines only (no Bcc),
//   From, To, Subject and Date once each, and every attachment's Base64 in
//   the order given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "include/quendo.h"
#include "mime/mail_address.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::size_t longestText = 1024;
constexpr std::size_t longestName = 64;
constexpr int mostAttachments = 4;
constexpr const char* senderAddress = "sender@fuzz.test";

// What the peer took in over one connection.
struct PeerSession {
    std::vector<std::string> commands;  // each line without its CR LF
    std::vector<std::string> messages;  // each message text up to its end line
};

// An SMTP server that accepts everything, one connection at a time.
class LoopbackPeer {
  public:
    LoopbackPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        FUZZ_CHECK(listener_ >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        FUZZ_CHECK(::listen(listener_, 8) == 0);
        socklen_t length = sizeof address;
        FUZZ_CHECK(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        port_ = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }

    std::uint16_t Port() const { return port_; }

    // The sessions of the connections since the last call, once they all
    // ended. A client that got its greeting has been counted, so a send that
    // has returned has nothing left in flight.
    std::vector<PeerSession> TakeSessions() {
        std::unique_lock<std::mutex> hold(lock_);
        ended_.wait(hold, [this] { return open_ == 0; });
        std::vector<PeerSession> taken;
        taken.swap(sessions_);
        return taken;
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex lock_;
    std::condition_variable ended_;
    int open_ = 0;
    std::vector<PeerSession> sessions_;

    void Serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            {
                const std::lock_guard<std::mutex> hold(lock_);
                ++open_;
            }
            PeerSession session = Converse(connection);
            ::close(connection);
            const std::lock_guard<std::mutex> hold(lock_);
            sessions_.push_back(std::move(session));
            --open_;
            ended_.notify_all();
        }
    }

    static bool Say(int connection, std::string_view text) {
        while (!text.empty()) {
            const ssize_t sent = ::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads until `pending` holds `terminator`; false when the client closed.
    static bool ReadThrough(int connection, std::string& pending, std::string_view terminator) {
        char buffer[16384];
        while (pending.find(terminator) == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    static PeerSession Converse(int connection) {
        PeerSession session;
        std::string pending;
        if (!Say(connection, "220 peer ready\r\n")) return session;
        while (ReadThrough(connection, pending, "\r\n")) {
            const std::size_t end = pending.find("\r\n");
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            session.commands.push_back(line);
            std::string_view reply = "250 ok\r\n";
            if (line == "DATA") {
                if (!Say(connection, "354 go ahead\r\n")) break;
                // The end line follows a line end, or opens an empty message.
                pending.insert(0, "\r\n");
                if (!ReadThrough(connection, pending, "\r\n.\r\n")) break;
                const std::size_t dot = pending.find("\r\n.\r\n");
                session.messages.push_back(pending.substr(2, dot));
                pending.erase(0, dot + 5);
                reply = "250 queued\r\n";
            } else if (line == "QUIT") {
                reply = "221 bye\r\n";
            }
            if (!Say(connection, reply)) break;
        }
        return session;
    }
};

// Files the fuzzer can attach, in a folder of their own.
struct ScratchFiles {
    std::filesystem::path folder;
    std::vector<std::string> paths;

    ScratchFiles() {
        folder = std::filesystem::temp_directory_path() /
                 ("quendo-fuzz-send-" + std::to_string(static_cast<long>(::getpid())));
        std::filesystem::create_directories(folder);
        std::string binary;
        for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7);
        Add("empty", "");
        Add("note.txt", "a short note\r\n");
        Add("bytes.bin", binary);
        Add("with blank \"quoted\".dat", "x");
    }
    ~ScratchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

  private:
    void Add(const std::string& name, const std::string& bytes) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        paths.push_back(path);
    }
};

std::string Base64Lines(const std::string& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto byte = [&](std::size_t at) {
            return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
        };
        const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (std::size_t k = 0; k < 4; ++k) {
            encoded += i + k <= bytes.size() ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    std::string lines;
    for (std::size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
    return lines;
}

std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The host's texts of one call, as it passes them (each up to its first NUL).
struct HostTexts {
    std::string to, cc, bcc, subject, text, html, attachmentList;
    std::vector<std::string> attachments;  // the list's entries, empty ones dropped
    bool allReadable = true;               // every entry is a scratch file
    bool someMissing = false;              // an entry names nothing at all
};

HostTexts ConsumeTexts(FuzzedDataProvider& input, const ScratchFiles& scratch) {
    const auto text = [&](std::size_t longest) {
        return std::string(input.ConsumeRandomLengthString(longest).c_str());
    };
    HostTexts texts;
    texts.to = text(longestText);
    texts.cc = text(longestText);
    texts.bcc = text(longestText);
    texts.subject = text(longestText);
    texts.text = text(longestText);
    texts.html = text(longestText);
    const int entries = input.ConsumeIntegralInRange<int>(0, mostAttachments);
    for (int i = 0; i < entries; ++i) {
        if (i > 0) texts.attachmentList += '|';
        std::string path;
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                break;  // an empty entry
            case 1: {
                const std::string name = text(longestName);
                if (name.find('|') != std::string::npos) break;
                path = (scratch.folder / name).string();
                texts.allReadable = false;
                if (!std::filesystem::exists(path)) texts.someMissing = true;
                break;
            }
            default:
                path = scratch.paths[input.ConsumeIntegralInRange<std::size_t>(
                    0, scratch.paths.size() - 1)];
        }
        texts.attachmentList += path;
        if (!path.empty()) texts.attachments.push_back(path);
    }
    return texts;
}

void ChooseOptions(FuzzedDataProvider& input) {
    FUZZ_CHECK(QUENDO_DLLSetOption("timeout_ms", "5000") == 0);
    if (input.ConsumeBool()) FUZZ_CHECK(QUENDO_DLLSetOption("charset", "utf-8") == 0);
    const std::string fromName = input.ConsumeRandomLengthString(longestName).c_str();
    if (input.ConsumeBool()) QUENDO_DLLSetOption("from_name", fromName.c_str());
    const std::string replyTo = input.ConsumeRandomLengthString(longestName).c_str();
    if (input.ConsumeBool()) QUENDO_DLLSetOption("reply_to", replyTo.c_str());
}

std::vector<std::string> ParsedEmails(const HostTexts& texts) {
    std::vector<std::string> emails;
    for (const std::string* list : {&texts.to, &texts.cc, &texts.bcc}) {
        for (const CMailAddress& address : ParseAddressList(*list)) {
            emails.push_back(address.emailAddress);
        }
    }
    return emails;
}

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The RCPT address of `parsed`: itself, or for an internationalised domain
// the same local part at the domain's ASCII form (A-labels).
bool SameEnvelopeAddress(const std::string& wire, const std::string& parsed) {
    if (IsAscii(parsed)) return wire == parsed;
    const std::size_t at = parsed.rfind('@');
    return IsAscii(wire) && at != std::string::npos && wire.compare(0, at + 1, parsed, 0, at + 1) == 0;
}

bool SameEnvelope(const std::vector<std::string>& wire, const std::vector<std::string>& parsed) {
    if (wire.size() != parsed.size()) return false;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        if (!SameEnvelopeAddress(wire[i], parsed[i])) return false;
    }
    return true;
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// HELO, MAIL, the RCPTs, then DATA (or a stop) and QUIT; gives the RCPT
// addresses.
std::vector<std::string> CheckCommandOrder(const std::vector<std::string>& commands) {
    std::vector<std::string> recipients;
    std::size_t at = 0;
    FUZZ_CHECK(at < commands.size() && StartsWith(commands[at], "HELO "));
    ++at;
    if (at < commands.size() && StartsWith(commands[at], "MAIL FROM:<")) {
        FUZZ_CHECK(commands[at] == std::string("MAIL FROM:<") + senderAddress + ">");
        ++at;
        for (; at < commands.size() && StartsWith(commands[at], "RCPT TO:<"); ++at) {
            const std::string& line = commands[at];
            FUZZ_CHECK(line.back() == '>');
            recipients.push_back(line.substr(9, line.size() - 10));
        }
        if (at < commands.size() && commands[at] == "DATA") ++at;
    }
    FUZZ_CHECK(at + 1 == commands.size() && commands[at] == "QUIT");
    return recipients;
}

bool NoLinePasses998(const std::string& text) {
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos;
         end = text.find("\r\n", start)) {
        if (end - start > 998) return false;
        start = end + 2;
    }
    return text.size() - start <= 998;
}

bool OnlyWholeLineEnds(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    }
    return true;
}

void CheckHeader(const std::string& message) {
    static const std::set<std::string> composed = {
        "From", "To", "Cc", "Subject", "Date", "X-Mailer", "MIME-Version", "Content-Type",
        "Content-Transfer-Encoding", "Reply-To", "Message-ID"};
    const std::size_t end = message.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos);
    std::multiset<std::string> names;
    for (std::size_t start = 0; start < end + 2;) {
        const std::size_t lineEnd = message.find("\r\n", start);
        const std::string line = message.substr(start, lineEnd - start);
        start = lineEnd + 2;
        if (line[0] == ' ' || line[0] == '\t') {
            FUZZ_CHECK(!names.empty());
            continue;
        }
        const std::size_t colon = line.find(':');
        FUZZ_CHECK(colon != std::string::npos);
        const std::string name = line.substr(0, colon);
        FUZZ_CHECK(composed.count(name) == 1);
        names.insert(name);
    }
    for (const char* once : {"From", "To", "Subject", "Date"}) FUZZ_CHECK(names.count(once) == 1);
}

void CheckAttachments(const std::string& message, const std::vector<std::string>& paths) {
    std::size_t from = 0;
    for (const std::string& path : paths) {
        const std::string base64 = Base64Lines(FileBytes(path));
        const std::size_t at = message.find(base64, from);
        FUZZ_CHECK(at != std::string::npos);
        from = at + base64.size();
    }
}

void CheckDelivery(const HostTexts& texts, const std::vector<PeerSession>& sessions) {
    FUZZ_CHECK(sessions.size() == 1);
    const PeerSession& session = sessions.front();
    FUZZ_CHECK(session.messages.size() == 1);
    FUZZ_CHECK(SameEnvelope(CheckCommandOrder(session.commands), ParsedEmails(texts)));
    const std::string& message = session.messages.front();
    FUZZ_CHECK(OnlyWholeLineEnds(message));
    FUZZ_CHECK(NoLinePasses998(message));
    CheckHeader(message);
    CheckAttachments(message, texts.attachments);
}

LoopbackPeer* peer = nullptr;
ScratchFiles* scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every send is logged; the log is of no interest here.
    ::setenv("LOG4C_FILE", "/dev/null", 1);
    // Both live as long as the process: the peer's thread never ends.
    peer = new LoopbackPeer;
    scratch = new ScratchFiles;
    std::atexit([] { delete scratch; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    QUENDO_DLLInit("", "127.0.0.1", peer->Port(), 0, "", "", senderAddress, 0);
    ChooseOptions(input);
    const HostTexts texts = ConsumeTexts(input, *scratch);

    const std::int32_t result = QUENDO_DLLSendEmailEx(
        texts.to.c_str(), texts.cc.c_str(), texts.bcc.c_str(), texts.subject.c_str(),
        texts.text.c_str(), texts.html.c_str(), texts.attachmentList.c_str());
    char sentence[512];
    const std::int32_t number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
    const std::vector<PeerSession> sessions = peer->TakeSessions();
    QUENDO_DLLUnInit();

    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK((number == 0) == (result == 0));
    FUZZ_CHECK((sentence[0] == '\0') == (result == 0));
    if (texts.someMissing) FUZZ_CHECK(result == -1 && sessions.empty());
    // A message whose lists hold no address is refused before connecting.
    const bool forNobody =
        number == 87 && std::string_view(sentence).starts_with("no recipient: ");
    if (texts.allReadable) FUZZ_CHECK(sessions.size() == (forNobody ? 0u : 1u));
    for (const PeerSession& session : sessions) CheckCommandOrder(session.commands);
    if (result == 0) CheckDelivery(texts, sessions);
    return 0;
}
