// A TLS client channel over any byte transport: OpenSSL on Linux, SChannel on
// Windows. The channel never touches a socket itself; it reads and writes its
// records through the transport it is given, so it can run over whatever
// carries the session's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The bytes under the channel. Both calls block until they are done or the
// transport's own deadline passes.
class TlsTransport {
  public:
    // All `length` bytes, or false with the cause in the last-error slot.
    virtual bool Write(const char* data, std::size_t length) = 0;
    // What is there, at most `room`: the count, 0 when the peer closed, -1 on
    // failure with the cause in the last-error slot.
    virtual int Read(char* into, std::size_t room) = 0;

  protected:
    ~TlsTransport() = default;
};

// In the order of their age, so that a range is a lowest and a highest.
enum class TlsVersion { Tls10, Tls11, Tls12, Tls13 };

struct TlsClientOptions {
    // The server as the host named it: checked against the certificate (a
    // host name or an IP literal), and sent as SNI when it is a name.
    std::string serverName;
    // Chain to a trusted root and the server name; off only when the host
    // asked for it.
    bool verifyPeer = true;
    // A PEM bundle trusted instead of the system's store, when not empty.
    std::string caFile;
    // The versions offered. Mail sessions keep the default; a diagnosis asks
    // for one version at a time to learn which the server takes.
    TlsVersion lowestVersion = TlsVersion::Tls12;
    TlsVersion highestVersion = TlsVersion::Tls13;
};

enum class TlsFailureKind {
    None,
    Setup,         // the TLS library could not be set up (or the CA file read)
    Transport,     // the connection failed or closed during the handshake
    Handshake,     // the peer spoke no acceptable TLS
    Untrusted,     // no chain to a trusted root
    NameMismatch,  // the certificate does not name the server
    Expired,       // the certificate is outside its validity
    Rejected,      // any other refusal of the certificate (key usage, ...)
    NotOffered,    // this system's TLS offers none of the versions asked for
};

struct TlsFailure {
    TlsFailureKind kind = TlsFailureKind::None;
    // An English phrase for the host's error text, e.g. "certificate has
    // expired".
    std::string reason;
};

// One certificate as the server sent it.
struct PeerCertificate {
    // The common names (the whole name where there is none).
    std::string subject;
    std::string issuer;
    // The end of its validity, in seconds since 1970-01-01 00:00 UTC.
    std::int64_t notAfterUtc = 0;
};

// The checks of a verifying channel, each on its own: the channel itself
// stops at the first that fails, a diagnosis wants to see them all.
struct PeerCheck {
    // Kind None when the chain reaches a trusted root and every certificate
    // is within its validity; else why not.
    TlsFailure chain;
    bool nameMatches = false;
};

class TlsChannel {
  public:
    virtual ~TlsChannel() = default;

    // Runs the handshake, within the options' versions, and the checks over
    // `transport`, which must outlive the channel. Null on failure, with
    // `failure` filled.
    static std::unique_ptr<TlsChannel> Open(TlsTransport& transport,
                                            const TlsClientOptions& options,
                                            TlsFailure& failure);

    // As TlsTransport's calls, for the plain text inside the channel. A
    // failure leaves the channel unusable.
    virtual bool Write(const char* data, std::size_t length) = 0;
    virtual int Read(char* into, std::size_t room) = 0;
    // True while bytes already taken from the transport wait inside the
    // channel, decrypted or not: the next Read needs nothing more from the
    // transport, so a look at the transport alone would miss them.
    virtual bool HasBufferedInput() const = 0;
    // Sends the close notification, best effort.
    virtual void Close() = 0;

    // The version the handshake settled on.
    virtual TlsVersion Version() const = 0;
    // The server's certificate first, then the others it sent, in its order.
    virtual std::vector<PeerCertificate> PeerChain() const = 0;
    // The server's certificate against `options`' trust and server name,
    // whether or not this channel verified it.
    virtual PeerCheck CheckPeer(const TlsClientOptions& options) const = 0;
};

// Forgets every set of trusted certificates loaded so far (kept because
// loading one costs more than a handshake): the next channel reads its CA
// file again. A CA file whose size or modification time changed is read
// again anyway.
void DropTrustedCertificates();

}  // namespace platform
