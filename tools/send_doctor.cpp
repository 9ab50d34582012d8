/*
 * Probes the ports of a mail server and prints what it finds on each: connection, TLS, greeting,
 * extensions, login methods and, on request, a login. RunDoctor turns the options into a Probe and
 * calls ProbePort for each port, which holds one session, mostly in Converse. Once that session is
 * closed, ShowTls opens a new one for each TLS version to learn which are accepted and how the
 * certificates check. Connection carries all of these sessions and switches from plain to
 * encrypted traffic once its TLS is open. The exit status is 0 when at least one port gave a
 * greeting that starts with 2, else 3.
 */
#include "tools/send_doctor.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64_codec.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/secure_wipe.h"
#include "platform/tls_channel.h"
#include "platform/wall_clock.h"
#include "tools/send_config.h"
#include "tools/send_errors.h"
#include "tools/send_hints.h"
#include "tools/send_password.h"

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 10000;
// Used when neither the command line nor the account names a port.
constexpr int PORTS_TRIED[] = {25, 465, 587};
// Port 465 speaks TLS from the first byte.
constexpr int IMPLICIT_TLS_PORT = 465;
// Time enough to renew a certificate before senders that verify it stop.
constexpr long EXPIRY_WARNING_DAYS = 30;
// What the dialogue shows for a password or a login that holds one.
constexpr const char* MASK = "********";

// A fixed end on the steady clock, so that a change of the system time neither stretches nor cuts
// a wait.
class Deadline {
  public:
    explicit Deadline(int milliseconds)
        : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds)) {}
    std::uint32_t Left() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now());
        // Clamped at 0, since a negative rest would turn into a huge unsigned wait.
        return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
    }

  private:
    std::chrono::steady_clock::time_point end_;
};

// One TCP connection, plain or inside TLS, with a reader of SMTP replies.
class Connection final : public platform::TlsTransport {
  public:
    // Takes over the open handle; the destructor closes it.
    Connection(platform::SocketHandle handle, int timeoutMs)
        : handle_(handle), timeoutMs_(timeoutMs) {}
    ~Connection() {
        // TLS closes first, while the socket it writes through is still open.
        if (tls_) tls_->Close();
        platform::closesocket(handle_);
    }
    // A copy would close the same handle a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Write(const char* data, std::size_t length) override {
        // One deadline covers the whole write: send may take only part of the data, and a new wait
        // for each part could add up to many times the timeout.
        const Deadline deadline(timeoutMs_);
        while (length > 0) {
            if (platform::select(handle_, platform::WaitFor::Writable, deadline.Left()) != 1)
                return false;
            const int sent = platform::send(handle_, data, static_cast<int>(length));
            if (sent <= 0) return false;
            data += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    int Read(char* into, std::size_t room) override {
        // Gives -1 on a timeout or a failed wait, else what recv returns. Every call has the full
        // timeout again, so a reply that trickles in may take longer in all.
        if (platform::select(handle_, platform::WaitFor::Readable, timeoutMs_) != 1) return -1;
        return platform::recv(handle_, into, static_cast<int>(room));
    }

    // The TLS handshake, with the checks `options` asks for.
    platform::TlsFailure StartTls(const platform::TlsClientOptions& options) {
        platform::TlsFailure failure;
        // The channel uses this object as its transport, so Write and Read stay the raw socket
        // calls after TLS is open; Send and Line choose between the two layers.
        tls_ = platform::TlsChannel::Open(*this, options, failure);
        if (!tls_ && failure.reason.empty()) failure.reason = "the handshake failed";
        return failure;
    }

    // Null before StartTls succeeded.
    const platform::TlsChannel* Tls() const { return tls_.get(); }

    bool Send(const std::string& line) {
        // The line may carry a login.
        SecretText wire;
        // Room for the line and its "\r\n" at once: if append had to grow the text, a copy of the
        // login would stay behind in the old buffer.
        wire.text.reserve(line.size() + 2);
        wire.text.append(line).append("\r\n");
        return tls_ ? tls_->Write(wire.text.data(), wire.text.size())
                    : Write(wire.text.data(), wire.text.size());
    }

    // The lines of one reply (a multi-line reply whole); empty when none came.
    std::vector<std::string> Reply() {
        std::vector<std::string> lines;
        for (;;) {
            const std::optional<std::string> line = Line();
            // A reply that breaks off midway is dropped whole, so callers treat it like no reply.
            if (!line) return {};
            lines.push_back(*line);
            // A "-" after the code means more lines follow: "250-SIZE" goes on, "250 HELP" ends
            // the reply. A line too short to have a fourth character ends it too.
            if (line->size() < 4 || (*line)[3] != '-') return lines;
        }
    }

  private:
    std::optional<std::string> Line() {
        for (;;) {
            // Looks in the buffer before reading, because one read may bring several lines; what
            // follows the first stays for the next call.
            const std::size_t end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const int got = tls_ ? tls_->Read(chunk, sizeof chunk) : Read(chunk, sizeof chunk);
            // Zero is the end of the stream and a negative number a failure or timeout; either
            // way, an unfinished line is not returned.
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    platform::SocketHandle handle_;
    int timeoutMs_;
    std::unique_ptr<platform::TlsChannel> tls_;
    std::string buffer_;
};

// Null when no address of the server takes the connection; `why` then says
// why, and `silent` whether it was no answer at all (a port that a network
// drops) rather than a refusal.
std::unique_ptr<Connection> Connect(const std::string& server, int port, int timeoutMs,
                                    std::string& why, bool& silent) {
    std::vector<platform::SocketAddress> addresses;
    if (!platform::ResolveAddresses(server.c_str(), platform::htons(static_cast<std::uint16_t>(port)),
                                    addresses)) {
        why = "the name does not resolve";
        return nullptr;
    }
    platform::WinsockData granted;
    platform::WSAStartup(0x0202, &granted);
    why = "no address answers";
    // Addresses are tried in order and the first that connects wins. The timeout holds for each
    // one, and `why` and `silent` end up describing the last one whose connect failed.
    for (const platform::SocketAddress& address : addresses) {
        const platform::SocketHandle handle =
            platform::socket(address.family, platform::SOCKET_TYPE_STREAM, 0);
        if (handle == platform::INVALID_SOCKET_HANDLE) continue;
        if (platform::connect(handle, address, static_cast<std::uint32_t>(timeoutMs)) == 0)
            return std::make_unique<Connection>(handle, timeoutMs);
        // Read before closesocket, which may set an error of its own.
        silent = platform::GetLastError() == WSAETIMEDOUT;
        why = silent ? "no answer within " + std::to_string(timeoutMs) + " ms"
                     : "the connection was refused";
        platform::closesocket(handle);
    }
    return nullptr;
}

void PrintReply(const std::vector<std::string>& reply) {
    for (const std::string& line : reply) std::cout << "    S: " << line << "\n";
    if (!reply.empty()) PrintHint(reply.back(), std::cout);
}

bool Accepted(const std::vector<std::string>& reply, char first) {
    // The first digit is the class of the reply: '2' takes 220, 235 and 250 alike, '3' takes 334.
    // No reply at all counts as not accepted.
    return !reply.empty() && !reply.front().empty() && reply.front()[0] == first;
}

// The EHLO reply's extension lines, without the code.
std::vector<std::string> Extensions(const std::vector<std::string>& reply) {
    std::vector<std::string> extensions;
    // The first line holds the server's own name, so the extensions start at the second:
    // "250-STARTTLS" becomes "STARTTLS".
    for (std::size_t i = 1; i < reply.size(); ++i) extensions.push_back(reply[i].substr(4));
    return extensions;
}

std::string Upper(std::string text) {
    // Changes ASCII letters only, whatever the locale; 32 is the distance from 'a' to 'A'.
    for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return text;
}

std::optional<std::string> Extension(const std::vector<std::string>& extensions,
                                     std::string_view name) {
    for (const std::string& extension : extensions) {
        const std::string upper = Upper(extension);
        // Matches whole keywords: "AUTH PLAIN" answers to "AUTH", "AUTHX" does not. `name` must be
        // in upper case; the line comes back as the server spelled it.
        if (upper == name || upper.starts_with(std::string(name) + " ")) return extension;
    }
    return std::nullopt;
}

// What every session of a run needs to know, filled once by RunDoctor and only read afterwards.
struct Probe {
    std::string server;
    std::string helo;
    std::optional<std::string> caFile;
    int timeoutMs;
    // TLS from the first byte on every port (--security tls), not only 465.
    bool implicitTls;
    // The login test's user and password, when --login asked for it.
    std::optional<std::string> user;
    // Not owned: it points to a local of RunDoctor. Null means no login test; when it is set,
    // `user` is set too.
    const SecretText* password = nullptr;
};

platform::TlsClientOptions TlsOptionsOf(const Probe& probe) {
    platform::TlsClientOptions options;
    options.serverName = probe.server;
    options.caFile = probe.caFile.value_or("");
    return options;
}

std::string VersionName(platform::TlsVersion version) {
    switch (version) {
        case platform::TlsVersion::Tls10: return "TLS 1.0";
        case platform::TlsVersion::Tls11: return "TLS 1.1";
        case platform::TlsVersion::Tls12: return "TLS 1.2";
        case platform::TlsVersion::Tls13: return "TLS 1.3";
    }
    // Reached only for a value outside the enum. With no default case, a compiler can warn when a
    // new version is not handled above.
    return "TLS";
}

std::vector<std::string> Greet(Connection& connection, const Probe& probe, bool shown = true) {
    // The result of Send is not needed, since a failed send shows up as an empty reply.
    connection.Send("EHLO " + probe.helo);
    std::vector<std::string> reply = connection.Reply();
    if (shown) {
        std::cout << "  EHLO " << probe.helo << ":\n";
        PrintReply(reply);
    }
    // A refused EHLO and one without extensions look the same to the caller: an empty list.
    return Accepted(reply, '2') ? Extensions(reply) : std::vector<std::string>{};
}

// The handshake of the session itself, with the checks a send makes.
bool ShownHandshake(Connection& connection, const Probe& probe) {
    const platform::TlsFailure failure = connection.StartTls(TlsOptionsOf(probe));
    if (failure.kind != platform::TlsFailureKind::None) {
        std::cout << "  TLS: failed: " << failure.reason << "\n";
        return false;
    }
    std::cout << "  TLS: handshake and certificate check passed ("
              << VersionName(connection.Tls()->Version()) << ")\n";
    return true;
}

// ---- What TLS the port takes ---------------------------------------------------

struct TlsAttempt {
    // With its TLS open; null when the handshake did not succeed.
    std::unique_ptr<Connection> connection;
    platform::TlsFailure failure;
    // The server ended the connection at the handshake: many refuse a
    // version so, without an alert.
    bool hungUp = false;
};

platform::TlsFailure BeforeTls(const std::string& why) {
    // Failures before the handshake get the Transport kind, so that VersionOutcome reports "not
    // learned" instead of blaming the TLS version.
    return platform::TlsFailure{platform::TlsFailureKind::Transport, why};
}

// A new session up to its TLS, unchecked, in `options`' versions; nothing of
// it is shown.
TlsAttempt OpenTls(const Probe& probe, int port, bool implicitTls,
                   const platform::TlsClientOptions& options) {
    TlsAttempt attempt;
    std::string why;
    bool silent = false;
    attempt.connection = Connect(probe.server, port, probe.timeoutMs, why, silent);
    if (!attempt.connection) {
        attempt.failure = BeforeTls(why);
        return attempt;
    }
    if (!implicitTls) {
        // The order is the protocol's: greeting, EHLO, STARTTLS, go-ahead. && stops at the first
        // step that fails, so nothing is sent after a refusal.
        const bool ready = Accepted(attempt.connection->Reply(), '2') &&
                           Extension(Greet(*attempt.connection, probe, false), "STARTTLS") &&
                           attempt.connection->Send("STARTTLS") &&
                           Accepted(attempt.connection->Reply(), '2');
        if (!ready) attempt.failure = BeforeTls("the session did not reach STARTTLS again");
    }
    if (attempt.failure.kind == platform::TlsFailureKind::None) {
        attempt.failure = attempt.connection->StartTls(options);
        // The last error still belongs to the handshake here; any call in between could replace
        // it.
        attempt.hungUp = attempt.failure.kind == platform::TlsFailureKind::Transport &&
                         platform::GetLastError() == WSAECONNRESET;
    }
    // Keeps the rule that a connection in the result means open TLS. ShowVersions tests just that
    // before it asks for certificates.
    if (attempt.failure.kind != platform::TlsFailureKind::None) attempt.connection.reset();
    return attempt;
}

std::string VersionOutcome(const TlsAttempt& attempt) {
    switch (attempt.failure.kind) {
        case platform::TlsFailureKind::None: return "accepted";
        case platform::TlsFailureKind::Handshake: return "refused";
        case platform::TlsFailureKind::NotOffered:
            return "not tried (this system's TLS does not offer it)";
        case platform::TlsFailureKind::Transport:
            // Only a reset counts as a refusal. Other transport failures, a timeout for one, say
            // nothing about the version and end in "not learned".
            if (attempt.hungUp) return "refused (the server closed the connection)";
            break;
        default: break;
    }
    return "not learned: " + attempt.failure.reason;
}

// The server's certificates as one session saw them.
struct PeerView {
    // Held by value, as the session that showed them is closed before they are printed.
    std::vector<platform::PeerCertificate> chain;
    platform::PeerCheck check;
};

PeerView ViewOfPeer(const Connection& connection, const Probe& probe) {
    // The connection must have its TLS open, since Tls() is null otherwise. The check uses the
    // probe's server name and CA file, though the handshake itself ran without verification.
    const platform::TlsChannel& tls = *connection.Tls();
    return PeerView{tls.PeerChain(), tls.CheckPeer(TlsOptionsOf(probe))};
}

// Each version on its own session, oldest first, each closed before the next
// (a server may take one session at a time); the certificates as the newest
// one accepted saw them.
std::optional<PeerView> ShowVersions(const Probe& probe, int port, bool implicitTls) {
    std::cout << "  TLS versions:\n";
    std::optional<PeerView> newest;
    for (const platform::TlsVersion version :
         {platform::TlsVersion::Tls10, platform::TlsVersion::Tls11, platform::TlsVersion::Tls12,
          platform::TlsVersion::Tls13}) {
        platform::TlsClientOptions options = TlsOptionsOf(probe);
        // With the check on, a bad certificate would make every version look refused. ViewOfPeer
        // does the check afterwards, apart from the handshake.
        options.verifyPeer = false;
        // Equal lowest and highest versions leave no room to negotiate, so success means exactly
        // this one is accepted.
        options.lowestVersion = version;
        options.highestVersion = version;
        // Lives for one round of the loop; its destructor closes the session before the next one
        // opens.
        const TlsAttempt attempt = OpenTls(probe, port, implicitTls, options);
        std::cout << "    " << VersionName(version) << ": " << VersionOutcome(attempt) << "\n";
        // A later version overwrites an earlier one. If none is accepted, the result stays empty.
        if (attempt.connection) newest = ViewOfPeer(*attempt.connection, probe);
    }
    return newest;
}

std::string UtcText(std::int64_t secondsSince1970) {
    using namespace std::chrono;
    const sys_seconds time{seconds{secondsSince1970}};
    // floor goes to the earlier midnight even before 1970, so the time of day is never negative.
    // 90000 seconds give day 1 and a rest of 3600: "1970-01-02 01:00 UTC".
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    // Room for any value the fields' types can hold, which the compiler checks.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                  static_cast<long>(clock.minutes().count()));
    return text;
}

// Whole days from now to `secondsSince1970`, negative once it is past.
long DaysLeft(std::int64_t secondsSince1970) {
    const std::int64_t now = platform::SystemWallClock().NowMs() / 1000;
    const std::int64_t left = secondsSince1970 - now;
    // Time left is rounded down, time past is rounded up: 90000 seconds give 1, and -1 second
    // gives -((1 + 86399) / 86400) = -1. Plain division would give 0 for a certificate that ended
    // an hour ago, and it would not count as expired.
    return static_cast<long>(left >= 0 ? left / 86400 : -((-left + 86399) / 86400));
}

void ShowExpiryWarning(const platform::PeerCertificate& leaf) {
    const long days = DaysLeft(leaf.notAfterUtc);
    const std::string end = " (" + UtcText(leaf.notAfterUtc) + ")";
    if (days < 0) {
        std::cout << "  warning: the server's certificate has expired" << end
                  << "; senders that verify it refuse it\n";
    } else if (days < EXPIRY_WARNING_DAYS) {
        std::cout << "  warning: the server's certificate expires in " << days << " days" << end
                  << "; renew it before senders that verify it refuse it\n";
    }
}

std::string TimeLeft(std::int64_t notAfterUtc) {
    const long days = DaysLeft(notAfterUtc);
    // Because DaysLeft rounds the past up, the first 24 hours after the end read "ended 1 days
    // ago".
    return days < 0 ? "ended " + std::to_string(-days) + " days ago"
                    : std::to_string(days) + " days left";
}

void ShowCertificates(const PeerView& view, const Probe& probe) {
    const std::vector<platform::PeerCertificate>& chain = view.chain;
    std::cout << "  certificates, as the server sent them:\n";
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::cout << "    " << i + 1 << ". " << chain[i].subject << ", issued by "
                  << chain[i].issuer << ", valid until " << UtcText(chain[i].notAfterUtc) << " ("
                  << TimeLeft(chain[i].notAfterUtc) << ")\n";
    }
    const platform::PeerCheck& check = view.check;
    const std::string trust = probe.caFile ? "the CA file " + *probe.caFile : "the system's store";
    // Chain and name are reported apart, since either can fail alone: a chain may verify and yet
    // belong to another host.
    std::cout << "  chain: "
              << (check.chain.kind == platform::TlsFailureKind::None
                      ? "verifies against " + trust
                      : "does not verify against " + trust + ": " + check.chain.reason)
              << "\n  name: the certificate " << (check.nameMatches ? "names " : "does not name ")
              << probe.server << "\n";
    // A server sends its own certificate first and the issuers after it, so the front is the one
    // to watch.
    if (!chain.empty()) ShowExpiryWarning(chain.front());
}

void ShowTls(const Probe& probe, int port, bool implicitTls) {
    const std::optional<PeerView> newest = ShowVersions(probe, port, implicitTls);
    if (newest) ShowCertificates(*newest, probe);
}

// ---- The login test ------------------------------------------------------------

// The two that carry a password as it is; PLAIN, the shorter, first.
std::optional<std::string> LoginMechanism(const std::optional<std::string>& auth) {
    if (!auth) return std::nullopt;
    // The added blank lets a method at the end of the line match with a blank on both sides. "AUTH
    // LOGIN PLAIN" matches " PLAIN ", while a longer name such as "PLAIN-X" does not.
    const std::string offered = Upper(*auth) + " ";
    // This order decides, not the server's: with both on offer, PLAIN is taken.
    for (const char* mechanism : {"PLAIN", "LOGIN"}) {
        if (offered.find(std::string(" ") + mechanism + " ") != std::string::npos) return mechanism;
    }
    return std::nullopt;
}

// Each step as it goes, the secrets masked; the last reply.
std::vector<std::string> Step(Connection& connection, const std::string& line,
                              const std::string& shown) {
    connection.Send(line);
    // `shown` is printed in place of `line`, so a caller that sends a secret has to pass a mask
    // here.
    std::cout << "    C: " << shown << "\n";
    std::vector<std::string> reply = connection.Reply();
    PrintReply(reply);
    return reply;
}

std::vector<std::string> LogIn(Connection& connection, const Probe& probe,
                               const std::string& mechanism) {
    // Needs both the user and the password of the probe to be set; ShowLogin is called only then.
    const std::string& password = probe.password->text;
    SecretText encoded;
    if (mechanism == "PLAIN") {
        SecretText plain;
        // The 2 is for the two zero bytes. With the room reserved, the password is not left behind
        // in an outgrown buffer.
        plain.text.reserve(probe.user->size() + password.size() + 2);
        // PLAIN takes three fields with zero bytes between them: an identity to act as, empty
        // here, then the user and the password. The bytes are added by count, since the literal
        // "\0" would append nothing.
        plain.text.append(1, '\0').append(*probe.user).append(1, '\0').append(password);
        encoded.text = "AUTH PLAIN ";
        std::string base64;
        EncodeBase64Into(plain.text, base64);
        encoded.text.append(base64);
        // A plain string does not clear its memory when it goes, and base64 is as good as the
        // password itself.
        SecureWipe(base64);
        return Step(connection, encoded.text, std::string("AUTH PLAIN ") + MASK);
    }
    std::vector<std::string> reply = Step(connection, "AUTH LOGIN", "AUTH LOGIN");
    // LOGIN asks for the user and the password in turn, each with a 3xx reply. Any other reply
    // ends the exchange, and the password is not sent.
    if (!Accepted(reply, '3')) return reply;
    std::string user;
    EncodeBase64Into(*probe.user, user);
    // Shown as sent, in base64: the user name is not treated as a secret, unlike the password
    // below.
    reply = Step(connection, user, user);
    if (!Accepted(reply, '3')) return reply;
    EncodeBase64Into(password, encoded.text);
    return Step(connection, encoded.text, MASK);
}

void ShowLogin(Connection& connection, const Probe& probe,
               const std::optional<std::string>& auth, bool encrypted) {
    // Tested before the mechanism, as both of those the doctor knows would carry the password
    // readable over a plain connection.
    if (!encrypted) {
        std::cout << "  login: not tried: the connection is not encrypted, and the doctor sends "
                     "no password in clear text\n";
        return;
    }
    const std::optional<std::string> mechanism = LoginMechanism(auth);
    if (!mechanism) {
        std::cout << "  login: not tried: the server offers neither PLAIN nor LOGIN\n";
        return;
    }
    std::cout << "  login as " << *probe.user << " (AUTH " << *mechanism << "):\n";
    const std::vector<std::string> reply = LogIn(connection, probe, *mechanism);
    // A connection that ends without a reply is also reported as refused.
    std::cout << "  login: " << (Accepted(reply, '2') ? "accepted" : "refused") << "\n";
}

// ---- One port ------------------------------------------------------------------

// After the greeting: EHLO, STARTTLS where offered, the login methods and the
// login test. True when TLS is possible on the port.
bool Converse(Connection& connection, const Probe& probe, bool implicitTls) {
    std::vector<std::string> extensions = Greet(connection, probe);
    bool tlsPossible = implicitTls;
    bool encrypted = implicitTls;
    if (!implicitTls && Extension(extensions, "STARTTLS")) {
        connection.Send("STARTTLS");
        const std::vector<std::string> ready = connection.Reply();
        std::cout << "  STARTTLS:\n";
        PrintReply(ready);
        // After a refused STARTTLS the talk goes on in plain text with the first extension list,
        // and `encrypted` stays false, which rules out the login test.
        tlsPossible = Accepted(ready, '2');
        // The server agreed to TLS, so the port still counts as capable and ShowTls runs. After
        // the failed handshake the session is of no more use, not even for QUIT.
        if (tlsPossible && !ShownHandshake(connection, probe)) return true;
        if (tlsPossible) {
            encrypted = true;
            // What the server said before TLS no longer holds, and many servers list AUTH only
            // once the connection is encrypted. The login methods below come from this second
            // list.
            extensions = Greet(connection, probe);
        }
    } else if (!implicitTls) {
        std::cout << "  TLS: STARTTLS is not offered; a login here would go in clear text\n";
    }
    const auto auth = Extension(extensions, "AUTH");
    std::cout << "  login methods: " << (auth ? auth->substr(5) : "none offered") << "\n";
    if (probe.password) ShowLogin(connection, probe, auth, encrypted);
    connection.Send("QUIT");
    // Waits for the goodbye so that the server can end the session in order; what it says does not
    // matter.
    connection.Reply();
    return tlsPossible;
}

// One port, step by step; true when a server answered with its greeting.
bool ProbePort(const Probe& probe, int port) {
    std::cout << "port " << port << ":\n";
    std::string why;
    bool silent = false;
    std::unique_ptr<Connection> connection =
        Connect(probe.server, port, probe.timeoutMs, why, silent);
    if (!connection) {
        std::cout << "  TCP: " << why << "\n";
        // Only silence hints at a network that drops the port; a refusal means that something did
        // answer.
        if (port == 25 && silent) PrintHint(BLOCKED_PORT_25, std::cout);
        return false;
    }
    std::cout << "  TCP: connected\n";
    const bool implicitTls = port == IMPLICIT_TLS_PORT || probe.implicitTls;
    // On an implicit TLS port this stays true even when the handshake below fails, so the versions
    // and certificates are still shown.
    bool tlsPossible = implicitTls;
    bool answered = false;
    // With implicit TLS the greeting comes inside the encrypted channel, so the handshake has to
    // be first. Otherwise the greeting comes in plain text and Converse starts TLS later.
    if (!implicitTls || ShownHandshake(*connection, probe)) {
        const std::vector<std::string> greeting = connection->Reply();
        std::cout << "  greeting:\n";
        PrintReply(greeting);
        // A server that greets with 554, say, has been reached but does not count as answering,
        // and the talk stops there.
        answered = Accepted(greeting, '2');
        if (answered) tlsPossible = Converse(*connection, probe, implicitTls);
    }
    // Ends this session before ShowTls opens its own, for servers that take one at a time from a
    // client.
    connection.reset();
    if (tlsPossible) ShowTls(probe, port, implicitTls);
    return answered;
}

}  // namespace

int RunDoctor(const std::vector<std::string>& arguments) {
    Options options;
    if (ParseCommandLine(arguments, options) != Request::Send)
        throw UsageError{"doctor takes --server, --port, --security tls, --timeout, --ca-file, "
                         "--helo, --account, and --login with --user"};
    // An account's user alone asks a send to log in; the doctor logs in only
    // when told to.
    const bool loginAsked = options.login;
    ApplyConfiguration(options);
    options.login = loginAsked;
    if (!options.account.server) throw UsageError{"doctor needs --server (or --account)"};
    Probe probe;
    probe.server = *options.account.server;
    probe.helo = options.helo.value_or("doctor.invalid");
    probe.caFile = options.account.caFile;
    probe.implicitTls = options.account.security == "tls";
    probe.timeoutMs = options.timeoutMs ? std::stoi(*options.timeoutMs) : DEFAULT_TIMEOUT_MS;
    // Has to live as long as the probing, since the probe holds a pointer to it. It ends with this
    // function, after the last port.
    SecretText password;
    if (loginAsked) {
        if (!options.account.user) throw UsageError{"doctor --login needs --user"};
        probe.user = options.account.user;
        // Read once, before the first connection, and used for every port.
        password.text = ReadPassword(options);
        probe.password = &password;
    }
    std::vector<int> ports(std::begin(PORTS_TRIED), std::end(PORTS_TRIED));
    // A port from the command line or the account replaces the whole list.
    if (options.account.port) ports = {std::stoi(*options.account.port)};
    bool answered = false;
    // ProbePort stands left of ||, so it runs for each port; the other way round, the first answer
    // would skip the rest.
    for (const int port : ports) answered = ProbePort(probe, port) || answered;
    return answered ? 0 : 3;
}
