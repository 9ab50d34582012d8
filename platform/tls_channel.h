// A TLS client channel over any byte transport: OpenSSL on Linux, SChannel on
// Windows. The channel never touches a socket itself; it reads and writes its
// records through the transport it is given, so it can run over whatever
// carries the session's bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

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

struct TlsClientOptions {
    // The server as the host named it: checked against the certificate (a
    // host name or an IP literal), and sent as SNI when it is a name.
    std::string serverName;
    // Chain to a trusted root and the server name; off only when the host
    // asked for it.
    bool verifyPeer = true;
    // A PEM bundle trusted instead of the system's store, when not empty.
    std::string caFile;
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
};

struct TlsFailure {
    TlsFailureKind kind = TlsFailureKind::None;
    // An English phrase for the host's error text, e.g. "certificate has
    // expired".
    std::string reason;
};

class TlsChannel {
  public:
    virtual ~TlsChannel() = default;

    // Runs the handshake (TLS 1.2 at least) and the checks over `transport`,
    // which must outlive the channel. Null on failure, with `failure` filled.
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
};

// Forgets every set of trusted certificates loaded so far (kept because
// loading one costs more than a handshake): the next channel reads its CA
// file again. A CA file whose size or modification time changed is read
// again anyway.
void DropTrustedCertificates();

}  // namespace platform
