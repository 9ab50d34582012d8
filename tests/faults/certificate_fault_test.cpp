// The certificate refusals through the host's calls, against real SMTP
// servers that present the wrong certificates (tls_smtp_servers.py): a
// certificate for another name, one no trusted root signed, an expired one,
// one for clients only and one whose key may not be used for TLS, with
// STARTTLS and with TLS from the start. Each send returns -1 with the TLS
// handshake's number and a sentence that names the step and the cause, and
// the server never sees a login or a message. The same servers with a good
// certificate, or with verification turned off, take the message: the
// refusals are the certificates', not the servers'.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "include/quendo.h"
#include "platform/error_codes.h"
#include "tests/faults/host_last_error.h"
#include "tests/support/test_environment.h"
#include "tests/support/tls_test_servers.h"

namespace {

using faults::HostLastError;
using faults::LastError;

using testsupport::tls::JournalOf;

// Long enough for a handshake under Wine on a loaded machine.
constexpr const char* timeoutMs = "10000";
constexpr const char* sender = "sender@quendo.test";

struct CertificateCase {
    const char* server;
    const char* security;
    const char* verify;
    bool delivered;
    // What the sentence says behind the step and the server.
    const char* cause;
};

void PrintTo(const CertificateCase& row, std::ostream* out) {
    *out << row.server << " verify " << row.verify;
}

std::string CaseName(const testing::TestParamInfo<CertificateCase>& info) {
    std::string name = std::string(info.param.server) + "_" + info.param.verify;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

class CertificateFaultTest : public testing::TestWithParam<CertificateCase> {
  protected:
    void TearDown() override { QUENDO_DLLUnInit(); }
};

TEST_P(CertificateFaultTest, IsRefusedWithItsCauseBeforeAnyLoginOrMessage) {
    const CertificateCase& row = GetParam();
    const std::uint16_t port = testsupport::tls::ServerPort(row.server);
    ASSERT_NE(port, 0) << "not run by tls_smtp_servers.py, or no server " << row.server;
    const std::string before = JournalOf(row.server);
    // Wine's certificate check matches names only, not address literals.
    QUENDO_DLLInit("", "localhost", port, 1, "tim", "secret", sender, 0);
    ASSERT_EQ(QUENDO_DLLSetOption("security", row.security), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("ca_file", testsupport::tls::TrustedCaFile().c_str()), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("verify", row.verify), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("auth", "plain"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", timeoutMs), 0);

    const int result = QUENDO_DLLSendEmail("rcpt@quendo.test", "certificate", "body", 0, 0);
    const LastError error = HostLastError();
    // The server writes its journal line before it answers; the client may
    // be gone before the server has read its last words.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string journal = JournalOf(row.server).substr(before.size());

    if (row.delivered) {
        EXPECT_EQ(result, 0) << error.sentence;
        EXPECT_EQ(error.number, 0);
        EXPECT_NE(journal.find("MESSAGE"), std::string::npos) << journal;
        return;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error.number, static_cast<std::int32_t>(QUENDO_ERROR_TLS_HANDSHAKE)) << error.sentence;
    const std::string start =
        "TLS handshake failed with localhost:" + std::to_string(port) + ": " + row.cause;
    EXPECT_EQ(error.sentence.compare(0, start.size(), start), 0) << error.sentence;
    for (const char* command : {"AUTH", "MAIL", "RCPT", "DATA", "MESSAGE"}) {
        EXPECT_EQ(journal.find(command), std::string::npos) << command << " in " << journal;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CertificateFaultTest,
    testing::Values(
        CertificateCase{"starttls-good", "starttls", "peer", true, ""},
        CertificateCase{"implicit-good", "tls", "peer", true, ""},
        CertificateCase{"starttls-unverified", "starttls", "none", true, ""},
        CertificateCase{"starttls-wrong-name", "starttls", "peer", false,
                        "certificate does not name the server"},
        CertificateCase{"implicit-wrong-name", "tls", "peer", false,
                        "certificate does not name the server"},
        CertificateCase{"starttls-untrusted", "starttls", "peer", false,
                        "certificate is not trusted"},
        CertificateCase{"implicit-untrusted", "tls", "peer", false, "certificate is not trusted"},
        CertificateCase{"starttls-expired", "starttls", "peer", false, "certificate has expired"},
        // OpenSSL and SChannel word the wrong key usage differently; Wine's
        // TLS library will not even use a key that may not sign, so there the
        // handshake fails before the certificate is checked.
        CertificateCase{"starttls-client-only", "starttls", "peer", false, "certificate "},
        CertificateCase{"starttls-no-tls-key-usage", "starttls", "peer", false, ""}),
    CaseName);

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A CA file given new contents under its old name, its size and time kept
// (text outside a PEM block means nothing), so that only the host's
// SetOption("ca_file") can make the library read it again: the next send
// trusts the new CA.
TEST(ReplacedCaFileSendTest, SettingTheSameCaFileAgainTrustsItsNewContents) {
    const std::uint16_t port = testsupport::tls::ServerPort("starttls-good");
    ASSERT_NE(port, 0) << "not run by tls_smtp_servers.py";
    const std::string trusted = ReadText(testsupport::tls::TrustedCaFile());
    const std::string untrusted = ReadText(testsupport::tls::UntrustedCaFile());
    ASSERT_FALSE(trusted.empty());
    ASSERT_FALSE(untrusted.empty());
    const std::size_t size = std::max(trusted.size(), untrusted.size()) + 1;
    const testsupport::ScratchFile caFile("replaced-ca");
    caFile.Write(untrusted + std::string(size - untrusted.size(), '\n'));
    const auto written = std::filesystem::last_write_time(caFile.Path());
    QUENDO_DLLInit("", "localhost", port, 1, "tim", "secret", sender, 0);
    ASSERT_EQ(QUENDO_DLLSetOption("security", "starttls"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("ca_file", caFile.PathText().c_str()), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("auth", "plain"), 0);
    ASSERT_EQ(QUENDO_DLLSetOption("timeout_ms", timeoutMs), 0);
    const int refused = QUENDO_DLLSendEmail("rcpt@quendo.test", "old CA", "body", 0, 0);
    const LastError refusal = HostLastError();

    caFile.Write(trusted + std::string(size - trusted.size(), '\n'));
    std::filesystem::last_write_time(caFile.Path(), written);
    ASSERT_EQ(QUENDO_DLLSetOption("ca_file", caFile.PathText().c_str()), 0);
    const int delivered = QUENDO_DLLSendEmail("rcpt@quendo.test", "new CA", "body", 0, 0);
    const LastError outcome = HostLastError();
    QUENDO_DLLUnInit();

    EXPECT_EQ(refused, -1);
    EXPECT_NE(refusal.sentence.find("certificate is not trusted"), std::string::npos)
        << refusal.sentence;
    EXPECT_EQ(delivered, 0) << outcome.sentence;
}

}  // namespace
