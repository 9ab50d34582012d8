// The TLS channel against real TLS servers on 127.0.0.1 (tls_test_servers.py,
// which runs this program), over a real loopback connection: what it
// accepts, what it refuses and how it names the refusal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "platform/tls_channel.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/test_environment.h"
#include "tests/support/tls_test_servers.h"

namespace {

namespace loopback = testsupport::loopback;
using platform::TlsFailureKind;

// The transport a session would give, over a plain loopback connection: every
// read waits at most `waitMs`.
class LoopbackTransport final : public platform::TlsTransport {
  public:
    LoopbackTransport(std::uint16_t port, std::uint32_t waitMs)
        : socket_(loopback::Connect(port)), waitMs_(waitMs) {}
    ~LoopbackTransport() { loopback::Close(socket_); }
    LoopbackTransport(const LoopbackTransport&) = delete;
    LoopbackTransport& operator=(const LoopbackTransport&) = delete;

    bool Write(const char* data, std::size_t length) override {
        if (loopback::SendAll(socket_, data, length)) return true;
        platform::SetLastError(WSAECONNRESET);
        return false;
    }

    int Read(char* into, std::size_t room) override {
        if (!loopback::WaitReadable(socket_, waitMs_)) {
            platform::SetLastError(WSAETIMEDOUT);
            return -1;
        }
        const long got = loopback::ReceiveSome(socket_, into, room);
        if (got < 0) platform::SetLastError(WSAECONNRESET);
        return got < 0 ? -1 : static_cast<int>(got);
    }

  private:
    loopback::Handle socket_;
    std::uint32_t waitMs_;
};

enum class Trust { TestCa, SystemStore, MissingFile };

struct ChannelCase {
    const char* label;
    const char* server;      // a server of tls_test_servers.py
    const char* serverName;  // as the host would name it
    bool verifyPeer;
    Trust trust;
    TlsFailureKind expected;
    // For a transport failure: the number the transport left.
    std::uint32_t expectedCode = 0;
    // Words the failure's reason must hold, if any.
    const char* reasonHolds = nullptr;
};

std::ostream& operator<<(std::ostream& out, const ChannelCase& c) {
    return out << c.label;
}

constexpr std::uint32_t PATIENT_WAIT_MS = 20000;
// The stalling server never answers: the transport's deadline ends the
// handshake.
constexpr std::uint32_t STALL_WAIT_MS = 300;

const ChannelCase CHANNEL_CASES[] = {
    {"TrustedCertificate", "good", "localhost", true, Trust::TestCa, TlsFailureKind::None},
    {"AddressLiteral", "good", "127.0.0.1", true, Trust::TestCa, TlsFailureKind::None},
    {"BracketedAddressLiteral", "good", "[::1]", true, Trust::TestCa, TlsFailureKind::None},
    {"AddressNotInCertificate", "wrong-name", "127.0.0.1", true, Trust::TestCa,
     TlsFailureKind::NameMismatch},
    // An address is named by an address entry, and by nothing else.
    {"AddressEntriesOnly", "address-only", "127.0.0.1", true, Trust::TestCa,
     TlsFailureKind::None},
    {"Ipv6AddressEntriesOnly", "address-only", "[::1]", true, Trust::TestCa,
     TlsFailureKind::None},
    {"AddressEntriesNameNoHost", "address-only", "localhost", true, Trust::TestCa,
     TlsFailureKind::NameMismatch},
    {"AddressInTheCommonNameOnly", "address-in-common-name", "127.0.0.1", true, Trust::TestCa,
     TlsFailureKind::NameMismatch},
    {"AddressAsADnsEntry", "address-as-dns-name", "127.0.0.1", true, Trust::TestCa,
     TlsFailureKind::NameMismatch},
    // A wildcard stands for one first label, and not beside a single label.
    {"Wildcard", "wildcard", "mail.quendo.test", true, Trust::TestCa, TlsFailureKind::None},
    {"WildcardCoversOneLabelOnly", "wildcard", "a.mail.quendo.test", true, Trust::TestCa,
     TlsFailureKind::NameMismatch},
    {"SingleLabelWildcard", "single-label-wildcard", "mail.test", true, Trust::TestCa,
     TlsFailureKind::NameMismatch},
    {"CommonNameWithoutAlternativeNames", "common-name-only", "localhost", true, Trust::TestCa,
     TlsFailureKind::None},
    {"WrongName", "wrong-name", "localhost", true, Trust::TestCa, TlsFailureKind::NameMismatch},
    {"NameNotInCertificate", "good", "mail.example.invalid", true, Trust::TestCa,
     TlsFailureKind::NameMismatch},
    {"UntrustedCa", "untrusted", "localhost", true, Trust::TestCa, TlsFailureKind::Untrusted},
    {"SystemStoreLacksTestCa", "good", "localhost", true, Trust::SystemStore,
     TlsFailureKind::Untrusted},
    {"Expired", "expired", "localhost", true, Trust::TestCa, TlsFailureKind::Expired, 0,
     "has expired"},
    {"NotYetValid", "not-yet-valid", "localhost", true, Trust::TestCa, TlsFailureKind::Expired, 0,
     "not yet valid"},
    {"ClientOnlyUsage", "client-only", "localhost", true, Trust::TestCa,
     TlsFailureKind::Rejected},
    // Wine's TLS library will not use a key that may not sign, so there the
    // handshake itself fails before the certificate reaches the checks.
    {"NoTlsKeyUsage", "no-tls-key-usage", "localhost", true, Trust::TestCa,
#if defined(_WIN32)
     TlsFailureKind::Handshake},
#else
     TlsFailureKind::Rejected},
#endif
    {"VerificationOffAcceptsUntrusted", "untrusted", "localhost", false, Trust::SystemStore,
     TlsFailureKind::None},
    {"VerificationOffAcceptsWrongName", "wrong-name", "localhost", false, Trust::TestCa,
     TlsFailureKind::None},
    // The client has none to give and goes on without.
    {"ClientCertificateAskedFor", "asks-client-certificate", "localhost", true, Trust::TestCa,
     TlsFailureKind::None},
    {"MissingCaFile", "good", "localhost", true, Trust::MissingFile, TlsFailureKind::Setup},
    {"CloseInHandshake", "handshake-close", "localhost", true, Trust::TestCa,
     TlsFailureKind::Transport, WSAECONNRESET},
    {"GarbageInHandshake", "handshake-garbage", "localhost", true, Trust::TestCa,
     TlsFailureKind::Handshake},
    {"StallInHandshake", "handshake-stall", "localhost", true, Trust::TestCa,
     TlsFailureKind::Transport, WSAETIMEDOUT, "timed out"},
};

std::string CaFileFor(Trust trust) {
    switch (trust) {
        case Trust::TestCa: return testsupport::tls::TrustedCaFile();
        case Trust::SystemStore: return std::string();
        case Trust::MissingFile: return testsupport::tls::TrustedCaFile() + ".missing";
    }
    return std::string();
}

// Sends `text` and reads until the echo server gave all of it back.
std::string RoundTrip(platform::TlsChannel& channel, const std::string& text) {
    if (!channel.Write(text.data(), text.size())) return "write failed";
    std::string echoed;
    char buffer[4096];
    while (echoed.size() < text.size()) {
        const int got = channel.Read(buffer, sizeof buffer);
        if (got <= 0) return echoed + " ... read ended with " + std::to_string(got);
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    return echoed;
}

class TlsChannelTest : public testing::TestWithParam<ChannelCase> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testsupport::tls::TrustedCaFile().empty())
            << "run this program through tests/support/tls_test_servers.py";
    }
};

TEST_P(TlsChannelTest, OpensOrRefusesWithTheRightKind) {
    const ChannelCase& c = GetParam();
    const std::uint16_t port = testsupport::tls::ServerPort(c.server);
    ASSERT_NE(port, 0) << c.server;
    const bool stalls = c.expectedCode == WSAETIMEDOUT;
    LoopbackTransport transport(port, stalls ? STALL_WAIT_MS : PATIENT_WAIT_MS);
    const platform::TlsClientOptions options{c.serverName, c.verifyPeer, CaFileFor(c.trust)};
    platform::TlsFailure failure;
    platform::SetLastError(0);
    const std::unique_ptr<platform::TlsChannel> channel =
        platform::TlsChannel::Open(transport, options, failure);

    RecordProperty("reason", failure.reason);
    EXPECT_EQ(static_cast<int>(failure.kind), static_cast<int>(c.expected)) << failure.reason;
    if (c.expected != TlsFailureKind::None) {
        EXPECT_EQ(channel, nullptr);
        EXPECT_FALSE(failure.reason.empty());
        if (c.expectedCode != 0) {
            EXPECT_EQ(platform::GetLastError(), c.expectedCode);
        }
        if (c.reasonHolds) {
            EXPECT_NE(failure.reason.find(c.reasonHolds), std::string::npos) << failure.reason;
        }
        return;
    }
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(RoundTrip(*channel, "EHLO client.example\r\n"), "EHLO client.example\r\n");
    // Larger than one record, in both directions.
    std::string bulk;
    for (int line = 0; bulk.size() < 100000; ++line) bulk += "line " + std::to_string(line) + "\r\n";
    EXPECT_EQ(RoundTrip(*channel, bulk), bulk);
    channel->Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsChannelTest, testing::ValuesIn(CHANNEL_CASES),
                         [](const testing::TestParamInfo<ChannelCase>& info) {
                             return std::string(info.param.label);
                         });

// Records behind the handshake in the same segment (the greeting of an
// implicit TLS server, sent with its last flight): each is read in turn, and
// while one waits inside the channel the channel says so, since the
// connection itself then has nothing more to show.
std::string ReadLine(platform::TlsChannel& channel) {
    std::string line;
    char buffer[256];
    while (line.find('\n') == std::string::npos) {
        const int got = channel.Read(buffer, sizeof buffer);
        if (got <= 0) return line + " ... read ended with " + std::to_string(got);
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
}

TEST(TlsChannelEagerServerTest, RecordsThatCameWithTheHandshakeAreReadInTurn) {
    const std::uint16_t port = testsupport::tls::ServerPort("eager");
    ASSERT_NE(port, 0) << "run this program through tests/support/tls_test_servers.py";
    LoopbackTransport transport(port, PATIENT_WAIT_MS);
    const platform::TlsClientOptions options{"localhost", true, testsupport::tls::TrustedCaFile()};
    platform::TlsFailure failure;
    const std::unique_ptr<platform::TlsChannel> channel =
        platform::TlsChannel::Open(transport, options, failure);
    ASSERT_NE(channel, nullptr) << failure.reason;
    EXPECT_EQ(ReadLine(*channel), "220 eager\r\n");
    EXPECT_TRUE(channel->HasBufferedInput());
    EXPECT_EQ(ReadLine(*channel), "250 more\r\n");
    EXPECT_FALSE(channel->HasBufferedInput());
    channel->Close();
}

// The trusted certificates are kept from one channel to the next, yet a CA
// file given new contents under its name is trusted at the next channel: by
// the file's changed size or time, and after the certificates were dropped
// (as UnInit and SetOption("ca_file") do) even when neither changed.
class ReplacedCaFileTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testsupport::tls::UntrustedCaFile().empty())
            << "run this program through tests/support/tls_test_servers.py";
        trusted_ = ReadText(testsupport::tls::TrustedCaFile());
        untrusted_ = ReadText(testsupport::tls::UntrustedCaFile());
        ASSERT_FALSE(trusted_.empty());
        ASSERT_FALSE(untrusted_.empty());
    }

    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // Text outside the certificate blocks is no part of a PEM file's meaning.
    std::string Padded(const std::string& pem) const {
        const std::size_t size = std::max(trusted_.size(), untrusted_.size()) + 1;
        return pem + std::string(size - pem.size(), '\n');
    }

    TlsFailureKind OpenGoodServerTrusting(const testsupport::ScratchFile& caFile) const {
        LoopbackTransport transport(testsupport::tls::ServerPort("good"), PATIENT_WAIT_MS);
        const platform::TlsClientOptions options{"localhost", true, caFile.PathText()};
        platform::TlsFailure failure;
        const std::unique_ptr<platform::TlsChannel> channel =
            platform::TlsChannel::Open(transport, options, failure);
        if (channel) channel->Close();
        return failure.kind;
    }

    std::string trusted_;
    std::string untrusted_;
    testsupport::ScratchFile caFile_{"ca-file"};
};

TEST_F(ReplacedCaFileTest, ANewCaUnderTheSameNameIsTrustedAtTheNextChannel) {
    caFile_.Write(untrusted_);
    EXPECT_EQ(OpenGoodServerTrusting(caFile_), TlsFailureKind::Untrusted);
    caFile_.Write(trusted_);
    EXPECT_EQ(OpenGoodServerTrusting(caFile_), TlsFailureKind::None);
}

TEST_F(ReplacedCaFileTest, DroppedCertificatesAreReadAgainThoughSizeAndTimeStayed) {
    caFile_.Write(Padded(untrusted_));
    const auto written = std::filesystem::last_write_time(caFile_.Path());
    EXPECT_EQ(OpenGoodServerTrusting(caFile_), TlsFailureKind::Untrusted);
    caFile_.Write(Padded(trusted_));
    std::filesystem::last_write_time(caFile_.Path(), written);
    platform::DropTrustedCertificates();
    EXPECT_EQ(OpenGoodServerTrusting(caFile_), TlsFailureKind::None);
}

// What a diagnosis learns of the server over an unverified channel: the
// certificates as sent, and each check on its own.
struct PeerCase {
    const char* label;
    const char* server;
    const char* subject;
    const char* issuer;
    TlsFailureKind chain;
    bool nameMatches;
    // The end of the certificate's validity from now, as tls_test_certs.py
    // makes it, in days.
    int endsInDays;
};

std::ostream& operator<<(std::ostream& out, const PeerCase& c) {
    return out << c.label;
}

const PeerCase PEER_CASES[] = {
    {"Good", "good", "localhost", "quendo test CA", TlsFailureKind::None, true, 30},
    {"Expired", "expired", "localhost", "quendo test CA", TlsFailureKind::Expired, true, -1},
    {"WrongName", "wrong-name", "wrong.example.invalid", "quendo test CA", TlsFailureKind::None,
     false, 30},
    {"Untrusted", "untrusted", "localhost", "quendo untrusted test CA", TlsFailureKind::Untrusted,
     true, 30},
};

class TlsPeerCheckTest : public testing::TestWithParam<PeerCase> {};

TEST_P(TlsPeerCheckTest, TellsTheChainAndEachCheck) {
    const PeerCase& c = GetParam();
    const std::uint16_t port = testsupport::tls::ServerPort(c.server);
    ASSERT_NE(port, 0) << "run this program through tests/support/tls_test_servers.py";
    LoopbackTransport transport(port, PATIENT_WAIT_MS);
    const platform::TlsClientOptions unverified{"localhost", false,
                                                testsupport::tls::TrustedCaFile()};
    platform::TlsFailure failure;
    const std::unique_ptr<platform::TlsChannel> channel =
        platform::TlsChannel::Open(transport, unverified, failure);
    ASSERT_NE(channel, nullptr) << failure.reason;

    const std::vector<platform::PeerCertificate> chain = channel->PeerChain();
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front().subject, c.subject);
    EXPECT_EQ(chain.front().issuer, c.issuer);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t expectedEnd = now + std::int64_t{c.endsInDays} * 86400;
    EXPECT_LE(chain.front().notAfterUtc, expectedEnd);
    EXPECT_GT(chain.front().notAfterUtc, expectedEnd - 3600);

    platform::TlsClientOptions verifying = unverified;
    verifying.verifyPeer = true;
    const platform::PeerCheck check = channel->CheckPeer(verifying);
    EXPECT_EQ(static_cast<int>(check.chain.kind), static_cast<int>(c.chain)) << check.chain.reason;
    EXPECT_EQ(check.nameMatches, c.nameMatches);
    channel->Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsPeerCheckTest, testing::ValuesIn(PEER_CASES),
                         [](const testing::TestParamInfo<PeerCase>& info) {
                             return std::string(info.param.label);
                         });

// The servers speak TLS 1.2 at least.
TEST(TlsVersionRangeTest, TheChannelKeepsToTheVersionsAskedFor) {
    const std::uint16_t port = testsupport::tls::ServerPort("good");
    ASSERT_NE(port, 0) << "run this program through tests/support/tls_test_servers.py";
    platform::TlsClientOptions options{"localhost", true, testsupport::tls::TrustedCaFile()};
    options.lowestVersion = platform::TlsVersion::Tls12;
    options.highestVersion = platform::TlsVersion::Tls12;
    platform::TlsFailure failure;
    LoopbackTransport taken(port, PATIENT_WAIT_MS);
    const std::unique_ptr<platform::TlsChannel> channel =
        platform::TlsChannel::Open(taken, options, failure);
    ASSERT_NE(channel, nullptr) << failure.reason;
    EXPECT_EQ(channel->Version(), platform::TlsVersion::Tls12);
    channel->Close();

    options.lowestVersion = platform::TlsVersion::Tls10;
    options.highestVersion = platform::TlsVersion::Tls11;
    LoopbackTransport refused(port, PATIENT_WAIT_MS);
    EXPECT_EQ(platform::TlsChannel::Open(refused, options, failure), nullptr);
    EXPECT_NE(static_cast<int>(failure.kind), static_cast<int>(TlsFailureKind::None));
}

struct SniCase {
    const char* label;
    const char* serverName;
    bool verifyPeer;
    const char* expectedLine;
};

std::ostream& operator<<(std::ostream& out, const SniCase& c) {
    return out << c.label;
}

const SniCase SNI_CASES[] = {
    {"NameIsSent", "localhost", true, "SNI localhost\r\n"},
    // Unverified, so that Wine (which cannot match an address) runs it too.
    {"AddressIsNotSent", "127.0.0.1", false, "SNI none\r\n"},
    {"BracketedAddressIsNotSent", "[::1]", false, "SNI none\r\n"},
};

class TlsServerNameTest : public testing::TestWithParam<SniCase> {};

TEST_P(TlsServerNameTest, SentForNamesOnly) {
    const SniCase& c = GetParam();
    const std::uint16_t port = testsupport::tls::ServerPort("sni");
    ASSERT_NE(port, 0) << "run this program through tests/support/tls_test_servers.py";
    LoopbackTransport transport(port, PATIENT_WAIT_MS);
    const platform::TlsClientOptions options{c.serverName, c.verifyPeer,
                                             testsupport::tls::TrustedCaFile()};
    platform::TlsFailure failure;
    const std::unique_ptr<platform::TlsChannel> channel =
        platform::TlsChannel::Open(transport, options, failure);
    ASSERT_NE(channel, nullptr) << failure.reason;
    std::string line;
    char buffer[256];
    while (line.find('\n') == std::string::npos) {
        const int got = channel->Read(buffer, sizeof buffer);
        ASSERT_GT(got, 0) << line;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(line, c.expectedLine);
    channel->Close();
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsServerNameTest, testing::ValuesIn(SNI_CASES),
                         [](const testing::TestParamInfo<SniCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
