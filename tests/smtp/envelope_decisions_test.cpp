/*
 * Checks three decisions of an SMTP delivery as plain function calls, with no server: whether a
 * message size is declared and too large, in which form an address goes out, and which status an
 * outcome gets. Each decision has a table of named rows, a parameterized test that runs one row,
 * and a printer that shows the row's name when a check fails. A row holds input and expected
 * result together, so a new rule is covered by adding a row. A last test fixes the text of the
 * status names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "smtp/delivery_status.h"
#include "smtp/envelope_address.h"
#include "smtp/message_size.h"
#include "smtp/server_capabilities.h"

namespace {

struct SizeCase {
    const char* name;
    const char* ehloReply;
    std::uint64_t messageSize;
    // Empty when the server did not offer SIZE. Otherwise it holds the size of the message, not
    // the limit: 5001 bytes against a limit of 5000 still give SIZE=5001.
    const char* mailParameter;
    bool exceedsLimit;
};

// gtest finds this overload through the namespace of its argument, so it has to stay in the same
// namespace as SizeCase. Without it, a failure would show the struct as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class SizeDecisionTest : public testing::TestWithParam<SizeCase> {};

// The reply goes through ParseCapabilities first, so a failing row can come from the parser as
// well as from the decision.
TEST_P(SizeDecisionTest, SizeIsDeclaredWhenOfferedAndAnOversizedMessageStopsBeforeMail) {
    const SizeCase& c = GetParam();
    const SizeDecision decision = DecideMessageSize(ParseCapabilities(c.ehloReply), c.messageSize);
    EXPECT_EQ(decision.mailParameter, c.mailParameter);
    EXPECT_EQ(decision.exceedsLimit, c.exceedsLimit);
}

// The limit itself is still allowed: 5000 against 5000 passes, 5001 does not. The last row needs
// 64 bits all the way: cut to 32, the limit 4294967296 would become 0, which names no limit, and
// the size 4294967297 would become 1.
INSTANTIATE_TEST_SUITE_P(
    Offers, SizeDecisionTest,
    testing::Values(
        SizeCase{"NotOffered", "250-x\r\n250 PIPELINING", 5000, "", false},
        SizeCase{"HeloLearnsNothing", "250 x", 5000, "", false},
        SizeCase{"UnderTheLimit", "250-x\r\n250 SIZE 10240000", 5000, "SIZE=5000", false},
        SizeCase{"AtTheLimit", "250-x\r\n250 SIZE 5000", 5000, "SIZE=5000", false},
        SizeCase{"OneByteOver", "250-x\r\n250 SIZE 5000", 5001, "SIZE=5001", true},
        SizeCase{"LargeMessage", "250-x\r\n250 SIZE 33554432", 68000000, "SIZE=68000000", true},
        // SIZE without a number (or with a zero) names no limit.
        SizeCase{"NoLimitNamed", "250-x\r\n250 SIZE", 68000000, "SIZE=68000000", false},
        SizeCase{"ZeroLimit", "250-x\r\n250 SIZE 0", 68000000, "SIZE=68000000", false},
        SizeCase{"BeyondFourGigabytes", "250-x\r\n250 SIZE 4294967296", 4294967297,
                 "SIZE=4294967297", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct AddressCase {
    const char* name;
    std::string address;
    bool smtpUtf8Offered;
    AddressForm form;
    // Empty for the forms that cannot be sent, but also for the empty sender, which is valid. The
    // text alone therefore does not tell success from failure; the form does.
    std::string text;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

class EnvelopeAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(EnvelopeAddressTest, AnAddressGoesOutInTheFormTheServerCanTake) {
    const AddressCase& c = GetParam();
    const EnvelopeAddress encoded = EncodeEnvelopeAddress(c.address, c.smtpUtf8Offered);
    EXPECT_EQ(encoded.form, c.form);
    EXPECT_EQ(encoded.text, c.text);
}

// 张三@例子.中国 and 用户@example.com in UTF-8.
const std::string chineseLocal = "\xe5\xbc\xa0\xe4\xb8\x89";
// Two labels around the dot. Each is converted by itself in the A-label row, which expects
// xn--fsqu00a and xn--fiqs8s.
const std::string chineseDomain = "\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd";
const std::string userLocal = "\xe7\x94\xa8\xe6\x88\xb7";

// With SMTPUTF8 offered, valid UTF-8 goes out unchanged. Without it a domain can still be turned
// into A-labels, but a local part has no such form, so it ends in NeedsSmtpUtf8. The rows with
// broken bytes set the offer to true, which shows that the offer does not let them through.
INSTANTIATE_TEST_SUITE_P(
    Addresses, EnvelopeAddressTest,
    testing::Values(
        AddressCase{"AsciiWithout", "a@example.com", false, AddressForm::Ascii, "a@example.com"},
        AddressCase{"AsciiWith", "a@example.com", true, AddressForm::Ascii, "a@example.com"},
        AddressCase{"EmptySender", "", false, AddressForm::Ascii, ""},
        AddressCase{"AllUtf8WithSmtpUtf8", chineseLocal + "@" + chineseDomain, true,
                    AddressForm::Utf8, chineseLocal + "@" + chineseDomain},
        AddressCase{"LocalPartWithSmtpUtf8", userLocal + "@example.com", true, AddressForm::Utf8,
                    userLocal + "@example.com"},
        AddressCase{"DomainAloneBecomesALabels", "zhang@" + chineseDomain, false,
                    AddressForm::ALabel, "zhang@xn--fsqu00a.xn--fiqs8s"},
        AddressCase{"LocalPartWithoutSmtpUtf8", userLocal + "@example.com", false,
                    AddressForm::NeedsSmtpUtf8, ""},
        AddressCase{"BothWithoutSmtpUtf8", chineseLocal + "@" + chineseDomain, false,
                    AddressForm::NeedsSmtpUtf8, ""},
        AddressCase{"NoAtSign", userLocal, false, AddressForm::NeedsSmtpUtf8, ""},
        // GB2312 bytes for 中 are no UTF-8: never sent as if they were.
        AddressCase{"Gb2312Bytes", "\xd6\xd0@example.com", true, AddressForm::Malformed, ""},
        AddressCase{"OverlongForm", "\xc0\xaf@example.com", true, AddressForm::Malformed, ""},
        AddressCase{"Surrogate", "\xed\xa0\x80@example.com", true, AddressForm::Malformed, ""},
        AddressCase{"CutSequence", "a@example.\xe4\xb8", true, AddressForm::Malformed, ""},
        AddressCase{"BeyondUnicode", "\xf4\x90\x80\x80@example.com", true, AddressForm::Malformed,
                    ""},
        // A domain IDNA refuses (a label of a disallowed code point, U+2028).
        AddressCase{"DomainIdnaRefuses", "a@b\xe2\x80\xa8.example", false, AddressForm::Malformed,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    DeliveryFacts facts;
    DeliveryStatus status;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class DeliveryStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(DeliveryStatusTest, TheOutcomeTellsWhetherToSendAgain) {
    EXPECT_EQ(ClassifyDelivery(GetParam().facts), GetParam().status);
}

// A reply code of 0 stands for a failure without any reply, as in ConnectionFailed and
// SilenceAfterEndOfData. The two flags default to a failure that came from outside, before the end
// of data was written.
DeliveryFacts Failure(int replyCode, bool endOfDataWritten = false, bool refusedLocally = false) {
    DeliveryFacts facts;
    facts.failed = true;
    facts.replyCode = replyCode;
    facts.endOfDataWritten = endOfDataWritten;
    facts.refusedLocally = refusedLocally;
    return facts;
}

// Leaves `failed` at its default: a delivery that refused some recipients still counts as done,
// and the count alone separates Sent from Partial.
DeliveryFacts Success(std::size_t refusedRecipients) {
    DeliveryFacts facts;
    facts.refusedRecipients = refusedRecipients;
    return facts;
}

// A 5xx reply is Refused and a 4xx Temporary, on either side of the end of data. Any other code
// depends on endOfDataWritten: before it nothing can have been taken, so sending again is
// harmless; after it a second try could deliver the message twice, hence Unknown. The local
// refusal has code 0 too, yet must not become Temporary, since a retry would meet the same
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DeliveryStatusTest,
    testing::Values(
        StatusCase{"AllAccepted", Success(0), DeliveryStatus::Sent},
        StatusCase{"SomeRefused", Success(2), DeliveryStatus::Partial},
        StatusCase{"PermanentRcpt", Failure(550), DeliveryStatus::Refused},
        StatusCase{"PermanentEndOfData", Failure(554, true), DeliveryStatus::Refused},
        StatusCase{"TransientMail", Failure(451), DeliveryStatus::Temporary},
        StatusCase{"TransientEndOfData", Failure(452, true), DeliveryStatus::Temporary},
        StatusCase{"ConnectionFailed", Failure(0), DeliveryStatus::Temporary},
        StatusCase{"SilenceAfterEndOfData", Failure(0, true), DeliveryStatus::Unknown},
        // A 354 or other nonsense to the end of data may hide a taken message.
        StatusCase{"NonsenseAfterEndOfData", Failure(354, true), DeliveryStatus::Unknown},
        StatusCase{"NonsenseBeforeEndOfData", Failure(354), DeliveryStatus::Temporary},
        StatusCase{"OwnRefusalBeforeMail", Failure(0, false, true), DeliveryStatus::Refused}),
    [](const auto& info) { return std::string(info.param.name); });

// Hosts read these words, so changing one breaks them even where the enumeration stays the same.
// Cancelled appears here but in no row above, as none of those facts lead to it.
TEST(DeliveryStatusNameTest, EveryStatusHasTheNameHostsRead) {
    EXPECT_EQ(DeliveryStatusName(DeliveryStatus::Sent), "sent");
    EXPECT_EQ(DeliveryStatusName(DeliveryStatus::Partial), "partial");
    EXPECT_EQ(DeliveryStatusName(DeliveryStatus::Refused), "refused");
    EXPECT_EQ(DeliveryStatusName(DeliveryStatus::Temporary), "temporary");
    EXPECT_EQ(DeliveryStatusName(DeliveryStatus::Unknown), "unknown");
    EXPECT_EQ(DeliveryStatusName(DeliveryStatus::Cancelled), "cancelled");
}

}  // namespace
