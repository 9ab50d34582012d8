// The TLS channel on OpenSSL. Its records pass through a BIO of our own that
// calls the channel's transport, so OpenSSL never sees a socket.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "platform/error_codes.h"
#include "platform/file_stamp.h"
#include "platform/platform.h"
#include "platform/tls_channel.h"
#include "platform/server_names.h"

namespace platform {

namespace {

// What the BIO knows of its transport, and what happened to it, so that a
// failed handshake can tell a broken connection from a refused one.
struct TransportLink {
    // Holds a reference, so the transport has to outlive the link and the channel the link sits
    // in.
    explicit TransportLink(TlsTransport& over) : transport(over) {}
    TlsTransport& transport;
    // Set when a read returned 0. Later reads then answer 0 without asking the transport again,
    // while writes are still tried.
    bool closed = false;
    // Set by a failed read or write and not cleared again. From then on both callbacks return -1
    // without touching the transport.
    bool failed = false;
    // Whether the peer sent anything, so that a handshake this system's
    // library gave up before the peer's first word is told from one the
    // peer refused.
    bool heard = false;
    // The system's error number for the first failure, kept here because calls made before the
    // handshake or read gives up may overwrite the last error.
    std::uint32_t cause = 0;
};

// The pointer is put there by Handshake with BIO_set_data, which therefore has to run before
// OpenSSL does any reading or writing.
TransportLink& LinkOf(BIO* bio) {
    return *static_cast<TransportLink*>(BIO_get_data(bio));
}

// The transport takes all of the bytes or fails, so the answer is either the full length or -1 and
// OpenSSL never sees a partial write.
int TransportWrite(BIO* bio, const char* data, int length) {
    TransportLink& link = LinkOf(bio);
    // With no retry flag set, OpenSSL takes a -1 as a final failure rather than as a request to
    // call again later.
    BIO_clear_retry_flags(bio);
    if (link.failed || !link.transport.Write(data, static_cast<std::size_t>(length))) {
        // Read at once, and just for the first failure, so that a later attempt on a dead
        // connection does not replace the number that explains it.
        if (!link.failed) link.cause = GetLastError();
        link.failed = true;
        return -1;
    }
    return length;
}

// Passes on the transport's own convention: a positive count, 0 for a close by the peer, and a
// negative number for a failure.
int TransportRead(BIO* bio, char* into, int room) {
    TransportLink& link = LinkOf(bio);
    BIO_clear_retry_flags(bio);
    if (link.failed || link.closed) return link.failed ? -1 : 0;
    const int got = link.transport.Read(into, static_cast<std::size_t>(room));
    if (got < 0) {
        link.failed = true;
        link.cause = GetLastError();
    } else if (got == 0) {
        link.closed = true;
    } else {
        link.heard = true;
    }
    return got;
}

long TransportControl(BIO*, int command, long, void*) {
    // Writes go straight to the transport, so there is never anything to
    // flush; every other request is one this BIO does not support.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// The method table is built once, on first use, and shared by every channel. What differs between
// channels travels in the BIO's data pointer instead.
BIO_METHOD* TransportMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                        "quendo transport");
        if (made == nullptr) return made;
        BIO_meth_set_write(made, TransportWrite);
        BIO_meth_set_read(made, TransportRead);
        BIO_meth_set_ctrl(made, TransportControl);
        return made;
    }();
    return method;
}

int VersionNumber(TlsVersion version) {
    switch (version) {
        case TlsVersion::Tls10: return TLS1_VERSION;
        case TlsVersion::Tls11: return TLS1_1_VERSION;
        case TlsVersion::Tls12: return TLS1_2_VERSION;
        case TlsVersion::Tls13: return TLS1_3_VERSION;
    }
    // Reached only by a value outside the enumerators, and keeps the function defined for it.
    return TLS1_3_VERSION;
}

// The default takes in TLS 1.3 and any number not listed above.
TlsVersion VersionOf(int number) {
    switch (number) {
        case TLS1_VERSION: return TlsVersion::Tls10;
        case TLS1_1_VERSION: return TlsVersion::Tls11;
        case TLS1_2_VERSION: return TlsVersion::Tls12;
        default: return TlsVersion::Tls13;
    }
}

// The common name of `name`, else all of it on one line.
std::string NameText(const X509_NAME* name) {
    // Starting at -1 searches from the first entry, so the first common name wins when there are
    // several. A negative result means there is none.
    const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    unsigned char* utf8 = nullptr;
    if (at >= 0) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
        // OpenSSL allocates the UTF-8 copy, which has to be freed with OPENSSL_free. A negative
        // length means that nothing was allocated, and the one-line form below is used instead.
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        if (length >= 0) {
            // Built from the length, so a zero byte inside the name does not cut it short.
            std::string text(reinterpret_cast<const char*>(utf8),
                             static_cast<std::size_t>(length));
            OPENSSL_free(utf8);
            return text;
        }
    }
    // X509_NAME_oneline cuts a longer name to fit this room, terminator included.
    char line[512];
    return X509_NAME_oneline(name, line, sizeof line) ? line : "";
}

// Certificate times are in UTC, so the sum is done by calendar arithmetic rather than mktime,
// which would apply the local time zone. For 2030-01-01 00:00:00, tm_year is 130 and the day is
// number 21915, giving 1893456000. A time that cannot be read gives 0.
std::int64_t SecondsSince1970(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    using namespace std::chrono;
    // A tm counts years from 1900 and months from 0, while the calendar types take the real year
    // and months from 1.
    const sys_days day = year_month_day{year{parts.tm_year + 1900},
                                        month{static_cast<unsigned>(parts.tm_mon + 1)},
                                        std::chrono::day{static_cast<unsigned>(parts.tm_mday)}};
    return duration_cast<seconds>(day.time_since_epoch()).count() + parts.tm_hour * 3600 +
           parts.tm_min * 60 + parts.tm_sec;
}

// The names are copied into strings, so the description stays valid after the certificate is
// freed.
PeerCertificate Described(X509* certificate) {
    return PeerCertificate{NameText(X509_get_subject_name(certificate)),
                           NameText(X509_get_issuer_name(certificate)),
                           SecondsSince1970(X509_get0_notAfter(certificate))};
}

// By the rules the handshake's own check follows (see SetPeerChecks).
bool NamesServer(X509* leaf, const std::string& serverName) {
    const std::string name = BareServerName(serverName);
    // An address is compared with the certificate's address entries and a name with its DNS names,
    // so the two need different calls.
    if (IsAddressLiteral(name)) return X509_check_ip_asc(leaf, name.c_str(), 0) == 1;
    // Compared with 1 because these functions return negative numbers for errors, which would
    // otherwise count as a match. The flag refuses a wildcard that is part of a label:
    // *.example.com can match, w*.example.com cannot.
    return X509_check_host(leaf, name.c_str(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                           nullptr) == 1;
}

// SSL_CTX_free gives up one reference. The context itself goes when the last holder, which may be
// an SSL object, lets go.
struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
using ContextPointer = std::unique_ptr<SSL_CTX, ContextFree>;
using SslPointer = std::unique_ptr<SSL, SslFree>;

TlsFailure Failure(TlsFailureKind kind, std::string reason) {
    return TlsFailure{kind, std::move(reason)};
}

// Peeks, so the error stays queued. The text belongs to the current operation because the queue is
// cleared before each one starts.
std::string LastLibraryReason() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code == 0 ? nullptr : ERR_reason_error_string(code);
    return reason == nullptr ? "no further detail" : reason;
}

// Builds a context that depends on nothing but the CA file and on whether the peer is verified.
// Version range and server name are set on each SSL object, which is what lets channels with
// different ones share the result.
ContextPointer MakeContext(const TlsClientOptions& options, TlsFailure& failure) {
    ContextPointer context(SSL_CTX_new(TLS_client_method()));
    // A starting value: Handshake sets the range of the connection itself on the SSL object, and
    // that one counts.
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        failure = Failure(TlsFailureKind::Setup, "the TLS library could not be set up");
        return nullptr;
    }
    // A server that drops the connection after its last reply without a
    // close notification is an ordinary end for SMTP, whose replies carry
    // their own ends.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Whole records and what follows them in one read of the transport,
    // rather than each record's header and body in two.
    SSL_CTX_set_read_ahead(context.get(), 1);
    // Without verification no trusted certificates are loaded. CheckPeer does not rely on this
    // context for them; it asks for a verifying one.
    if (!options.verifyPeer) {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
        return context;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // A certificate made for clients only, or whose key may not be used for
    // TLS, does not identify a server.
    SSL_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    // A CA file takes the place of the system's certificates and is not added to them.
    const bool loaded =
        options.caFile.empty()
            ? SSL_CTX_set_default_verify_paths(context.get()) == 1
            : SSL_CTX_load_verify_locations(context.get(), options.caFile.c_str(), nullptr) == 1;
    if (!loaded) {
        failure = Failure(TlsFailureKind::Setup,
                          options.caFile.empty()
                              ? "the system's trusted certificates could not be loaded"
                              : "the CA file " + options.caFile + " could not be read");
        return nullptr;
    }
    return context;
}

// Loading the trusted certificates costs more than a handshake, so each set
// is loaded once and shared by every channel that asks for it, until its CA
// file changes or the sets are dropped.
struct SharedContexts {
    struct Entry {
        // The state of the CA file as it was before the context was loaded from it.
        FileStamp stamp;
        // Shared, so replacing or dropping the entry does not free a context that a channel still
        // uses.
        std::shared_ptr<SSL_CTX> context;
    };
    // Held for every access to the map.
    std::mutex guard;
    // Keyed by CA file and whether the peer is verified.
    std::map<std::pair<std::string, bool>, Entry> entries;
};

SharedContexts& Contexts() {
    // The language makes the first use by several threads at once create a single object.
    static SharedContexts contexts;
    return contexts;
}

std::shared_ptr<SSL_CTX> SharedContext(const TlsClientOptions& options, TlsFailure& failure) {
    // The CA file does not matter without verification and is left out of the key, so all such
    // channels share one context. With "a.pem" the key is ("a.pem", true) when verifying and ("",
    // false) when not.
    const std::pair<std::string, bool> key(options.verifyPeer ? options.caFile : std::string(),
                                           options.verifyPeer);
    // Taken before the file is loaded. If the file changes during the load, the kept stamp is
    // already out of date and the next call loads again. A key without a file has the default
    // stamp.
    const FileStamp stamp = key.first.empty() ? FileStamp{} : StampOf(key.first);
    SharedContexts& contexts = Contexts();
    // Held through the load as well, so threads that want the same set at the same time wait for
    // one load instead of each doing their own.
    const std::lock_guard<std::mutex> lock(contexts.guard);
    const auto found = contexts.entries.find(key);
    if (found != contexts.entries.end() && found->second.stamp == stamp) {
        return found->second.context;
    }
    ContextPointer made = MakeContext(options, failure);
    // A failure is not kept, so the next call tries again.
    if (!made) return nullptr;
    std::shared_ptr<SSL_CTX> shared(made.release(), ContextFree());
    // Overwrites an entry whose file has changed. Channels opened on the old context keep it until
    // they close.
    contexts.entries[key] = {stamp, shared};
    return shared;
}

// Turns OpenSSL's verification result into the kinds callers tell apart. Both the handshake and
// the later check in VerifiedChain end here, so they report the same problem alike.
TlsFailure VerifyFailure(long result) {
    const std::string detail = X509_verify_cert_error_string(result);
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return Failure(TlsFailureKind::NameMismatch, "certificate does not name the server");
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return Failure(TlsFailureKind::Expired, "certificate has expired");
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return Failure(TlsFailureKind::Expired, "certificate is not yet valid");
        case X509_V_ERR_INVALID_PURPOSE:
            return Failure(TlsFailureKind::Rejected, "certificate is not valid for a TLS server");
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return Failure(TlsFailureKind::Untrusted, "certificate is not trusted (" + detail + ")");
        default:
            return Failure(TlsFailureKind::Rejected, "certificate refused (" + detail + ")");
    }
}

// Has to run before SSL_connect, since the name goes out in the first message and the checks apply
// while the handshake runs.
bool SetPeerChecks(SSL* ssl, const TlsClientOptions& options) {
    const std::string name = BareServerName(options.serverName);
    const bool literal = IsAddressLiteral(name);
    // Names only: an address has no place in the server-name extension.
    if (!literal && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return false;
    // The server name is sent even without verification, because a server with several names picks
    // its certificate by it.
    if (!options.verifyPeer) return true;
    if (literal) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    // Together with the host, this makes the handshake itself fail on a wrong name, so no separate
    // comparison is needed after SSL_connect.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, name.c_str()) == 1;
}

// One connection from handshake to close. Open hands a channel out only after Handshake has
// succeeded, and the overriding methods rely on that: they use the SSL object without testing it.
// The BIO holds the address of link_, so the channel must stay where it was built.
class OpenSslChannel final : public TlsChannel {
  public:
    // SSL_new may fail and leave a null pointer, which Handshake tests for.
    OpenSslChannel(std::shared_ptr<SSL_CTX> context, TlsTransport& transport)
        : context_(std::move(context)), link_(transport), ssl_(SSL_new(context_.get())) {}

    TlsFailure Handshake(const TlsClientOptions& options) {
        BIO* bio = ssl_ ? BIO_new(TransportMethod()) : nullptr;
        if (bio == nullptr) return Failure(TlsFailureKind::Setup, "the TLS library failed");
        BIO_set_data(bio, &link_);
        // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
        BIO_set_init(bio, 1);
        // The same BIO serves both directions. SSL_set_bio takes over the one reference, so
        // SSL_free releases it and nothing here may.
        SSL_set_bio(ssl_.get(), bio, bio);
        // Replaces the limits taken from the shared context. The library refuses a version it was
        // built without, which is reported as not offered.
        if (SSL_set_min_proto_version(ssl_.get(), VersionNumber(options.lowestVersion)) != 1 ||
            SSL_set_max_proto_version(ssl_.get(), VersionNumber(options.highestVersion)) != 1) {
            return Failure(TlsFailureKind::NotOffered,
                           "this system's TLS does not offer the versions asked for");
        }
        if (!SetPeerChecks(ssl_.get(), options)) {
            return Failure(TlsFailureKind::Setup, "the server name cannot be checked");
        }
        // SSL_get_error and LastLibraryReason look at the thread's error queue, so entries left by
        // earlier calls would be taken for this one's.
        ERR_clear_error();
        if (SSL_connect(ssl_.get()) == 1) return TlsFailure{};
        return HandshakeFailure(options);
    }

    bool Write(const char* data, std::size_t length) override {
        if (length == 0) return true;
        std::size_t written = 0;
        ERR_clear_error();
        // Without partial writes turned on, success means that the whole length went out, if need
        // be in several records.
        if (SSL_write_ex(ssl_.get(), data, length, &written) == 1 && written == length) return true;
        LeaveCause();
        return false;
    }

    int Read(char* into, std::size_t room) override {
        std::size_t got = 0;
        ERR_clear_error();
        if (SSL_read_ex(ssl_.get(), into, room, &got) == 1) return static_cast<int>(got);
        // SSL_read_ex returns 0 for every failure, so 0 is the value to pass on. A close
        // notification ends here, and so does a connection dropped without one, because of the
        // option set in MakeContext.
        if (SSL_get_error(ssl_.get(), 0) == SSL_ERROR_ZERO_RETURN) return 0;
        LeaveCause();
        return -1;
    }

    // Read-ahead may have brought in records that are not decrypted yet. SSL_has_pending counts
    // those too, where SSL_pending would miss them and leave a caller waiting on the transport for
    // bytes already here.
    bool HasBufferedInput() const override { return SSL_has_pending(ssl_.get()) == 1; }

    // Sends the close notification once and does not wait for the peer's answer. After a transport
    // failure it could not be delivered, so nothing is tried.
    void Close() override {
        if (link_.failed || closed_) return;
        closed_ = true;
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
    }

    TlsVersion Version() const override { return VersionOf(SSL_version(ssl_.get())); }

    std::vector<PeerCertificate> PeerChain() const override {
        std::vector<PeerCertificate> chain;
        // Borrowed from the SSL object. On the client side it starts with the server's own
        // certificate, and it is null when none was sent.
        STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl_.get());
        for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
            chain.push_back(Described(sk_X509_value(sent, i)));
        }
        return chain;
    }

    // Answers for trust and for the name separately and whatever verifyPeer says, so a connection
    // made without verification can still be described.
    PeerCheck CheckPeer(const TlsClientOptions& options) const override {
        X509* leaf = SSL_get0_peer_certificate(ssl_.get());
        if (leaf == nullptr) {
            return PeerCheck{Failure(TlsFailureKind::Untrusted, "the server sent no certificate"),
                             false};
        }
        return PeerCheck{VerifiedChain(leaf, options), NamesServer(leaf, options.serverName)};
    }

  private:
    TlsFailure VerifiedChain(X509* leaf, const TlsClientOptions& options) const {
        // A copy with verification switched on, so that SharedContext picks the context that has
        // trusted certificates loaded.
        TlsClientOptions verifying = options;
        verifying.verifyPeer = true;
        TlsFailure failure;
        // Held until the check is over, because the certificate store belongs to this context and
        // the cache may be dropped meanwhile.
        const std::shared_ptr<SSL_CTX> trusted = SharedContext(verifying, failure);
        if (!trusted) return failure;
        const std::unique_ptr<X509_STORE_CTX, StoreContextFree> check(X509_STORE_CTX_new());
        // What the server sent is passed as untrusted material: it may help to build the chain,
        // but trust comes from the store alone.
        if (!check || X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(trusted.get()), leaf,
                                          SSL_get_peer_cert_chain(ssl_.get())) != 1) {
            return Failure(TlsFailureKind::Setup, "the TLS library failed");
        }
        X509_STORE_CTX_set_purpose(check.get(), X509_PURPOSE_SSL_SERVER);
        if (X509_verify_cert(check.get()) == 1) return TlsFailure{};
        // No host is set on this check, so a wrong name does not show here; NamesServer answers
        // for it.
        return VerifyFailure(X509_STORE_CTX_get_error(check.get()));
    }

    // Goes from the most telling cause to the least. A refused certificate comes first, then the
    // transport's failure or close, and last what the library itself reports.
    TlsFailure HandshakeFailure(const TlsClientOptions& options) {
        const long verified = SSL_get_verify_result(ssl_.get());
        if (options.verifyPeer && verified != X509_V_OK) return VerifyFailure(verified);
        if (link_.failed) {
            // Puts back the number saved in the BIO callback, as calls made since may have changed
            // it.
            SetLastError(link_.cause);
            if (link_.cause == WSAETIMEDOUT) {
                return Failure(TlsFailureKind::Transport, "the TLS handshake timed out");
            }
            return Failure(TlsFailureKind::Transport, "the connection failed during the TLS handshake");
        }
        if (link_.closed) {
            SetLastError(WSAECONNRESET);
            return Failure(TlsFailureKind::Transport, "the server closed the connection during the TLS handshake");
        }
        if (!link_.heard) {
            return Failure(TlsFailureKind::NotOffered,
                           "this system's TLS does not offer the versions asked for (" +
                               LastLibraryReason() + ")");
        }
        return Failure(TlsFailureKind::Handshake, "TLS handshake failed (" + LastLibraryReason() + ")");
    }

    // A failure of the connection keeps its own number; one of TLS itself
    // (a damaged record, an alert) ends the connection as an abort.
    void LeaveCause() {
        SetLastError(link_.failed ? link_.cause : WSAECONNABORTED);
    }

    std::shared_ptr<SSL_CTX> context_;
    // Declared before ssl_ so that it is destroyed after it: the BIO owned by the SSL object
    // points here.
    TransportLink link_;
    SslPointer ssl_;
    bool closed_ = false;
};

}  // namespace

// The next channel loads its certificates afresh. Open channels keep their contexts through their
// own shared pointers.
void DropTrustedCertificates() {
    SharedContexts& contexts = Contexts();
    const std::lock_guard<std::mutex> lock(contexts.guard);
    contexts.entries.clear();
}

std::unique_ptr<TlsChannel> TlsChannel::Open(TlsTransport& transport,
                                             const TlsClientOptions& options,
                                             TlsFailure& failure) {
    failure = TlsFailure{};
    std::shared_ptr<SSL_CTX> context = SharedContext(options, failure);
    if (!context) return nullptr;
    auto channel = std::make_unique<OpenSslChannel>(std::move(context), transport);
    // On failure the channel is destroyed on return, which frees the SSL object and its BIO. The
    // transport stays with the caller.
    failure = channel->Handshake(options);
    if (failure.kind != TlsFailureKind::None) return nullptr;
    return channel;
}

}  // namespace platform
