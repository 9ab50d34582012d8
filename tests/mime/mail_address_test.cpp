/*
 * Checks how a typed address list becomes names and addresses, and how an address is written back
 * for display and in a header. The list tests run one text per case through ParseAddressList and
 * look at two results: the entries and the last error, which outlives the call and is therefore
 * set to a marker before each parse. A readable list leaves the marker alone; one malformed entry
 * empties the whole list and sets ERROR_INVALID_DATA. The header tests call WithAsciiDomain
 * directly, then look for its result in a composed message.
 */
#include "mime/mail_address.h"
#include "mime/mail_message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;  // name, address

// Flattens the list to plain pairs, which compare and print as a whole, so one failure shows a
// wrong order, a missing entry or an extra one.
Pairs NamesAndAddresses(const CMailAddressArray& addresses) {
    Pairs pairs;
    for (const auto& address : addresses) {
        pairs.emplace_back(address.friendlyName, address.emailAddress);
    }
    return pairs;
}

// Neither zero nor ERROR_INVALID_DATA, so both clearing and setting the last error would be
// noticed.
constexpr std::uint32_t untouched = 4242;

// The label becomes part of the test's name, so it must be unique in its suite and hold only
// letters, digits or underscores.
struct ListCase {
    const char* label;
    std::string text;
    Pairs expected;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) {
    return out << c.label;
}

class AddressListParsing : public testing::TestWithParam<ListCase> {};

// The error is read after the parse with no other library call between. A list with no entries,
// such as ",;,,;", counts as a success too, so an empty result alone does not mean failure.
TEST_P(AddressListParsing, GivesTheAddressesInOrderAndLeavesTheLastErrorAlone) {
    platform::SetLastError(untouched);
    EXPECT_EQ(NamesAndAddresses(ParseAddressList(GetParam().text)), GetParam().expected);
    EXPECT_EQ(platform::GetLastError(), untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressListParsing,
    testing::Values(
        ListCase{"BareAddress", "a@b.cn", {{"", "a@b.cn"}}},
        ListCase{"NameAndAddress", "Zhang San <zs@b.cn>", {{"Zhang San", "zs@b.cn"}}},
        ListCase{"BracketsWithoutName", "<a@b.cn>", {{"", "a@b.cn"}}},
        ListCase{"CommaSemicolonAndTrailingComma",
                 "a@b.cn,B <b@b.cn>;  c@b.cn,",
                 {{"", "a@b.cn"}, {"B", "b@b.cn"}, {"", "c@b.cn"}}},
        ListCase{"OnlySeparators", ",;,,;", {}}, ListCase{"EmptyText", "", {}},
        ListCase{"BlankText", " \t\r\n\v\f", {}},
        ListCase{"NameWithEmptyBracketsIsDropped", "Nobody <>,a@b.cn", {{"", "a@b.cn"}}},
        ListCase{"BlankEntryIsDropped", "a@b.cn,   ,b@b.cn", {{"", "a@b.cn"}, {"", "b@b.cn"}}},
        ListCase{"BlanksInsideBracketsAreTrimmed", " Name\t< a@b.cn\t> ", {{"Name", "a@b.cn"}}},
        ListCase{"TrimsAllSixWhiteSpaces", "\v\f\r\n\t x@y \t\n\r\f\v", {{"", "x@y"}}},
        ListCase{"GreaterThanWithoutLessThanBelongsToAddress", "a@b.cn>", {{"", "a@b.cn>"}}},
        ListCase{
            "TextAfterClosingBracketIsLost", "Name <a@b.cn> tail <x@y> >", {{"Name", "a@b.cn"}}},
        ListCase{"QuotedCommaStaysInTheName", "\"Zhang, San\" <zs@b.cn>", {{"Zhang, San", "zs@b.cn"}}}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

// There is no expected list, because each of these texts must give an empty one.
struct MalformedCase {
    const char* label;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const MalformedCase& c) {
    return out << c.label;
}

class MalformedAddressList : public testing::TestWithParam<MalformedCase> {};

// The marker set first proves that the error comes from this very call.
TEST_P(MalformedAddressList, DiscardsTheWholeListWithInvalidData) {
    platform::SetLastError(untouched);
    EXPECT_TRUE(ParseAddressList(GetParam().text).empty());
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_DATA);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAddressList,
    testing::Values(MalformedCase{"ClosingBeforeOpeningInSecondEntry", "a@b.cn, x> <y@z"},
                    MalformedCase{"ClosingBeforeOpening", "> Name <a@b.cn"},
                    MalformedCase{"OpeningWithoutClosing", "Name <a@b.cn"},
                    MalformedCase{"MalformedEntryStopsTheScan", "a@b.cn;<b@c;d@e.cn"}),
    [](const testing::TestParamInfo<MalformedCase>& info) {
        return std::string(info.param.label);
    });

// A single argument is the address, not the name; with two, the name comes first.
TEST(MailAddress, ConstructorsFillTheFieldsInOrder) {
    const CMailAddress empty;
    EXPECT_EQ(empty.friendlyName, "");
    EXPECT_EQ(empty.emailAddress, "");
    const CMailAddress bare("a@b.cn");
    EXPECT_EQ(bare.friendlyName, "");
    EXPECT_EQ(bare.emailAddress, "a@b.cn");
    const CMailAddress named("Name", "a@b.cn");
    EXPECT_EQ(named.friendlyName, "Name");
    EXPECT_EQ(named.emailAddress, "a@b.cn");
}

// The name decides the form: without one the bare address is shown, with one the brackets appear
// even around an empty address. Quotes in the name are passed on as they are.
TEST(MailAddress, FormatDisplay) {
    EXPECT_EQ(CMailAddress("a@b.cn").FormatDisplay(), "a@b.cn");
    EXPECT_EQ(CMailAddress("Zhang San", "zs@b.cn").FormatDisplay(), "Zhang San <zs@b.cn>");
    EXPECT_EQ(CMailAddress("Name", "").FormatDisplay(), "Name <>");
    EXPECT_EQ(CMailAddress("\"Q, R\"", "q@r").FormatDisplay(), "\"Q, R\" <q@r>");
}

}  // namespace

namespace {

// zhang@例子.中国 and 用户@example.com in UTF-8.
const std::string idnAddress = "zhang@\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd";
const std::string utf8LocalPart = "\xe7\x94\xa8\xe6\x88\xb7@example.com";

// Only the part after the @ is converted, label by label, and the local part is kept.
TEST(HeaderAddress, ANonAsciiDomainIsShownAsItsALabels) {
    EXPECT_EQ(WithAsciiDomain(idnAddress), "zhang@xn--fsqu00a.xn--fiqs8s");
    // Nothing else has an ASCII form: it is shown as given.
    EXPECT_EQ(WithAsciiDomain(utf8LocalPart), utf8LocalPart);
    EXPECT_EQ(WithAsciiDomain("a@example.com"), "a@example.com");
    // D6 D0 is not valid UTF-8, since D0 cannot continue a sequence, so the domain comes back byte
    // for byte.
    EXPECT_EQ(WithAsciiDomain("a@\xd6\xd0.example"), "a@\xd6\xd0.example");
    EXPECT_EQ(WithAsciiDomain("no-domain"), "no-domain");
}

// The second search covers the whole header, so the raw UTF-8 address may not appear in another
// line either.
TEST(HeaderAddress, TheToLineCarriesTheALabels) {
    CMailMessage message;
    message.from = CMailAddress("sender@example.com");
    message.AppendRecipient(CMailAddress("Zhang", idnAddress), Recipient_To);
    const std::string header = message.ComposeHeader();
    EXPECT_NE(header.find("<zhang@xn--fsqu00a.xn--fiqs8s>"), std::string::npos) << header;
    EXPECT_EQ(header.find(idnAddress), std::string::npos) << header;
}

}  // namespace
