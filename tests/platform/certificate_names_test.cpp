// The name rules of the certificate check, without a certificate: what names
// a server, for an address literal and for a host name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/certificate_names.h"

namespace {

using platform::CertificateNames;

const std::vector<unsigned char> LOOPBACK_V4 = {127, 0, 0, 1};

// The three lists in `names` are filled by position: DNS entries, address entries as raw bytes,
// then the common name.
struct NameCase {
    const char* label;
    CertificateNames names;
    const char* server;
    bool named;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

// The wildcard rows fix how far a star reaches: "*.quendo.test" covers "mail", but not "a.mail",
// which is two labels, nor the bare domain, which leaves it no label at all. The common name
// counts only where the DNS list is empty.
const NameCase NAME_CASES[] = {
    {"ExactDnsEntry", {{"mail.quendo.test"}, {}, {}}, "mail.quendo.test", true},
    {"DnsEntryIgnoresCase", {{"Mail.Quendo.TEST"}, {}, {}}, "mail.quendo.test", true},
    {"OtherDnsEntry", {{"other.quendo.test"}, {}, {}}, "mail.quendo.test", false},
    {"Wildcard", {{"*.quendo.test"}, {}, {}}, "mail.quendo.test", true},
    {"WildcardOneLabelOnly", {{"*.quendo.test"}, {}, {}}, "a.mail.quendo.test", false},
    {"WildcardNotTheBareDomain", {{"*.quendo.test"}, {}, {}}, "quendo.test", false},
    {"SingleLabelWildcard", {{"*.test"}, {}, {}}, "mail.test", false},
    {"PartialWildcard", {{"m*.quendo.test"}, {}, {}}, "mail.quendo.test", false},
    {"CommonNameWithoutDnsEntries", {{}, {}, {"mail.quendo.test"}}, "mail.quendo.test", true},
    {"CommonNameIgnoredBesideDnsEntries", {{"other.quendo.test"}, {}, {"mail.quendo.test"}},
     "mail.quendo.test", false},
    {"SingleLabelWildcardCommonName", {{}, {}, {"*.test"}}, "mail.test", false},
    {"AddressEntry", {{}, {LOOPBACK_V4}, {}}, "127.0.0.1", true},
    {"OtherAddressEntry", {{}, {{127, 0, 0, 2}}, {}}, "127.0.0.1", false},
    {"AddressEntryOfAnotherLength", {{}, {std::vector<unsigned char>(15, 0)}, {}}, "[::1]",
     false},
    {"AddressAsDnsEntry", {{"127.0.0.1"}, {}, {}}, "127.0.0.1", false},
    {"AddressAsCommonName", {{}, {}, {"127.0.0.1"}}, "127.0.0.1", false},
    {"AddressEntryNamesNoHost", {{}, {LOOPBACK_V4}, {}}, "localhost", false},
};

class CertificateNamesTest : public testing::TestWithParam<NameCase> {};

TEST_P(CertificateNamesTest, NamesTheServerOrNot) {
    EXPECT_EQ(platform::CertificateNamesServer(GetParam().names, GetParam().server),
              GetParam().named);
}

INSTANTIATE_TEST_SUITE_P(Rules, CertificateNamesTest, testing::ValuesIn(NAME_CASES),
                         [](const testing::TestParamInfo<NameCase>& info) {
                             // The label becomes part of the test's name, so it must be unique and
                             // made of letters, digits or underscores only.
                             return std::string(info.param.label);
                         });

// The same sixteen bytes must match with and without the brackets around the literal.
TEST(CertificateNamesIpv6Test, AnIpv6LiteralIsNamedByItsSixteenBytes) {
    std::vector<unsigned char> loopback(16, 0);
    loopback[15] = 1;
    EXPECT_TRUE(platform::CertificateNamesServer({{}, {loopback}, {}}, "[::1]"));
    EXPECT_TRUE(platform::CertificateNamesServer({{}, {loopback}, {}}, "::1"));
    // A four-byte entry never names an IPv6 server, even though both addresses are loopback.
    EXPECT_FALSE(platform::CertificateNamesServer({{}, {LOOPBACK_V4}, {}}, "::1"));
}

}  // namespace
