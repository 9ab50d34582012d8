// A whole STARTTLS session, connect to QUIT with one 1 KiB message, against
// one fast local server (127.0.0.1, in this process, OpenSSL on its side):
// the session classes beside libcurl doing the same dialogue. Both verify the
// server's certificate against the same CA file and neither resumes an
// earlier TLS session, so each pays a full handshake.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "export/mail_message_source.h"
#include "mime/mail_message.h"
#include "smtp/smtp_session.h"

namespace {

// ---- Throwaway certificates: a CA and a server certificate for 127.0.0.1 ----

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePointer = std::unique_ptr<X509, CertificateFree>;

// Parses the textual value into an extension and appends it (-1 means at the end). The context
// names issuer and subject, which are the same certificate when it signs itself. X509_add_ext
// stores a copy, so the parsed extension is freed here.
void AddExtension(X509* certificate, X509* issuer, int id, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A null issuer gives a self-signed certificate, and issuerKey must then be the certificate's own
// key. Of `key` only the public half goes into the certificate.
CertificatePointer MakeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer,
                                   EVP_PKEY* issuerKey, bool authority) {
    CertificatePointer certificate(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(certificate.get(), 2);
    // Both certificates carry the CA's name as issuer, so their serial numbers have to differ.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), authority ? 1 : 2);
    // Valid from an hour ago until a day from now, in seconds.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    // This is the certificate's own name object, not a copy, so adding an entry changes the
    // certificate directly.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : certificate.get();
    // Has to follow the subject entry: a self-signed certificate copies its issuer name from the
    // subject just filled in.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (authority) {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        // An address is matched against IP entries, not DNS ones, and the benchmarks connect to
        // 127.0.0.1.
        AddExtension(certificate.get(), signer, NID_subject_alt_name,
                     "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(certificate.get(), issuerKey, EVP_sha256());
    return certificate;
}

// ---- The server: answers every command at once, TLS after STARTTLS ----------

class StartTlsServer {
  public:
    // Prepares everything the serving thread uses, the TLS context and the listening socket,
    // before starting that thread as the last step. The process id in the CA file's name keeps
    // simultaneous runs apart.
    StartTlsServer()
        : caFile_((std::filesystem::temp_directory_path() /
                   ("quendo-tls-bench-" + std::to_string(::getpid()) + "-ca.pem"))
                      .string()) {
        KeyPointer caKey(EVP_EC_gen("P-256"));
        KeyPointer serverKey(EVP_EC_gen("P-256"));
        CertificatePointer ca = MakeCertificate("bench CA", caKey.get(), nullptr, caKey.get(), true);
        CertificatePointer server =
            MakeCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false);
        std::FILE* file = std::fopen(caFile_.c_str(), "w");
        PEM_write_X509(file, ca.get());
        std::fclose(file);
        context_ = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to certificate and key, so the local owners may
        // release theirs when the constructor ends.
        SSL_CTX_use_certificate(context_, server.get());
        SSL_CTX_use_PrivateKey(context_, serverKey.get());
        // No tickets: neither client is to resume.
        SSL_CTX_set_num_tickets(context_, 0);
        SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);

        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Port 0 lets the kernel choose; getsockname below tells which port it was.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(listener_, 64);
        socklen_t size = sizeof local;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
        port_ = ntohs(local.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The flag is set before shutdown wakes the blocked accept, so Serve sees it and leaves its
    // loop. The join has to precede SSL_CTX_free, since the thread creates its sessions from that
    // context. A conversation still open is waited for.
    ~StartTlsServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        SSL_CTX_free(context_);
        std::remove(caFile_.c_str());
    }
    std::uint16_t Port() const { return port_; }
    const std::string& CaFile() const { return caFile_; }

  private:
    // One connection's bytes, clear or protected.
    struct Connection {
        // A non-null ssl switches both Send and Receive to TLS. `pending` keeps bytes that arrived
        // but were not yet taken, so several commands in one packet are still answered one by one.
        int socket;
        SSL* ssl = nullptr;
        std::string pending;

        // True only when the whole text was written. MSG_NOSIGNAL turns a peer that has gone into
        // an error result instead of a SIGPIPE that would end the benchmark.
        bool Send(const char* text) const {
            const int length = static_cast<int>(std::strlen(text));
            if (ssl) return SSL_write(ssl, text, length) == length;
            return ::send(socket, text, static_cast<std::size_t>(length), MSG_NOSIGNAL) == length;
        }
        // Blocks until some bytes arrive; a closed connection and an error both give false.
        bool Receive() {
            char chunk[1 << 14];
            const int got = ssl ? SSL_read(ssl, chunk, sizeof chunk)
                                : static_cast<int>(::recv(socket, chunk, sizeof chunk, 0));
            if (got <= 0) return false;
            pending.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        // The next line, or everything up to the end-of-data line.
        bool Next(const std::string& ending, std::string& taken) {
            // Reads until the ending turns up, even when it is split between two reads. The ending
            // is removed from `pending` but not put into `taken`; what follows it stays for the
            // next call.
            std::size_t end;
            while ((end = pending.find(ending)) == std::string::npos) {
                if (!Receive()) return false;
            }
            taken = pending.substr(0, end);
            pending.erase(0, end + ending.size());
            return true;
        }
    };

    // Serves one connection at a time; others wait in the listen backlog. A failed accept goes
    // back to the loop condition, which is how a shut-down listener ends the thread.
    void Serve() {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            // Without this, a small reply could be held back until earlier data is acknowledged,
            // and that delay would show up in the timings.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Connection connection{client, nullptr, std::string()};
            Converse(connection);
            // Converse may have created the session even when it returns false, so it is released
            // here on every path, before the socket it uses is closed.
            if (connection.ssl) {
                SSL_shutdown(connection.ssl);
                SSL_free(connection.ssl);
            }
            ::close(client);
        }
    }

    // Runs the dialogue until QUIT under TLS (true), or until a send, receive or handshake fails
    // (false). Verbs are compared by their first four characters, in upper case only, so STARTTLS
    // appears as "STAR".
    bool Converse(Connection& c) {
        if (!c.Send("220 bench ready\r\n")) return false;
        std::string line;
        while (c.Next("\r\n", line)) {
            const std::string verb = line.substr(0, 4);
            bool sent;
            if (verb == "EHLO") {
                sent = c.Send(c.ssl ? "250-bench\r\n250 8BITMIME\r\n"
                                    : "250-bench\r\n250-STARTTLS\r\n250 8BITMIME\r\n");
            } else if (verb == "STAR" && !c.ssl) {
                // The go-ahead must leave in clear, before c.ssl is set. Bytes already pending
                // were sent before the handshake and must not be taken for protected commands, so
                // they end the connection.
                if (!c.Send("220 go ahead\r\n") || !c.pending.empty()) return false;
                c.ssl = SSL_new(context_);
                SSL_set_fd(c.ssl, c.socket);
                sent = SSL_accept(c.ssl) == 1;
            } else if (!c.ssl) {
                sent = c.Send("530 STARTTLS first\r\n");
            } else if (verb == "DATA") {
                // The message is awaited only after the 354 went out; it lands in `line` and is
                // dropped when the next command overwrites it.
                sent = c.Send("354 go ahead\r\n") && c.Next("\r\n.\r\n", line) &&
                       c.Send("250 queued\r\n");
            } else if (verb == "QUIT") {
                c.Send("221 bye\r\n");
                return true;
            } else {
                sent = c.Send("250 ok\r\n");
            }
            if (!sent) return false;
        }
        return false;
    }

    std::string caFile_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor sets it while the serving thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Both benchmarks share this server. Each calls it before its timed loop, so making keys and
// certificates is not measured.
StartTlsServer& Server() {
    static StartTlsServer server;
    return server;
}

// ---- The 1 KiB message ---------------------------------------------------------

std::string KibibyteBody() {
    // Each line has 56 characters, so 19 of them reach 1064 and the resize cuts the text to 1024,
    // ending in a partial line of 16.
    std::string body;
    while (body.size() < 1024) body += "The quick brown fox jumps over the lazy dog. 0123456789\n";
    body.resize(1024);
    return body;
}

// Used by both benchmarks, so they send the same content. The curl benchmark repeats the sender
// and recipient in its envelope options; change them together.
void ShapeMessage(CMailMessage& message) {
    message.SetCharset("gb2312");
    message.AddRecipientList("a@quendo.test", Recipient_To);
    message.subject = "Benchmark";
    message.SetPlainBody(KibibyteBody());
    message.from = CMailAddress("Veltrano", "sender@quendo.test");
    message.replyTo = message.from;
}

// ---- The session classes ------------------------------------------------------------

void StartTlsQuendo(benchmark::State& state) {
    setenv("LOG4C_FILE", "/dev/null", 1);
    CMailMessage message;
    ShapeMessage(message);
    SessionOptions options;
    options.tls = TlsMode::StartTls;
    options.caFile = Server().CaFile();
    for (auto _ : state) {
        // A new session for each iteration puts connecting, the handshake and closing inside the
        // measured time.
        CSmtpSession session;
        session.SetOptions(options);
        if (!session.OpenSession("127.0.0.1", Auth_None, "", "", Server().Port(), "") ||
            !session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message)) || !session.CloseSession()) {
            return state.SkipWithError("the session failed");
        }
    }
    // One item is one complete session, so the item rate reads as sessions per second.
    state.SetItemsProcessed(state.iterations());
}

// ---- libcurl ---------------------------------------------------------------------------

struct Upload {
    // Points into the message string without owning it; ReadUpload moves it forward.
    const char* data;
    std::size_t left;
};

// Copies as much as fits and returns the count; 0 tells libcurl that the message is complete. With
// 1500 bytes left and room for 1000, successive calls return 1000, 500 and 0.
std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* context) {
    auto* upload = static_cast<Upload*>(context);
    const std::size_t taken = std::min(size * count, upload->left);
    std::memcpy(buffer, upload->data, taken);
    upload->data += taken;
    upload->left -= taken;
    return taken;
}

void StartTlsCurl(benchmark::State& state) {
    CMailMessage shaped;
    ShapeMessage(shaped);
    // Composed once, outside the loop, so libcurl's time covers only the sending.
    const std::string message = shaped.ComposeHeader() + "\r\n" + shaped.EncodePlainBody();
    // The path is the name libcurl gives in EHLO. The smtp scheme starts in clear, and
    // CURLUSESSL_ALL below makes the transfer fail unless STARTTLS succeeds.
    const std::string url = "smtp://127.0.0.1:" + std::to_string(Server().Port()) + "/bench.local";
    curl_slist* recipients = curl_slist_append(nullptr, "<a@quendo.test>");
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_CAINFO, Server().CaFile().c_str());
    // The handle outlives each iteration, so a cached session could otherwise be resumed by the
    // next one.
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<sender@quendo.test>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    // Together these two options open a new connection for each transfer and close it afterwards,
    // matching the new CSmtpSession per iteration.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    for (auto _ : state) {
        // ReadUpload uses this up, so each transfer needs a new one; it lives until
        // curl_easy_perform returns.
        Upload upload{message.data(), message.size()};
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        if (curl_easy_perform(curl) != CURLE_OK) {
            // Breaks rather than returns, so that the handle and the list are still released.
            state.SkipWithError("the send failed");
            break;
        }
    }
    // libcurl does not copy the recipient list, so the handle that refers to it goes first.
    curl_easy_cleanup(curl);
    curl_slist_free_all(recipients);
    state.SetItemsProcessed(state.iterations());
}

// Initialised at namespace scope, so libcurl's global setup runs before main and before the server
// thread exists. Only the side effect matters.
[[maybe_unused]] const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

}  // namespace

// Wall-clock time is used because the client spends part of a session waiting for the server's
// thread, which its own CPU time would leave out.
BENCHMARK(StartTlsQuendo)->Name("StartTls/quendo/1KiB")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(StartTlsCurl)->Name("StartTls/libcurl/1KiB")->UseRealTime()->Unit(benchmark::kMicrosecond);
