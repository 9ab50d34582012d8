// The TLS channel on SChannel. SChannel is told to leave the server's
// certificate alone (manual validation): the chain and the name are checked
// here with the certificate chain engine, because SChannel's own automatic
// check is not done everywhere (Wine's accepts any certificate).

#define SECURITY_WIN32
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/certificate_names.h"
#include "platform/file_stamp.h"
#include "platform/platform.h"
#include "platform/schannel_credentials.h"
#include "platform/tls_channel.h"
#include "platform/server_names.h"
#include "platform/windows_certificate_check.h"

namespace platform {

namespace {

// The Windows 7 layout, which every Windows since and Wine accept (Wine
// refuses the later, larger one).
static_assert(sizeof(CERT_CHAIN_ENGINE_CONFIG) ==
                  offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE),
              "CERT_CHAIN_ENGINE_CONFIG must end at its Windows 7 last field");

// With ISC_REQ_ALLOCATE_MEMORY SChannel allocates each token it puts out, so every token has to go
// through FreeContextBuffer (see SendToken). Close passes the same flags as the handshake.
constexpr DWORD HANDSHAKE_REQUEST = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                    ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                    ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                    ISC_REQ_MANUAL_CRED_VALIDATION;
// A TLS record of the largest size, with room for its header and trailer.
constexpr std::size_t RECORD_ROOM = 16384 + 2048;

TlsFailure Failure(TlsFailureKind kind, std::string reason) {
    return TlsFailure{kind, std::move(reason)};
}

// Always at least eight digits, so 5 becomes 0x00000005. That is ten characters and a terminator,
// well within the array.
std::string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

std::string Narrow(const wchar_t* wide) {
    if (!wide) return std::string();
    // A length of -1 converts up to and including the terminator, so the size counts it: for é it
    // is 3, two bytes of UTF-8 and the zero.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion and 1 is an empty string; both give an empty result.
    if (size <= 1) return std::string();
    // Room for the terminator is needed during the conversion, and the resize afterwards takes it
    // off again.
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size - 1));
    return text;
}

// ---- Trusted roots -----------------------------------------------------------

struct StoreClose {
    // With flags of 0 this gives up one reference, so a chain engine that uses the store keeps it
    // alive.
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StorePointer = std::unique_ptr<void, StoreClose>;

// Every PEM certificate of `text` added to `store`; false when there is
// none or one cannot be read.
bool AddPemCertificates(const std::string& text, HCERTSTORE store) {
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    std::size_t added = 0;
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        const std::size_t stop = text.find(end, at);
        // A begin marker without its end makes the whole text unreadable. Certificates added
        // before that stay in the store, which the caller throws away.
        if (stop == std::string::npos) return false;
        // Both markers are part of the block, because CRYPT_STRING_BASE64HEADER expects them
        // around the base64 text.
        const std::string block = text.substr(at, stop + end.size() - at);
        DWORD size = 0;
        // The first call has no output buffer and only learns the decoded size; the second fills a
        // buffer of that size.
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
            return false;
        }
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
            !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_ALWAYS, nullptr)) {
            return false;
        }
        ++added;
        // The search goes on from the end marker, which does not match the begin marker, so each
        // certificate is taken once and text between them is skipped.
        at = stop;
    }
    // A file without any certificate is an error, as an engine made from it would trust nothing.
    return added > 0;
}

struct EngineFree {
    void operator()(HCERTCHAINENGINE engine) const {
        // The null handle means the system's own engine, which is not ours to free.
        if (engine) CertFreeCertificateChainEngine(engine);
    }
};
// Shared by the checks that use it, so that dropping the cache never frees an
// engine in use. Null stands for the system's engine.
using SharedEngine = std::shared_ptr<void>;

// A chain engine that trusts exactly the certificates of a CA file.
SharedEngine MakeExclusiveEngine(const std::string& caFile) {
    std::vector<unsigned char> contents;
    if (!ReadWholeFile(caFile, contents)) return nullptr;
    // A store in memory, which leaves the system's stores untouched.
    StorePointer roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    // One unreadable certificate fails the whole file, so nobody works with fewer roots than the
    // file was meant to give.
    if (!roots || !AddPemCertificates(std::string(contents.begin(), contents.end()), roots.get())) {
        return nullptr;
    }
    CERT_CHAIN_ENGINE_CONFIG config;
    // Zero means the default for every field not set below.
    std::memset(&config, 0, sizeof config);
    config.cbSize = sizeof config;
    // An exclusive root store replaces the system's roots for this engine; it does not add to
    // them.
    config.hExclusiveRoot = roots.get();
    HCERTCHAINENGINE engine = nullptr;
    // The engine keeps its own reference to the store.
    if (!CertCreateCertificateChainEngine(&config, &engine)) return nullptr;
    return SharedEngine(engine, EngineFree());
}

// Made once per CA file and kept until the file changes or the engines are
// dropped.
struct KeptEngines {
    struct Entry {
        // The state of the CA file from before it was read.
        FileStamp stamp;
        // Shared with the checks in progress, so an entry may be replaced while one of them runs.
        SharedEngine engine;
    };
    // Held for every access to the map.
    std::mutex guard;
    std::map<std::string, Entry> entries;
};

KeptEngines& Engines() {
    // Created on first use, once even when several threads arrive together.
    static KeptEngines engines;
    return engines;
}

// The engine for `caFile`: the system's (null) when it is empty.
bool ChainEngineFor(const std::string& caFile, SharedEngine& engine) {
    // Null is both the system's engine and the result of a failure, so callers have to go by the
    // return value.
    engine = nullptr;
    if (caFile.empty()) return true;
    // Taken before the file is read. A change that comes in between leaves an outdated stamp in
    // the entry, and the next call reads the file again.
    const FileStamp stamp = StampOf(caFile);
    KeptEngines& engines = Engines();
    // Kept while an engine is made, so two checks that need the same CA file do not both build
    // one.
    const std::lock_guard<std::mutex> lock(engines.guard);
    const auto found = engines.entries.find(caFile);
    if (found != engines.entries.end() && found->second.stamp == stamp) {
        engine = found->second.engine;
        return true;
    }
    engine = MakeExclusiveEngine(caFile);
    // Nothing is stored for a failure, so each later call tries the file again.
    if (!engine) return false;
    // Replaces an engine whose file has changed. Checks that still hold the old one free it when
    // they finish.
    engines.entries[caFile] = {stamp, engine};
    return true;
}

// ---- The server's certificate ------------------------------------------------

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using CertificatePointer = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
using ChainPointer = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// Neither being unable to learn of a revocation nor an offline revocation
// list is a refusal: no revocation is asked for.
constexpr DWORD IGNORED_TRUST_ERRORS =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// Faults that mean no sound path leads to a trusted root. TrustFailure reports them before
// anything else.
constexpr DWORD UNTRUSTED_ERRORS = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                   CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC |
                                   CERT_TRUST_IS_EXPLICIT_DISTRUST;
constexpr DWORD EXPIRED_ERRORS = CERT_TRUST_IS_NOT_TIME_VALID;
// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of wininet.h: the SSL policy leaves
// the name to NamesOf's rules.
constexpr DWORD IGNORE_NAME_IN_POLICY = 0x00001000;

// Which end of its validity the certificate is outside of.
TlsFailure TimeFailure(const CERT_CONTEXT* leaf) {
    // A null time means now, and the result is negative before the validity starts. Zero, when the
    // leaf itself is in date and the error came from another certificate of the chain, is reported
    // as expired too.
    if (CertVerifyTimeValidity(nullptr, leaf->pCertInfo) < 0) {
        return Failure(TlsFailureKind::Expired, "certificate is not yet valid");
    }
    return Failure(TlsFailureKind::Expired, "certificate has expired");
}

// Several bits may be set at once and the first test that matches decides. An untrusted root
// (0x20) that comes with a wrong time (0x1) gives 0x00000021 and is reported as untrusted, not as
// expired.
TlsFailure TrustFailure(DWORD errors, const CERT_CONTEXT* leaf) {
    if ((errors & UNTRUSTED_ERRORS) != 0) {
        return Failure(TlsFailureKind::Untrusted,
                       "certificate is not trusted (chain status " + Hex(errors) + ")");
    }
    if ((errors & EXPIRED_ERRORS) != 0) return TimeFailure(leaf);
    if ((errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
        return Failure(TlsFailureKind::Rejected, "certificate is not valid for a TLS server");
    }
    return Failure(TlsFailureKind::Rejected, "certificate refused (chain status " + Hex(errors) + ")");
}

// The CERT_E_ constants are signed while the policy's error is a DWORD, hence the casts in the
// case labels.
TlsFailure PolicyFailure(DWORD error, const CERT_CONTEXT* leaf) {
    switch (error) {
        case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
            return Failure(TlsFailureKind::NameMismatch, "certificate does not name the server");
        case static_cast<DWORD>(CERT_E_EXPIRED):
            return TimeFailure(leaf);
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        case static_cast<DWORD>(CERT_E_CHAINING):
            return Failure(TlsFailureKind::Untrusted, "certificate is not trusted (" + Hex(error) + ")");
        case static_cast<DWORD>(CERT_E_WRONG_USAGE):
            return Failure(TlsFailureKind::Rejected, "certificate is not valid for a TLS server");
        default:
            return Failure(TlsFailureKind::Rejected, "certificate refused (" + Hex(error) + ")");
    }
}

// The leaf's subject alternative names (DNS and address entries) and common
// name, for the same name rules as the other systems' build: the SSL policy's
// own matching takes an address from the common name or a DNS entry and
// accepts single-label wildcards.
CertificateNames NamesOf(const CERT_CONTEXT* leaf) {
    CertificateNames names;
    // Points into the certificate, so it is not freed and is valid as long as the leaf is.
    const CERT_EXTENSION* extension = CertFindExtension(
        szOID_SUBJECT_ALT_NAME2, leaf->pCertInfo->cExtension, leaf->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    // The decoder allocates one block that holds the list and everything it points to, which is
    // why a single LocalFree is enough. An extension that is missing or cannot be decoded adds no
    // names.
    if (extension && CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME,
                                         extension->Value.pbData, extension->Value.cbData,
                                         CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        for (DWORD i = 0; i < info->cAltEntry; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
            if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
                names.dnsNames.push_back(Narrow(entry.pwszDNSName));
            } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
                // An address is kept as its raw bytes in network order, 4 of them for IPv4 and 16
                // for IPv6, and not as text.
                const BYTE* bytes = entry.IPAddress.pbData;
                names.addresses.emplace_back(bytes, bytes + entry.IPAddress.cbData);
            }
        }
        LocalFree(info);
    }
    wchar_t common[256] = {};
    // The count includes the terminator, so 1 means that there is no common name. A longer name is
    // cut to the 255 characters that fit.
    if (CertGetNameStringW(leaf, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                           common, sizeof common / sizeof common[0]) > 1) {
        names.commonNames.push_back(Narrow(common));
    }
    return names;
}

// The chain to a trusted root, for server authentication, leaving the name
// aside.
TlsFailure CheckChain(const CERT_CONTEXT* leaf, const TlsClientOptions& options) {
    SharedEngine engine;
    // A CA file that cannot be used ends the check here. Going on with the null engine would fall
    // back to the system's roots, which the caller did not ask for.
    if (!ChainEngineFor(options.caFile, engine)) {
        return Failure(TlsFailureKind::Setup, "the CA file " + options.caFile + " could not be read");
    }
    // A certificate whose extended key usage leaves out server
    // authentication does not identify a server.
    LPSTR serverUsage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara;
    std::memset(&chainPara, 0, sizeof chainPara);
    chainPara.cbSize = sizeof chainPara;
    // With a single usage in the list, OR and AND ask for the same thing.
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = serverUsage;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    // The leaf's own store is given as an extra source, because it holds the intermediate
    // certificates the server sent. The null time means now, and flags of 0 ask for no revocation
    // check.
    if (!CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(engine.get()), leaf, nullptr, leaf->hCertStore, &chainPara, 0, nullptr,
                                 &built)) {
        return Failure(TlsFailureKind::Untrusted,
                       "certificate chain could not be built (" + Hex(GetLastError()) + ")");
    }
    // Owned from here on, so each return below frees the chain.
    const ChainPointer chain(built);
    // A status of 0x01000040, both revocation bits, becomes 0 and passes. With 0x01000041 the
    // lowest bit is left, and the certificate is reported for its time.
    const DWORD errors = chain->TrustStatus.dwErrorStatus & ~IGNORED_TRUST_ERRORS;
    if (errors != 0) return TrustFailure(errors, leaf);

    // The name is checked below, by NamesOf's rules.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra;
    std::memset(&extra, 0, sizeof extra);
    extra.cbSize = sizeof extra;
    extra.dwAuthType = AUTHTYPE_SERVER;
    // Without this flag the SSL policy would want to match a name, and none is given to it.
    extra.fdwChecks = IGNORE_NAME_IN_POLICY;
    extra.pwszServerName = nullptr;
    CERT_CHAIN_POLICY_PARA policyPara;
    std::memset(&policyPara, 0, sizeof policyPara);
    policyPara.cbSize = sizeof policyPara;
    policyPara.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status;
    std::memset(&status, 0, sizeof status);
    status.cbSize = sizeof status;
    // The return value only says whether the policy could be applied. The verdict is in
    // status.dwError, so both have to be looked at.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policyPara, &status)) {
        return Failure(TlsFailureKind::Rejected,
                       "certificate could not be checked (" + Hex(GetLastError()) + ")");
    }
    if (status.dwError != 0) return PolicyFailure(status.dwError, leaf);
    return TlsFailure{};
}

// The flags choose whose name is read: 0 for the subject, CERT_NAME_ISSUER_FLAG for the issuer.
// Without a common name, the name Windows would display is used, so certificates that carry just
// an organisation still get a text.
std::string NameOf(const CERT_CONTEXT* certificate, DWORD flags) {
    wchar_t name[256] = {};
    if (CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, flags,
                           const_cast<char*>(szOID_COMMON_NAME), name,
                           sizeof name / sizeof name[0]) <= 1) {
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name,
                           sizeof name / sizeof name[0]);
    }
    return Narrow(name);
}

// FILETIME counts 100 ns steps since 1601-01-01.
std::int64_t SecondsSince1970(const FILETIME& time) {
    // The two halves are joined through 64-bit values, as shifting a 32-bit one by 32 places is
    // undefined.
    const std::uint64_t steps =
        (std::uint64_t{time.dwHighDateTime} << 32) | std::uint64_t{time.dwLowDateTime};
    constexpr std::int64_t STEPS_TO_1970 = 116444736000000000;
    // Signed, so a time before 1970 comes out negative. For 2030-01-01 00:00:00 the steps are
    // 135379296000000000; less the offset that leaves 18934560000000000, and divided by 10000000
    // it is 1893456000.
    return (static_cast<std::int64_t>(steps) - STEPS_TO_1970) / 10000000;
}

// Everything is copied out, so the description does not depend on the certificate context any
// more.
PeerCertificate Described(const CERT_CONTEXT* certificate) {
    return PeerCertificate{NameOf(certificate, 0), NameOf(certificate, CERT_NAME_ISSUER_FLAG),
                           SecondsSince1970(certificate->pCertInfo->NotAfter)};
}

// Only a range of the caller's own choosing can be one this system leaves
// out; the default refused is a system without TLS at all.
TlsFailure CredentialsFailure(const TlsVersionRange& versions, SECURITY_STATUS status) {
    // A default-constructed range holds the usual limits to compare with.
    const TlsVersionRange usual;
    if (versions.lowest == usual.lowest && versions.highest == usual.highest) {
        return Failure(TlsFailureKind::Setup, "the TLS library could not be set up (" +
                                                  Hex(static_cast<unsigned long>(status)) + ")");
    }
    return Failure(TlsFailureKind::NotOffered,
                   "this system's TLS does not offer the versions asked for (" +
                       Hex(static_cast<unsigned long>(status)) + ")");
}

// Tests one bit for each version. Whatever matches none of the three is taken for TLS 1.3.
TlsVersion VersionOf(DWORD protocol) {
    if ((protocol & SP_PROT_TLS1_0_CLIENT) != 0) return TlsVersion::Tls10;
    if ((protocol & SP_PROT_TLS1_1_CLIENT) != 0) return TlsVersion::Tls11;
    if ((protocol & SP_PROT_TLS1_2_CLIENT) != 0) return TlsVersion::Tls12;
    return TlsVersion::Tls13;
}

}  // namespace

// The chain is judged before the name, so a certificate that fails both is reported for its chain.
// CheckPeer calls the same two parts separately because it wants both answers.
TlsFailure CheckServerCertificate(const CERT_CONTEXT* leaf, const TlsClientOptions& options) {
    const TlsFailure chain = CheckChain(leaf, options);
    if (chain.kind != TlsFailureKind::None) return chain;
    if (!CertificateNamesServer(NamesOf(leaf), options.serverName)) {
        return Failure(TlsFailureKind::NameMismatch, "certificate does not name the server");
    }
    return TlsFailure{};
}

namespace {

// ---- The channel ---------------------------------------------------------------

class SChannelChannel final : public TlsChannel {
  public:
    // Marks both handles as not yet made, which is how the destructor knows what there is to
    // release after a handshake that stopped early.
    explicit SChannelChannel(TlsTransport& transport) : transport_(transport) {
        SecInvalidateHandle(&credentials_);
        SecInvalidateHandle(&context_);
    }
    ~SChannelChannel() override {
        // The context was made with the credentials, so it goes first.
        if (SecIsValidHandle(&context_)) DeleteSecurityContext(&context_);
        if (SecIsValidHandle(&credentials_)) FreeCredentialsHandle(&credentials_);
    }
    // The handles are plain values: a copy would release the same context and credentials a second
    // time.
    SChannelChannel(const SChannelChannel&) = delete;
    SChannelChannel& operator=(const SChannelChannel&) = delete;

    // The steps depend on each other. Credentials fix the version range, Negotiate needs them, and
    // the sizes, the version and the server's certificate can be asked for only once the context
    // is complete. The certificate is checked last, before any data of the caller's is sent.
    TlsFailure Handshake(const TlsClientOptions& options) {
        const TlsVersionRange versions{options.lowestVersion, options.highestVersion};
        if (!AcquireCredentials(versions)) return CredentialsFailure(versions, setupStatus_);
        const std::string name = BareServerName(options.serverName);
        // Names only: an address has no place in the server-name extension.
        targetName_ = IsAddressLiteral(name) ? std::string() : name;
        TlsFailure failure = Negotiate();
        if (failure.kind != TlsFailureKind::None) return failure;
        SecPkgContext_ConnectionInfo connection{};
        // WriteRecord lays out its buffer by these sizes, so a channel without them is of no use.
        if (QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK ||
            QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &connection) !=
                SEC_E_OK) {
            return Failure(TlsFailureKind::Handshake,
                           "the TLS connection's details are unavailable");
        }
        version_ = VersionOf(connection.dwProtocol);
        // Some systems (Wine among them) leave a part of the versions asked
        // for to their own defaults.
        if (version_ < options.lowestVersion || version_ > options.highestVersion) {
            return Failure(TlsFailureKind::NotOffered,
                           "this system's TLS does not hold to the versions asked for (it settled "
                           "on " + Hex(connection.dwProtocol) + ")");
        }
        // Trust and name are left unchecked here, but CheckPeer can still answer for them later.
        if (!options.verifyPeer) return TlsFailure{};
        const CertificatePointer leaf = PeerLeaf();
        if (!leaf) return Failure(TlsFailureKind::Untrusted, "the server sent no certificate");
        return CheckServerCertificate(leaf.get(), options);
    }

    TlsVersion Version() const override { return version_; }

    std::vector<PeerCertificate> PeerChain() const override {
        std::vector<PeerCertificate> chain;
        // The leaf comes first; the others follow in the order of the store, which need not be the
        // order of the chain.
        const CertificatePointer leaf = PeerLeaf();
        if (!leaf) return chain;
        chain.push_back(Described(leaf.get()));
        // The store SChannel made of the handshake holds what else was sent.
        const CERT_CONTEXT* other = nullptr;
        // Each call frees the certificate passed in and returns the next one, so none is freed
        // here, and the loop must run to its end to leave nothing behind.
        while ((other = CertEnumCertificatesInStore(leaf->hCertStore, other)) != nullptr) {
            // The store contains the leaf as well, which is already in the list.
            if (!CertCompareCertificate(X509_ASN_ENCODING, leaf->pCertInfo, other->pCertInfo)) {
                chain.push_back(Described(other));
            }
        }
        return chain;
    }

    // Runs both checks whatever the first one finds, so a certificate that is not trusted can
    // still be reported as naming the server.
    PeerCheck CheckPeer(const TlsClientOptions& options) const override {
        const CertificatePointer leaf = PeerLeaf();
        if (!leaf) {
            return PeerCheck{Failure(TlsFailureKind::Untrusted, "the server sent no certificate"),
                             false};
        }
        return PeerCheck{CheckChain(leaf.get(), options),
                         CertificateNamesServer(NamesOf(leaf.get()), options.serverName)};
    }

    bool Write(const char* data, std::size_t length) override {
        while (length > 0) {
            // A record has a largest size, so longer data is split. With a limit of 16384, 40000
            // bytes go out as 16384, 16384 and 7232. An empty write sends nothing and succeeds.
            const std::size_t piece = std::min<std::size_t>(length, sizes_.cbMaximumMessage);
            if (!WriteRecord(data, piece)) return false;
            data += piece;
            length -= piece;
        }
        return true;
    }

    int Read(char* into, std::size_t room) override {
        // A record may hold no data at all. Returning 0 for it would look like a close, so the
        // loop goes on until there are bytes, the peer closes or something fails.
        while (plain_.empty()) {
            const int progress = DecryptSome();
            if (progress <= 0) return progress;
        }
        // A record may hold more than the caller has room for. What is left stays in plain_ for
        // the next call.
        const std::size_t count = std::min(room, plain_.size());
        std::memcpy(into, plain_.data(), count);
        plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(count));
        return static_cast<int>(count);
    }

    // Encrypted bytes count too, even when they are just part of a record. A caller that waited on
    // the transport first might wait for data that has already arrived.
    bool HasBufferedInput() const override { return !plain_.empty() || !incoming_.empty(); }

    void Close() override {
        // Nothing is sent on a broken connection, nor a second time. closed_ is also set when the
        // peer's close notification was read.
        if (broken_ || closed_) return;
        closed_ = true;
        DWORD kind = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof kind, SECBUFFER_TOKEN, &kind};
        SecBufferDesc controlDesc{SECBUFFER_VERSION, 1, &control};
        // This only marks the context as shutting down. The close notification itself is produced
        // by the InitializeSecurityContext call below.
        if (ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) return;
        SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
        DWORD attributes = 0;
        const SECURITY_STATUS status =
            InitializeSecurityContextA(&credentials_, &context_, nullptr, HANDSHAKE_REQUEST, 0, 0,
                                       nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
        // SendToken frees the buffer it is given, so only the other branch has to do it here.
        if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) SendToken(out);
        else if (out.pvBuffer != nullptr) FreeContextBuffer(out.pvBuffer);
    }

  private:
    bool AcquireCredentials(const TlsVersionRange& versions) {
        // The status is kept because CredentialsFailure puts it into its message.
        setupStatus_ = AcquireClientCredentials(credentials_, versions).status;
        return setupStatus_ == SEC_E_OK;
    }

    CertificatePointer PeerLeaf() const {
        const CERT_CONTEXT* received = nullptr;
        // The query takes a pointer to a non-const handle, which a const method cannot give for
        // its own member. The copy refers to the same context and must not be deleted.
        CtxtHandle context = context_;
        if (QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) !=
            SEC_E_OK) {
            return nullptr;
        }
        // The query hands over a reference of our own, which the pointer releases.
        return CertificatePointer(received);
    }

    // Sends a token SChannel allocated, and frees it; false when the
    // transport failed.
    bool SendToken(SecBuffer& token) {
        if (token.pvBuffer == nullptr) return true;
        // An allocated token of no length has nothing to send and counts as sent, but still has to
        // be freed.
        const bool sent = token.cbBuffer == 0 ||
                          transport_.Write(static_cast<const char*>(token.pvBuffer), token.cbBuffer);
        FreeContextBuffer(token.pvBuffer);
        // Guards against a second free if the same buffer is passed again.
        token.pvBuffer = nullptr;
        if (!sent) broken_ = true;
        return sent;
    }

    // More records from the transport into `incoming_`: the count, 0 when
    // the peer closed, -1 on failure.
    int Receive() {
        const std::size_t used = incoming_.size();
        // Grows the buffer before taking the address to read into, since growing may move it. What
        // was there stays in front.
        incoming_.resize(used + RECORD_ROOM);
        const int got = transport_.Read(incoming_.data() + used, RECORD_ROOM);
        // Cut back to what really arrived: with 100 bytes held, a read of 50 leaves 150, and a
        // failed one leaves the 100.
        incoming_.resize(used + static_cast<std::size_t>(std::max(got, 0)));
        // A close counts as broken too, so Close does not try to send a notification afterwards.
        if (got <= 0) broken_ = true;
        heard_ = heard_ || got > 0;
        return got;
    }

    // Keeps only the last `count` bytes of `incoming_`, which SChannel did not
    // take yet.
    void KeepExtra(const SecBuffer& extra) {
        // Without an extra buffer SChannel has used up all the input.
        if (extra.BufferType != SECBUFFER_EXTRA || extra.cbBuffer == 0) {
            incoming_.clear();
            return;
        }
        // The extra bytes are the tail of the input, so their count is enough to find them. With
        // 900 bytes held and 300 left over, the first 600 are removed.
        incoming_.erase(incoming_.begin(),
                        incoming_.end() - static_cast<std::ptrdiff_t>(extra.cbBuffer));
    }

    TlsFailure TransportFailure(int got) {
        if (got == 0) {
            // The transport reports a close without an error number, so one is set for callers
            // that look at the last error.
            SetLastError(WSAECONNRESET);
            return Failure(TlsFailureKind::Transport,
                           "the server closed the connection during the TLS handshake");
        }
        // Relies on the transport's error number still being in place, so nothing that may change
        // it should come between the failure and this call.
        if (GetLastError() == WSAETIMEDOUT) {
            return Failure(TlsFailureKind::Transport, "the TLS handshake timed out");
        }
        return Failure(TlsFailureKind::Transport, "the connection failed during the TLS handshake");
    }

    // Each round gives SChannel the bytes in hand, sends the token it answers with, and drops the
    // bytes it took. The client speaks first, so the first round has no input; later ones read
    // from the transport when nothing usable is left.
    TlsFailure Negotiate() {
        const char* target = targetName_.empty() ? nullptr : targetName_.c_str();
        bool first = true;
        bool needInput = false;
        for (;;) {
            if (needInput) {
                const int got = Receive();
                if (got <= 0) return TransportFailure(got);
            }
            // Built anew in each round, because incoming_ may have moved or changed its length.
            // SChannel turns the empty second buffer into the extra one when it did not take all
            // the input.
            SecBuffer in[2] = {
                {static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
            SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
            SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
            DWORD attributes = 0;
            // The first call has no context and creates it in context_; later calls pass that one
            // in and continue it.
            const SECURITY_STATUS status = InitializeSecurityContextA(
                &credentials_, first ? nullptr : &context_, const_cast<char*>(target),
                HANDSHAKE_REQUEST, 0, 0, first ? nullptr : &inDesc, 0, first ? &context_ : nullptr,
                &outDesc, &attributes, nullptr);
            first = false;
            // What was received is not a whole message yet. It stays in incoming_, Receive appends
            // to it, and the next round offers it all again.
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                needInput = true;
                continue;
            }
            // A token to send comes with success, with a request for more,
            // and with a failure (then it is the alert that tells the peer).
            const bool sent = SendToken(out);
            if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // The server asks for a client certificate; go on without.
                if (!sent) return TransportFailure(-1);
                // The same input is offered again without reading, since the server is waiting for
                // our answer and would send nothing more.
                needInput = false;
                continue;
            }
            // Judged before looking at whether the token was sent, so an alert that could not be
            // delivered does not hide the reason for the failure.
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
                // Given up before the server's first word: none of the
                // versions is one this system will speak.
                if (!heard_) {
                    return Failure(TlsFailureKind::NotOffered,
                                   "this system's TLS does not offer the versions asked for (" +
                                       Hex(status) + ")");
                }
                return Failure(TlsFailureKind::Handshake, "TLS handshake failed (" + Hex(status) + ")");
            }
            if (!sent) return TransportFailure(-1);
            // Must come before the return: bytes that followed the last handshake message are the
            // first records of the connection, and DecryptSome starts with them.
            KeepExtra(in[1]);
            if (status == SEC_E_OK) return TlsFailure{};
            // Bytes left over may be the whole next message. Reading first could then wait for
            // something the server has already sent.
            needInput = incoming_.empty();
        }
    }

    // Header, data and trailer share one buffer, so the record goes out in a single write.
    // EncryptMessage works in place, which is why the data is copied and the caller's bytes stay
    // as they were.
    bool WriteRecord(const char* data, std::size_t length) {
        std::vector<char> record(sizes_.cbHeader + length + sizes_.cbTrailer);
        std::memcpy(record.data() + sizes_.cbHeader, data, length);
        SecBuffer buffers[4] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<unsigned long>(length), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + length},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        if (broken_ || EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) {
            // On a channel that was broken before, the last error is left as it is; only a failure
            // to encrypt sets a new one.
            if (!broken_) SetLastError(WSAECONNABORTED);
            broken_ = true;
            return false;
        }
        // Added up after encryption, because SChannel may set a trailer shorter than the largest
        // one that room was made for.
        const std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
        if (!transport_.Write(record.data(), total)) {
            broken_ = true;
            return false;
        }
        return true;
    }

    // Decrypts the next record of `incoming_`, reading more when it is not
    // whole: 1 when a record was taken (it may have held no bytes), 0 when
    // the peer closed, -1 on failure.
    int DecryptSome() {
        if (broken_) {
            // The failure was reported when it happened. Every read after it gets the same general
            // number.
            SetLastError(WSAECONNABORTED);
            return -1;
        }
        for (;;) {
            if (incoming_.empty()) {
                const int got = Receive();
                if (got <= 0) return got;
            }
            // All the input goes into the first buffer and is decrypted in place. SChannel uses
            // the three empty ones to describe the parts of the record and the bytes that follow
            // it.
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
            // The bytes are kept and more are appended, after which the buffers are built again
            // because incoming_ may have moved.
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                const int got = Receive();
                if (got <= 0) return got;
                continue;
            }
            // The peer's close notification, which is an ordered end and not a failure.
            if (status == SEC_I_CONTEXT_EXPIRED) {
                closed_ = true;
                return 0;
            }
            if (status != SEC_E_OK) {
                broken_ = true;
                SetLastError(WSAECONNABORTED);
                return -1;
            }
            TakeDecrypted(buffers);
            return 1;
        }
    }

    // Moves the plain text of one record to plain_ and leaves in incoming_ just what comes after
    // that record, for the next call.
    void TakeDecrypted(const SecBuffer (&buffers)[4]) {
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
                const char* from = static_cast<const char*>(buffer.pvBuffer);
                plain_.insert(plain_.end(), from, from + buffer.cbBuffer);
            } else if (buffer.BufferType == SECBUFFER_EXTRA) {
                extra = &buffer;
            }
        }
        // Done after the loop, since the data buffers point into incoming_ and removing bytes
        // earlier would spoil what is still to be copied.
        if (extra != nullptr) {
            KeepExtra(*extra);
        } else {
            incoming_.clear();
        }
    }

    // Not owned: the transport has to outlive the channel, which may still write to it in Close.
    TlsTransport& transport_;
    CredHandle credentials_;
    CtxtHandle context_;
    SECURITY_STATUS setupStatus_ = SEC_E_OK;
    // All zero until the handshake is complete. Write needs the real sizes, as a largest message
    // of 0 would never get it any further.
    SecPkgContext_StreamSizes sizes_{};
    TlsVersion version_ = TlsVersion::Tls12;
    // Whether the server sent anything (see Negotiate).
    bool heard_ = false;
    // Empty for an address. Negotiate then passes no target name, and no server name is sent.
    std::string targetName_;
    // Encrypted bytes received and not yet decrypted.
    std::vector<char> incoming_;
    // Decrypted bytes not yet read.
    std::vector<char> plain_;
    // Set when the transport failed or ended, or when a record could not be encrypted or
    // decrypted. It is not reset, and it stops later reads, record writes and the close
    // notification.
    bool broken_ = false;
    bool closed_ = false;
};

}  // namespace

// The next check with a CA file reads that file again. Checks in progress hold their engine
// themselves and finish with it.
void DropTrustedCertificates() {
    KeptEngines& engines = Engines();
    const std::lock_guard<std::mutex> lock(engines.guard);
    engines.entries.clear();
}

std::unique_ptr<TlsChannel> TlsChannel::Open(TlsTransport& transport,
                                             const TlsClientOptions& options,
                                             TlsFailure& failure) {
    auto channel = std::make_unique<SChannelChannel>(transport);
    // Assigned in either case, so a failure left from an earlier attempt does not remain. When the
    // handshake fails, the channel's destructor releases whichever handles were made.
    failure = channel->Handshake(options);
    if (failure.kind != TlsFailureKind::None) return nullptr;
    return channel;
}

}  // namespace platform
