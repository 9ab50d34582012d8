/*
 * Checks what is read out of an SMTP server's reply text: the queue id of an accepted message, the
 * enhanced status code of a reply line, and the EHLO keyword that announces such codes. The first
 * two run from tables, where each row gives a text and the exact result, and an empty result means
 * that nothing may be reported. The functions get plain strings without a final line end, so no
 * server or session is needed. Rows share no state and can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include <string>

#include "smtp/reply_details.h"
#include "smtp/server_capabilities.h"

namespace {

struct QueueIdCase {
    const char* name;
    std::string finalReply;
    std::string queueId;
};

// gtest finds this by argument type and prints the row's name on a failure instead of the raw
// bytes of the struct.
void PrintTo(const QueueIdCase& c, std::ostream* out) {
    *out << c.name;
}

class QueueIdTest : public testing::TestWithParam<QueueIdCase> {};

TEST_P(QueueIdTest, TheFinalReplyNamesTheQueueIdInTheServersOwnForm) {
    EXPECT_EQ(QueueIdOf(GetParam().finalReply), GetParam().queueId);
}

// An id is taken whole or not at all: 128 characters pass, 129 give an empty result and not a
// shortened id. The angle brackets of a message id belong to it, while a full stop closing the
// sentence does not. Row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Servers, QueueIdTest,
    testing::Values(
        QueueIdCase{"PostfixLong", "250 2.0.0 Ok: queued as 4Xy7Gq1Zz3z9qd", "4Xy7Gq1Zz3z9qd"},
        QueueIdCase{"PostfixShort", "250 2.0.0 Ok: queued as 6F1E21C0A3", "6F1E21C0A3"},
        QueueIdCase{"GenericWithoutEnhancedCode", "250 Ok: queued as 12345", "12345"},
        QueueIdCase{"QueuedAsInAnyCase", "250 Message QUEUED AS abc-42", "abc-42"},
        QueueIdCase{"EximId", "250 OK id=1rXyZa-000Abc-Qp", "1rXyZa-000Abc-Qp"},
        QueueIdCase{"ExchangeMessageId",
                    "250 2.6.0 <a1b2c3d4@mail.example.com> [InternalId=1234, "
                    "Hostname=MX1.example.com] Queued mail for delivery",
                    "<a1b2c3d4@mail.example.com>"},
        QueueIdCase{"SendmailWord", "250 2.0.0 x0ABCDEF012345 Message accepted for delivery",
                    "x0ABCDEF012345"},
        QueueIdCase{"SendmailWithoutEnhancedCode",
                    "250 x0ABCDEF012345 Message accepted for delivery", "x0ABCDEF012345"},
        // Nothing in front of the phrase but the enhanced code.
        QueueIdCase{"AcceptedWithoutId", "250 2.0.0 Message accepted for delivery", ""},
        QueueIdCase{"BareOk", "250 OK", ""}, QueueIdCase{"BareCode", "250", ""},
        QueueIdCase{"SentenceFullStopLeftOff", "250 Ok: queued as ABC123.", "ABC123"},
        QueueIdCase{"LastLineOfAMultiLineReply",
                    "250-Thanks for the message\r\n250 Ok: queued as Q77", "Q77"},
        // "id=" inside another word is not Exim's marker.
        QueueIdCase{"IdInsideAWord", "250 OK msgid=42", ""},
        QueueIdCase{"InternalIdWithoutBrackets", "250 OK [InternalId=99] done", ""},
        QueueIdCase{"EmptyBrackets", "250 OK <> done", ""},
        QueueIdCase{"UnclosedBracket", "250 OK <abc done", ""},
        // Bytes a host could not show or log safely: no id.
        QueueIdCase{"NonAsciiId", "250 Ok: queued as \xe4\xb8\xad", ""},
        QueueIdCase{"OverlongId", "250 Ok: queued as " + std::string(129, 'A'), ""},
        QueueIdCase{"LongestId", "250 Ok: queued as " + std::string(128, 'A'),
                    std::string(128, 'A')}),
    [](const auto& info) { return std::string(info.param.name); });

struct EnhancedCodeCase {
    const char* name;
    // A single line, with either a space or a hyphen behind the reply code.
    const char* replyLine;
    const char* code;
};

void PrintTo(const EnhancedCodeCase& c, std::ostream* out) {
    *out << c.name;
}

class EnhancedCodeTest : public testing::TestWithParam<EnhancedCodeCase> {};

TEST_P(EnhancedCodeTest, TheCodeBehindTheReplyCodeIsReadWhenWellFormed) {
    EXPECT_EQ(EnhancedStatusCode(GetParam().replyLine), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EnhancedCodeTest,
    testing::Values(EnhancedCodeCase{"UnknownUser", "550 5.1.1 <x@y>: Recipient address rejected",
                                     "5.1.1"},
                    EnhancedCodeCase{"TryLater", "451 4.3.0 Temporary lookup failure", "4.3.0"},
                    EnhancedCodeCase{"Success", "250 2.0.0 Ok: queued as X", "2.0.0"},
                    EnhancedCodeCase{"ContinuationLine", "550-5.7.1 Rejected by policy", "5.7.1"},
                    EnhancedCodeCase{"CodeAlone", "552 5.3.4", "5.3.4"},
                    EnhancedCodeCase{"ThreeDigitParts", "550 5.123.456 text", "5.123.456"},
                    EnhancedCodeCase{"NoEnhancedCode", "550 Mailbox unavailable", ""},
                    // RFC 2034: the classes of the two codes agree.
                    EnhancedCodeCase{"ClassDisagrees", "550 4.1.1 text", ""},
                    EnhancedCodeCase{"ClassOutsideTwoFourFive", "354 3.0.0 go ahead", ""},
                    EnhancedCodeCase{"FourDigitSubject", "550 5.1234.1 text", ""},
                    EnhancedCodeCase{"MissingDetail", "550 5.1. text", ""},
                    EnhancedCodeCase{"TwoPartsOnly", "550 5.1 text", ""},
                    EnhancedCodeCase{"LettersBehind", "550 5.1.1x text", ""},
                    EnhancedCodeCase{"ShortLine", "550", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnhancedCodeOfferTest, EhloListingEnhancedStatusCodesSetsItsFlag) {
    // The keyword is on the last line here, which has a space and not a hyphen behind its code.
    EXPECT_TRUE(ParseCapabilities("250-x\r\n250-PIPELINING\r\n250 ENHANCEDSTATUSCODES")
                    .enhancedStatusCodes);
    EXPECT_TRUE(ParseCapabilities("250-x\r\n250 enhancedstatuscodes").enhancedStatusCodes);
    // The first line of an EHLO reply carries the server's name and greeting, so a keyword
    // standing there is no offer.
    EXPECT_FALSE(ParseCapabilities("250-ENHANCEDSTATUSCODES\r\n250 SIZE").enhancedStatusCodes);
}

}  // namespace
