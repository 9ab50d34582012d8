#include "mime/mail_message.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>

#include "mime/text_transform.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace {

// The Date value changes with the clock and the Message-ID with every call;
// the rest of the header is compared byte for byte.
std::string HeaderWithoutDate(const CMailMessage& message) {
    // Both patterns include the line ends around their line, so the text put in their place has to
    // restore them.
    static const std::regex date("\r\nDate: [^\r\n]*\r\n");
    static const std::regex id("\r\nMessage-ID: <[0-9a-f]{32}@[^>]+>\r\n");
    const std::string dated = std::regex_replace(message.ComposeHeader(), date, "\r\nDate: *\r\n");
    // Runs as a second pass because the two lines are neighbours: the CRLF that ends the Date line
    // also starts the Message-ID match.
    return std::regex_replace(dated, id, "\r\nMessage-ID: *\r\n");
}

const std::string chineseName = "\xD5\xC5\xC8\xFD";  // GB2312 for "Zhang San"
// In an encoded word each 8-bit byte is written as '=' and two hex digits, so the 4 bytes take 12
// characters.
const std::string chineseNameWord = "=?gb2312?q?=D5=C5=C8=FD?=";

// ---- Recipients ----------------------------------------------------------------

TEST(MailMessageRecipients, AppendRecipientSelectsTheListByKind) {
    CMailMessage message;
    CMailAddress address("Name", "a@b.cn");
    // The result is the index within the chosen list, so each kind counts from 0 on its own.
    EXPECT_EQ(message.AppendRecipient(address, Recipient_Cc), 0);
    EXPECT_EQ(message.AppendRecipient(address, Recipient_Cc), 1);
    EXPECT_EQ(message.AppendRecipient(address, Recipient_Cc), 2);
    EXPECT_EQ(message.AppendRecipient(address, Recipient_To), 0);
    EXPECT_EQ(message.AppendRecipient(address, Recipient_Bcc), 0);
    // A kind outside the three lists gives -1 and stores nothing, as the counts below confirm.
    EXPECT_EQ(message.AppendRecipient(address, 3), -1);
    EXPECT_EQ(message.AppendRecipient(address, -1), -1);
    EXPECT_EQ(message.ccRecipients.size(), 3u);
    EXPECT_EQ(message.toRecipients.size(), 1u);
    EXPECT_EQ(message.bccRecipients.size(), 1u);
    // The message keeps its own copy, so reusing the same address object for several calls does no
    // harm to entries already added.
    address.emailAddress = "changed";
    EXPECT_EQ(message.ccRecipients[0]->emailAddress, "a@b.cn");
    EXPECT_NE(message.ccRecipients[0].get(), message.ccRecipients[1].get());
}

TEST(MailMessageRecipients, AddRecipientListAppendsEveryParsedAddress) {
    CMailMessage message;
    EXPECT_EQ(message.AddRecipientList("a@b.cn; B <b@b.cn>", Recipient_To), 1);
    ASSERT_EQ(message.toRecipients.size(), 2u);
    EXPECT_EQ(message.toRecipients[1]->friendlyName, "B");
    EXPECT_EQ(message.toRecipients[1]->emailAddress, "b@b.cn");
}

TEST(MailMessageRecipients, MalformedListAddsNothingAndKeepsTheParserCause) {
    CMailMessage message;
    platform::SetLastError(0);
    // The return value is 1 here just as for a good list, so a caller can notice the failure only
    // through the last error or the unchanged list.
    EXPECT_EQ(message.AddRecipientList("a@b.cn, x> <y", Recipient_To), 1);
    EXPECT_TRUE(message.toRecipients.empty());
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_DATA);
}

TEST(MailMessageRecipients, UnknownKindAddsNothing) {
    CMailMessage message;
    // Unlike AppendRecipient, which answers -1, the list call does not pass an unknown kind on to
    // its caller.
    EXPECT_EQ(message.AddRecipientList("a@b.cn", 7), 1);
    EXPECT_TRUE(message.toRecipients.empty());
    EXPECT_TRUE(message.ccRecipients.empty());
    EXPECT_TRUE(message.bccRecipients.empty());
}

// ---- Body shapes ---------------------------------------------------------------

class MailMessageBody : public testing::Test {
  protected:
    // A charset other than the default lets the tests see whether new child parts take over the
    // one set on the message.
    MailMessageBody() { message.SetCharset("gb2312"); }
    CMailMessage message;
};

TEST_F(MailMessageBody, NewMessageDefaults) {
    const CMailMessage fresh;
    EXPECT_EQ(fresh.xMailer, "Marvolin v2.17");
    EXPECT_EQ(fresh.mimeEnabled, 0);
    EXPECT_EQ(fresh.rootPart.contentType, "text/plain");
    EXPECT_EQ(fresh.rootPart.GetCharset(), "iso-8859-1");
    EXPECT_TRUE(fresh.rootPart.enclosingBoundary.empty());
    EXPECT_TRUE(fresh.rootPart.children.empty());
    EXPECT_EQ(fresh.GetRootText(), "");
}

TEST_F(MailMessageBody, PlainBodyTwiceKeepsTheSecondText) {
    message.SetPlainBody("first");
    message.SetPlainBody("second\nline");
    // The text is prepared on the way in, so reading it back gives CRLF line ends and not the LF
    // that was passed.
    EXPECT_EQ(message.GetRootText(), "second\r\nline");
    EXPECT_EQ(message.rootPart.contentType, "text/plain");
    EXPECT_TRUE(message.rootPart.children.empty());
}

TEST_F(MailMessageBody, PlainBodyInMimeModeMakesTheMixedShape) {
    message.EnableMime(1);
    // In MIME mode the text goes into a child part, and the root keeps only the notice meant for
    // readers that do not understand multipart mail.
    message.SetPlainBody("first");
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    const CMailBodyPart& plain = *message.rootPart.children[0];
    EXPECT_EQ(plain.contentType, "text/plain");
    EXPECT_EQ(plain.GetCharset(), "gb2312");
    EXPECT_EQ(plain.GetText(), "first");
    EXPECT_EQ(message.rootPart.contentType, "multipart/mixed");
    EXPECT_EQ(message.GetRootText(), multipartNotice);

    // The existing plain child is reused: its text is replaced, no second one is added, and the
    // root notice stays.
    message.SetPlainBody("second");
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    EXPECT_EQ(message.rootPart.children[0]->GetText(), "second");
    EXPECT_EQ(message.GetRootText(), multipartNotice);
}

TEST_F(MailMessageBody, HtmlBodyMakesTheRelatedShape) {
    // An HTML body turns the root into a multipart container by itself, without MIME mode being
    // switched on.
    message.SetHtmlBody("<p>one</p>", "http://127.0.0.1/one/");
    EXPECT_EQ(message.mimeEnabled, 0);
    EXPECT_EQ(message.rootPart.contentType, "multipart/related");
    EXPECT_EQ(message.GetRootText(), multipartNotice);
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    const CMailBodyPart& html = *message.rootPart.children[0];
    EXPECT_EQ(html.contentType, "text/html");
    EXPECT_EQ(html.contentBase, "http://127.0.0.1/one/");
    EXPECT_EQ(html.GetCharset(), "gb2312");

    // The second call finds the HTML child and replaces only its text. The child object stays the
    // same, which is why the reference taken above can still be read, and its base remains the one
    // from the first call.
    message.SetHtmlBody("<p>two</p>", "http://127.0.0.1/two/");
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    EXPECT_EQ(html.GetText(), "<p>two</p>");
    EXPECT_EQ(html.contentType, "text/html");
    EXPECT_EQ(html.contentBase, "http://127.0.0.1/one/");
}

TEST_F(MailMessageBody, HtmlBodyAfterPlainChildComesLast) {
    message.EnableMime(1);
    message.SetPlainBody("plain");
    // Adding HTML keeps the plain child in front and changes the root from multipart/mixed to
    // multipart/related.
    message.SetHtmlBody("<b>html</b>", "");
    ASSERT_EQ(message.rootPart.children.size(), 2u);
    EXPECT_EQ(message.rootPart.children[0]->contentType, "text/plain");
    EXPECT_EQ(message.rootPart.children[1]->contentType, "text/html");
    EXPECT_EQ(message.rootPart.contentType, "multipart/related");
}

TEST_F(MailMessageBody, EnableMimeMovesTheRootTextIntoAPlainChild) {
    message.SetPlainBody("hello");
    // Switching on with text already in the root moves that text into a plain child before the
    // notice takes its place, so the order of the two calls does not matter to the result.
    message.EnableMime(1);
    EXPECT_EQ(message.mimeEnabled, 1);
    EXPECT_EQ(message.rootPart.contentType, "multipart/mixed");
    EXPECT_EQ(message.GetRootText(), multipartNotice);
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    EXPECT_EQ(message.rootPart.children[0]->GetText(), "hello");
    EXPECT_EQ(message.rootPart.children[0]->contentType, "text/plain");
    EXPECT_EQ(message.rootPart.children[0]->GetCharset(), "gb2312");
}

TEST_F(MailMessageBody, EnableMimeOverEmptyTextGivesAnEmptyContainer) {
    message.EnableMime(1);
    EXPECT_EQ(message.rootPart.contentType, "multipart/mixed");
    EXPECT_EQ(message.GetRootText(), multipartNotice);
    // With no text to move, no empty child is made, so the container is left without parts until a
    // body is set.
    EXPECT_TRUE(message.rootPart.children.empty());
}

TEST_F(MailMessageBody, EnableMimeOffDropsTheChildrenAndKeepsTheContainer) {
    message.EnableMime(1);
    message.SetPlainBody("plain");
    message.SetHtmlBody("<b>html</b>", "");
    // Switching off removes the parts together with their texts; the plain body is not moved back
    // into the root. The root's type and notice remain, and ComposeHeader has to cope with a
    // multipart type that has no parts.
    message.EnableMime(0);
    EXPECT_EQ(message.mimeEnabled, 0);
    EXPECT_TRUE(message.rootPart.children.empty());
    EXPECT_EQ(message.rootPart.contentType, "multipart/related");
    EXPECT_EQ(message.GetRootText(), multipartNotice);
}

TEST_F(MailMessageBody, EnableMimeWithTheHeldValueChangesNothing) {
    message.EnableMime(1);
    message.SetPlainBody("plain");
    // Comparing the address shows that the child was left alone and not rebuilt with equal
    // content.
    const CMailBodyPart* child = message.rootPart.children[0].get();
    message.EnableMime(1);
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    EXPECT_EQ(message.rootPart.children[0].get(), child);
    message.EnableMime(0);
    message.SetPlainBody("off");
    // Without the check for an equal value, this call would go through switching off again; the
    // root text must survive it.
    message.EnableMime(0);
    EXPECT_EQ(message.GetRootText(), "off");
}

TEST_F(MailMessageBody, EnableMimeWithAnotherNonZeroValueSwitchesOnAgain) {
    message.EnableMime(1);
    message.SetPlainBody("plain");
    // The switch compares with the held value and not only with zero, so 2 after 1 counts as a
    // change and switching on runs again. The root text, by now the notice, is moved into the
    // plain child and replaces "plain" there.
    message.EnableMime(2);
    EXPECT_EQ(message.mimeEnabled, 2);
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    EXPECT_EQ(message.rootPart.children[0]->GetText(), multipartNotice);
}

// The model holds the text as the reader sees it, dots and all.
TEST_F(MailMessageBody, EnableMimeMovesTheTextAsItWas) {
    message.SetPlainBody(".x\n..y\nz");
    message.EnableMime(1);
    ASSERT_EQ(message.rootPart.children.size(), 1u);
    EXPECT_EQ(message.rootPart.children[0]->GetText(), ".x\r\n..y\r\nz");
}

TEST_F(MailMessageBody, PlainBodyIsTheRootTextQuotedPrintable) {
    message.SetPlainBody("price=3D4\nends with=\n.dot\n\xD6\xD0");
    EXPECT_EQ(message.EncodePlainBody(), "price=3D3D4\r\nends with=3D\r\n.dot\r\n=D6=D0");
    EXPECT_EQ(message.EncodePlainBody(), EncodeQuotedPrintable(message.GetRootText()));
}

// ---- Header words --------------------------------------------------------------

struct WordCase {
    const char* label;
    std::string value, expected;  // the Subject line, unfolded
};

std::ostream& operator<<(std::ostream& out, const WordCase& c) {
    return out << c.label;
}

class HeaderWords : public testing::TestWithParam<WordCase> {};

TEST_P(HeaderWords, QEncodeSubjectsWithEightBitBytes) {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.subject = GetParam().value;
    const std::string header = message.ComposeHeader();
    // Skips the CRLF in front of the name. The line reaches up to the Date line, so folded
    // continuation lines are included.
    const auto start = header.find("\r\nSubject:") + 2;
    const std::string line = header.substr(start, header.find("\r\nDate:") - start);
    // Unfolding removes only the line ends; the space that starts a continuation line stays and
    // separates the encoded words.
    EXPECT_EQ(ReplaceAll(line, "\r\n", ""), "Subject: " + GetParam().expected);
}

// Only a byte with the high bit set triggers encoding, so "a b=c" and "what?" pass through as they
// are. Once a value is encoded, a space becomes '_', and '=', '?', '_' and control bytes are
// written in hex so that they cannot be taken for the word's own syntax.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderWords,
    testing::Values(WordCase{"SpaceEqualsAndHighByte", "a b=c\xE9", "=?gb2312?q?a_b=3Dc=E9?="},
                    WordCase{"AsciiUnchanged", "a b=c", "a b=c"},
                    WordCase{"QuestionMarkAloneUnchanged", "what?", "what?"},
                    WordCase{"Empty", "", ""},
                    WordCase{"QuestionAndUnderscoreEscaped", "a_b?\x80",
                             "=?gb2312?q?a=5Fb=3F=80?="},
                    WordCase{"ControlBytesEscaped", "\t\x01\xFF", "=?gb2312?q?=09=01=FF?="},
                    WordCase{"LongValueSplitsIntoWordsOfWholePairs", std::string(40, '\xB0'),
                             [] {
                                 // 69 characters fit after "Subject:", 75 on the next
                                 // lines; each word holds whole pairs.
                                 std::string first = "=?gb2312?q?", second = first,
                                             third = first;
                                 // The prefix and the closing "?=" take 13 characters, so 18 bytes
                                 // make 13 + 54 = 67. A 19th would make 70, over the 69 that fit,
                                 // and would split a two-byte character.
                                 for (int i = 0; i < 18; ++i) first += "=B0";
                                 // 13 + 60 = 73 fits in 75, while a 21st byte would make 76. After
                                 // 18 and 20 bytes, 2 of the 40 are left for the third word.
                                 for (int i = 0; i < 20; ++i) second += "=B0";
                                 third += "=B0=B0";
                                 return first + "?= " + second + "?= " + third + "?=";
                             }()}),
    [](const testing::TestParamInfo<WordCase>& info) { return std::string(info.param.label); });

TEST(HeaderWord, NamesTheRootCharset) {
    CMailMessage message;
    message.subject = "\xE9";
    // No charset was set, so the encoded word carries the default of a new root part.
    EXPECT_NE(message.ComposeHeader().find("\r\nSubject: =?iso-8859-1?q?=E9?=\r\n"),
              std::string::npos);
}

// ---- Header --------------------------------------------------------------------

class MailMessageHeader : public testing::Test {
  protected:
    MailMessageHeader() { message.SetCharset("gb2312"); }
    CMailMessage message;
};

// From, To and Subject are written even when empty, while Cc and Reply-To are left out.
TEST_F(MailMessageHeader, NewMessage) {
    EXPECT_EQ(HeaderWithoutDate(CMailMessage()),
              "From: \r\nTo: \r\nSubject: \r\nDate: *\r\nMessage-ID: *\r\n"
              "X-Mailer: Marvolin v2.17\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=iso-8859-1\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
}

TEST_F(MailMessageHeader, DateLineCarriesTheZone) {
    const std::regex dateLine(
        "\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n");
    EXPECT_TRUE(std::regex_search(message.ComposeHeader(), dateLine));
}

TEST_F(MailMessageHeader, AllLinesInOrder) {
    message.from = CMailAddress("Sender", "s@b.cn");
    message.subject = "Hi";
    message.AddRecipientList("a@b.cn,Zhang San <zs@b.cn>", Recipient_To);
    message.AddRecipientList("c@b.cn", Recipient_Cc);
    // Bcc recipients are stored in the message but must not show in the header; the exact
    // comparison below would catch a line for them.
    message.AddRecipientList("hidden@b.cn", Recipient_Bcc);
    message.replyTo = CMailAddress(chineseName, "r@b.cn");
    message.AddExtraHeader("X-One: 1");
    message.AddExtraHeader("X-Two: 2");
    message.SetPlainBody("plain ascii");
    // The MIME lines come before Reply-To, and the extra lines follow in the order they were
    // added.
    EXPECT_EQ(HeaderWithoutDate(message),
              "From: Sender <s@b.cn>\r\nTo: a@b.cn,Zhang San <zs@b.cn>\r\nCc: c@b.cn\r\n"
              "Subject: Hi\r\nDate: *\r\nMessage-ID: *\r\nX-Mailer: Marvolin v2.17\r\n"
              "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=gb2312\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "Reply-To: " +
                  chineseNameWord + " <r@b.cn>\r\nX-One: 1\r\nX-Two: 2\r\n\r\n");
}

TEST_F(MailMessageHeader, NoCcLineForAnEmptyCcText) {
    // The list has one entry, but its text is empty, so the line depends on the composed text and
    // not on the number of recipients.
    message.AppendRecipient(CMailAddress(), Recipient_Cc);
    EXPECT_EQ(message.ComposeHeader().find("Cc:"), std::string::npos);
}

TEST_F(MailMessageHeader, NoReplyToLineWithoutItsAddress) {
    // A name alone is not enough, since a reply needs an address to go to.
    message.replyTo = CMailAddress("Name only", "");
    EXPECT_EQ(message.ComposeHeader().find("Reply-To"), std::string::npos);
}

TEST_F(MailMessageHeader, ShortSubjectIsOneEncodedWord) {
    message.subject = "a b=c\xE9";
    EXPECT_NE(message.ComposeHeader().find("\r\nSubject: =?gb2312?q?a_b=3Dc=E9?=\r\n"),
              std::string::npos);
}

TEST_F(MailMessageHeader, EachFriendlyNameIsEncodedOnItsOwn) {
    message.from = CMailAddress(chineseName, "s@b.cn");
    // The names are encoded one by one and not as one long value, so commas, brackets and
    // addresses stay readable to a mail parser and "Li Si" remains plain. Separators are written
    // as a bare comma whatever the input used.
    message.AddRecipientList(chineseName + " <a@b.cn>,c@d.cn, Li Si <ls@d.cn>", Recipient_To);
    message.AddRecipientList(chineseName + " <cc@b.cn>;" + chineseName + " <dd@b.cn>",
                             Recipient_Cc);
    const std::string header = message.ComposeHeader();
    EXPECT_EQ(header.substr(0, header.find("\r\nSubject:")),
              "From: " + chineseNameWord + " <s@b.cn>\r\nTo: " + chineseNameWord +
                  " <a@b.cn>,c@d.cn,Li Si <ls@d.cn>\r\nCc: " + chineseNameWord + " <cc@b.cn>," +
                  chineseNameWord + " <dd@b.cn>");
}

TEST_F(MailMessageHeader, MimeModeWithChildNamesTheBoundary) {
    message.EnableMime(1);
    message.SetPlainBody("hello");
    // The boundary comes from the root part, which drew it with its first child. A container names
    // neither a charset nor a transfer encoding, because those belong to its parts.
    EXPECT_EQ(HeaderWithoutDate(message),
              "From: \r\nTo: \r\nSubject: \r\nDate: *\r\nMessage-ID: *\r\n"
              "X-Mailer: Marvolin v2.17\r\n"
              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" +
                  message.rootPart.GetBoundary() + "\"\r\n\r\n");
}

TEST_F(MailMessageHeader, EmptyContainerHasNoBoundaryParameter) {
    // The root type is already multipart/mixed, but with no parts there is no boundary to name, so
    // the header describes the notice as plain text.
    message.EnableMime(1);
    EXPECT_NE(message.ComposeHeader().find(
                  "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=gb2312\r\n"
                  "Content-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos);
}

TEST_F(MailMessageHeader, MimeSwitchedOffLeavesTextWithoutParts) {
    message.EnableMime(1);
    message.SetPlainBody("plain");
    message.SetHtmlBody("<b>html</b>", "");
    // The root still says multipart/related after this, yet without children the header must fall
    // back to text/plain and not mention multipart at all.
    message.EnableMime(0);
    EXPECT_NE(message.ComposeHeader().find("\r\nContent-Type: text/plain; charset=gb2312\r\n"),
              std::string::npos);
    EXPECT_EQ(message.ComposeHeader().find("multipart"), std::string::npos);
}

TEST_F(MailMessageHeader, ExtraLinesEndTheHeader) {
    message.replyTo = CMailAddress("r@b.cn");
    message.AddExtraHeader("X-First: 1");
    message.AddExtraHeader("X-Second: 2");
    // The blank line that ends the header comes right after the last extra line, so nothing may be
    // composed behind the extra headers.
    EXPECT_TRUE(message.ComposeHeader().ends_with(
        "\r\nReply-To: r@b.cn\r\nX-First: 1\r\nX-Second: 2\r\n\r\n"));
}

TEST_F(MailMessageHeader, RegressionMultipartBodyWithMimeOffGetsItsMimeLines) {
    message.SetHtmlBody("<b>html</b>", "");
    // The parts decide here, although MIME mode is off. The parameter is folded onto its own line:
    // with a 36-character boundary the unfolded line would take 80 characters, while the one for
    // multipart/mixed takes 78 and is left whole.
    EXPECT_NE(message.ComposeHeader().find("\r\nMIME-Version: 1.0\r\nContent-Type: "
                                           "multipart/related;\r\n boundary=\"" +
                                           message.rootPart.GetBoundary() + "\"\r\n"),
              std::string::npos);
    EXPECT_EQ(message.mimeEnabled, 0);
}

TEST_F(MailMessageHeader, RegressionEightBitPlainBodyNamesItsCharset) {
    message.SetPlainBody("\xD6\xD0\xCE\xC4");
    // The body is plain text with MIME mode off, but its bytes can only be read with the charset,
    // so the MIME lines are needed all the same.
    EXPECT_NE(message.ComposeHeader().find("\r\nX-Mailer: Marvolin v2.17\r\n"
                                           "MIME-Version: 1.0\r\n"
                                           "Content-Type: text/plain; charset=gb2312\r\n"
                                           "Content-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos);
}

TEST_F(MailMessageHeader, NoCharsetNamesNone) {
    message.SetPlainBody("\xD6\xD0");
    message.SetCharset("");
    // The pattern has the line end directly after text/plain, so a charset parameter, even one
    // without a value, would not match.
    EXPECT_NE(message.ComposeHeader().find("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"),
              std::string::npos);
}

TEST_F(MailMessageHeader, RegressionLineBreaksInValuesCannotAddHeaderLines) {
    // The name is put in quotes as well, because it contains ':' and '@', which an unquoted
    // display name may not hold.
    message.from = CMailAddress("Evil\r\nBcc: x@y", "s@b.cn\nX-A: 1");
    // Two breaks in a row give two spaces, so the text meant to start a body ends up inside the
    // address brackets.
    message.AppendRecipient(CMailAddress("To\rName", "t@b.cn\r\n\r\nbody"), Recipient_To);
    message.AppendRecipient(CMailAddress("c@b.cn\n"), Recipient_Cc);
    message.subject = "line one\r\n.line two\rthree\n\nfour";
    message.xMailer = "mailer\r\n";
    // The break at the end of the name turns into a space, and the usual space before '<' follows,
    // hence the two spaces in the expected line.
    message.replyTo = CMailAddress("Reply\n", "r@b.cn");
    message.AddExtraHeader("X-Extra: a\r\nX-Injected: b");
    EXPECT_EQ(HeaderWithoutDate(message),
              "From: \"Evil Bcc: x@y\" <s@b.cn X-A: 1>\r\n"
              "To: To Name <t@b.cn  body>\r\n"
              "Cc: c@b.cn \r\n"
              "Subject: line one .line two three  four\r\n"
              "Date: *\r\n"
              "Message-ID: *\r\n"
              "X-Mailer: mailer \r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=gb2312\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "Reply-To: Reply  <r@b.cn>\r\n"
              "X-Extra: a X-Injected: b\r\n\r\n");
}

TEST_F(MailMessageHeader, RegressionLineBreakInsideEncodedWordBecomesASpace) {
    message.subject = "\xE9\r\nx";
    message.from = CMailAddress(chineseName + "\n" + chineseName, "s@b.cn");
    const std::string header = message.ComposeHeader();
    // The CRLF first becomes one space, which the encoding then writes as '_', so no raw break and
    // no "=0D=0A" gets into the word.
    EXPECT_NE(header.find("\r\nSubject: =?gb2312?q?=E9_x?=\r\n"), std::string::npos);
    // Both halves of the name share one encoded word, joined by the '_' of the replaced break.
    EXPECT_TRUE(header.starts_with("From: =?gb2312?q?=D5=C5=C8=FD_=D5=C5=C8=FD?= <s@b.cn>\r\n"));
}

TEST_F(MailMessageHeader, RegressionLineBreakInTheCharsetOfAnEncodedWordBecomesASpace) {
    // The charset is copied into each encoded word, so it needs the same treatment as the value
    // itself.
    message.SetCharset("gb2312\r\nBcc: hidden@x");
    message.subject = "\xD6\xD0";
    EXPECT_NE(message.ComposeHeader().find("\r\nSubject: =?gb2312 Bcc: hidden@x?q?=D6=D0?=\r\n"),
              std::string::npos);
}

// The header holds the line as the reader sees it: doubling the dot is the
// data writer's.
TEST_F(MailMessageHeader, ExtraLinesKeepTheirLeadingDot) {
    message.AddExtraHeader(".X-Dot: 1");
    EXPECT_NE(message.ComposeHeader().find("\r\n.X-Dot: 1\r\n"), std::string::npos);
}

}  // namespace
