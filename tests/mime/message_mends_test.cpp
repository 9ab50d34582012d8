// What a strict receiver checks in a composed message: folded header lines,
// encoded words of whole characters, display names quoted or encoded as a
// phrase, file names that cannot add parameters, quoted-printable lines, and
// the MIME lines and Message-ID every message carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "mime/mail_address.h"
#include "mime/mail_body_part.h"
#include "mime/mail_message.h"
#include "mime/text_transform.h"

namespace {

// A count of zero or less gives an empty string. The piece may be several bytes long, which is how
// the tests build runs of two-byte characters.
std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// Splits at CRLF alone, so a bare CR or LF stays inside its line. Empty lines in the middle are
// kept, but a final CRLF adds no empty line: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The field `name` of a header, its folds kept.
std::string Field(const std::string& header, const std::string& name) {
    const auto start = header.find(name + ":");
    // An absent field gives an empty string, so a test that compares or decodes it fails on its
    // own expectation.
    if (start == std::string::npos) return {};
    auto end = header.find("\r\n", start);
    // A CRLF followed by a space or tab is a fold, so the search moves on to the next one. It
    // stops at the CRLF that ends the field, which is left out of the result. If there is none,
    // end stays npos and substr takes the rest of the header.
    while (end != std::string::npos && end + 2 < header.size() &&
           (header[end + 2] == ' ' || header[end + 2] == '\t')) {
        end = header.find("\r\n", end + 2);
    }
    return header.substr(start, end - start);
}

// Removes the CRLF of a fold but keeps the blank after it, since that blank belongs to the value.
// Comparing the result with the source text therefore also shows whether folding added or lost
// white space.
std::string Unfolded(const std::string& field) {
    return ReplaceAll(field, "\r\n", "");
}

// Takes 0-9 and uppercase A-F. A lowercase digit would decode to a wrong value ('a' gives 42), so
// the tests also hold the encoder to uppercase escapes.
int Hex(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// The bytes stay in the named charset; nothing is converted, so they can be compared directly with
// the string a test assigned.
struct Word {
    std::string charset, bytes;
};

// The encoded words of a field body, each decoded (Q encoding).
std::vector<Word> EncodedWords(const std::string& body) {
    // Group 1 is the charset and group 2 the encoded text. A word holding a raw blank, line break
    // or question mark does not match and drops out of the result, which then shows as missing
    // bytes in the caller's comparison.
    static const std::regex word("=\\?([^?]+)\\?q\\?([^? \t\r\n]*)\\?=");
    std::vector<Word> words;
    for (std::sregex_iterator it(body.begin(), body.end(), word), end; it != end; ++it) {
        // The limit covers the whole word, with its charset, delimiters and closing "?=", not just
        // the encoded text.
        EXPECT_LE(it->length(), 75) << it->str();
        std::string bytes;
        const std::string text = (*it)[2];
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '_') {
                bytes += ' ';
            } else if (text[i] == '=') {
                // "=D6" becomes 13 * 16 + 6 = 214, the byte D6. The step of 2 below, with the
                // loop's own increment, passes all three characters.
                bytes += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
                i += 2;
            } else {
                bytes += text[i];
            }
        }
        words.push_back({(*it)[1], bytes});
    }
    return words;
}

// Lines has already removed the CRLF, so the 78 characters are those of the line itself.
void ExpectFoldedLines(const std::string& header) {
    for (const auto& line : Lines(header)) EXPECT_LE(line.size(), 78u) << line;
}

// ---- Folding ------------------------------------------------------------------

TEST(HeaderFolding, GbSubjectOf163CharactersFoldsIntoWordsOfWholePairs) {
    CMailMessage message;
    message.SetCharset("gb2312");
    // 326 bytes, each taking three characters once escaped. A 75-character word has 62 left after
    // "=?gb2312?q?" and "?=", room for ten pairs of six characters, so at least 17 words are
    // needed.
    message.subject = Repeat("\xD6\xD0", 163);
    const std::string header = message.ComposeHeader();
    ExpectFoldedLines(header);
    std::string decoded;
    const auto words = EncodedWords(Field(header, "Subject"));
    EXPECT_GT(words.size(), 1u);
    for (const auto& word : words) {
        EXPECT_EQ(word.charset, "gb2312");
        // An even length is proof enough here because the subject holds nothing but two-byte
        // characters.
        EXPECT_EQ(word.bytes.size() % 2, 0u) << "a word ends inside a pair";
        decoded += word.bytes;
    }
    // The words are joined with nothing between them: white space separating adjacent encoded
    // words is not part of the text, so a space the subject needs has to be inside a word.
    EXPECT_EQ(decoded, message.subject);
}

// Every sequence length once, then many times over.
TEST(HeaderFolding, UtfEightSubjectSplitsOnlyBetweenWholeSequences) {
    CMailMessage message;
    message.SetCharset("utf-8");
    // Eleven bytes per round: two of ASCII, then one sequence each of two, three and four bytes.
    // Repeating it moves the possible split points across all of these lengths.
    message.subject = Repeat("a \xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 30);
    const std::string header = message.ComposeHeader();
    ExpectFoldedLines(header);
    std::string decoded;
    for (const auto& word : EncodedWords(Field(header, "Subject"))) {
        const auto last = static_cast<unsigned char>(word.bytes.back());
        // Finds the last byte outside 80-BF, which is the lead byte of the word's final character.
        // The bytes from there to the end must match the length that lead announces: a word ending
        // in E4 B8 has two where E4 calls for three, and fails.
        const auto lastLead = word.bytes.find_last_not_of(
            std::string("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
                        "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"
                        "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"
                        "\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF"));
        const auto lead = static_cast<unsigned char>(word.bytes[lastLead]);
        const std::size_t wanted = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        EXPECT_EQ(word.bytes.size() - lastLead, wanted) << "a word ends inside a sequence";
        EXPECT_NE(last, 0xF0);
        decoded += word.bytes;
    }
    EXPECT_EQ(decoded, message.subject);
}

TEST(HeaderFolding, TwentyRecipientsFoldBetweenAddresses) {
    CMailMessage message;
    std::string list;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::string(i < 10 ? "0" : "") + std::to_string(i);
        list += "Recipient Number " + n + " <recipient.number." + n + "@example-domain.test>,";
    }
    message.AddRecipientList(list, Recipient_To);
    const std::string header = message.ComposeHeader();
    ExpectFoldedLines(header);
    const std::string to = Field(header, "To");
    for (std::size_t fold = to.find("\r\n"); fold != std::string::npos;
         fold = to.find("\r\n", fold + 1)) {
        EXPECT_EQ(to[fold - 1], ',') << "a fold inside an address";
        EXPECT_EQ(to[fold + 2], ' ');
    }
    const auto parsed = ParseAddressList(Unfolded(to).substr(3));
    ASSERT_EQ(parsed.size(), 20u);
    EXPECT_EQ(parsed[17].friendlyName, "Recipient Number 17");
    EXPECT_EQ(parsed[17].emailAddress, "recipient.number.17@example-domain.test");
}

TEST(HeaderFolding, LongAsciiSubjectFoldsAtItsOwnWhiteSpace) {
    CMailMessage message;
    // The tab, the double space and the single space are there on purpose: a folder that collapsed
    // blanks or swapped a tab for a space would fail the exact comparison below.
    message.subject = Repeat("word\tand  more ", 25) + "end";
    const std::string header = message.ComposeHeader();
    ExpectFoldedLines(header);
    EXPECT_EQ(Unfolded(Field(header, "Subject")), "Subject: " + message.subject);
}

TEST(HeaderFolding, UnbrokenRunBecomesEncodedWordsInsteadOfAnOverlongLine) {
    CMailMessage message;
    message.SetCharset("utf-8");
    // The short "x " offers a place to fold, but the 2000 characters after it offer none.
    message.subject = "x " + std::string(2000, 'a');
    const std::string header = message.ComposeHeader();
    ExpectFoldedLines(header);
    std::string decoded;
    for (const auto& word : EncodedWords(Field(header, "Subject"))) decoded += word.bytes;
    // EncodedWords skips anything outside an encoded word, so this also requires the leading "x "
    // to be encoded along with the long run.
    EXPECT_EQ(decoded, message.subject);
}

// A control byte reaches no header line raw (a terminal showing the header
// would obey it): the text goes out as encoded words that give it back.
TEST(HeaderFolding, RegressionControlBytesInFreeTextBecomeEncodedWords) {
    for (const std::string& text : std::vector<std::string>{
             "hi\x1b]0;owned\x07\x0b\x7f end", std::string("a\0b", 3), "bell\x07", "\x08" "back"}) {
        CMailMessage message;
        message.subject = text;
        message.xMailer = text;
        const std::string header = message.ComposeHeader();
        EXPECT_FALSE(std::any_of(header.begin(), header.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 32 && c != '\r' && c != '\n') || byte == 127;
        })) << testing::PrintToString(header);
        for (const char* name : {"Subject", "X-Mailer"}) {
            std::string decoded;
            for (const auto& word : EncodedWords(Field(header, name))) decoded += word.bytes;
            EXPECT_EQ(decoded, text) << name;
        }
    }
}

// An empty To line is no address list at all; a message for Bcc recipients
// only names the empty group RFC 5322 gives for it.
TEST(HeaderFolding, RegressionABccOnlyMessageNamesUndisclosedRecipients) {
    CMailMessage message;
    message.AddRecipientList("hidden@b.cn", Recipient_Bcc);
    const std::string header = message.ComposeHeader();
    EXPECT_EQ(Field(header, "To"), "To: undisclosed-recipients:;");
    EXPECT_EQ(header.find("hidden@b.cn"), std::string::npos);
    message.AddRecipientList("cc@b.cn", Recipient_Cc);
    EXPECT_EQ(Field(message.ComposeHeader(), "To"), "To: ");
}

// ---- Display names ------------------------------------------------------------

struct NameCase {
    // Becomes the suffix of the test's name, so it must be unique within its suite and made of
    // characters a test name accepts.
    const char* label;
    std::string name, expected;  // the From line
};

// Lets a failure report show the label; without it the framework would print the struct as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const NameCase& c) {
    return out << c.label;
}

class DisplayNames : public testing::TestWithParam<NameCase> {};

TEST_P(DisplayNames, AreWrittenAsAPhraseCanHoldThem) {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.from = CMailAddress(GetParam().name, "a@x.test");
    EXPECT_EQ(Field(message.ComposeHeader(), "From"), GetParam().expected);
}

// Three forms are covered. Plain words go bare; ASCII with special characters is quoted, with a
// backslash before a quote or backslash; a name with a non-ASCII or control byte becomes an
// encoded word without quotes. PhraseSet pins what stays literal inside such a word: letters and !
// * + - / pass, a space turns into an underscore, and the other marks, the underscore included,
// are escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayNames,
    testing::Values(
        NameCase{"Atoms", "Plain Name", "From: Plain Name <a@x.test>"},
        NameCase{"Comma", "Doe, John", "From: \"Doe, John\" <a@x.test>"},
        NameCase{"AtSign", "ann@home", "From: \"ann@home\" <a@x.test>"},
        NameCase{"QuoteEscaped", "O\"Brien Pat", "From: \"O\\\"Brien Pat\" <a@x.test>"},
        NameCase{"BackslashEscaped", "back\\slash", "From: \"back\\\\slash\" <a@x.test>"},
        NameCase{"Parentheses", "Team (sales)", "From: \"Team (sales)\" <a@x.test>"},
        NameCase{"GbWithParentheses", "\xD5\xC5\xC8\xFD(\xBE\xAD\xC0\xED)",
                 "From: =?gb2312?q?=D5=C5=C8=FD=28=BE=AD=C0=ED=29?= <a@x.test>"},
        NameCase{"PhraseSet", "\xE9 a!*+-/.:\"_=?",
                 "From: =?gb2312?q?=E9_a!*+-/=2E=3A=22=5F=3D=3F?= <a@x.test>"},
        NameCase{"ControlByteEncoded", "bell\x07", "From: =?gb2312?q?bell=07?= <a@x.test>"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

struct ListCase {
    const char* label;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;  // name, address
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) {
    return out << c.label;
}

class QuotedAddressLists : public testing::TestWithParam<ListCase> {};

// Names and addresses are compared as one ordered list, so a wrong split shows up as a different
// count as well as different text.
TEST_P(QuotedAddressLists, SplitOnlyOutsideQuotesAndBrackets) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& address : ParseAddressList(GetParam().text)) {
        found.emplace_back(address.friendlyName, address.emailAddress);
    }
    EXPECT_EQ(found, GetParam().expected);
}

// A quote has meaning when it opens a word and is closed later. In O"Brien it sits inside a word,
// so the comma after that address still separates; the unclosed one before Pat stays in the name
// and does not swallow the address. Where quotes do count they are removed, so John "J." Doe reads
// John J. Doe.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedAddressLists,
    testing::Values(
        ListCase{"QuotedComma", "\"Doe, John\" <a@x.test>, b@x.test",
                 {{"Doe, John", "a@x.test"}, {"", "b@x.test"}}},
        ListCase{"QuotedSemicolonAndBracket", "\"x;y <z>\" <a@x.test>;c@x.test",
                 {{"x;y <z>", "a@x.test"}, {"", "c@x.test"}}},
        ListCase{"EscapesResolved", "\"say \\\"hi\\\"\" <a@x.test>", {{"say \"hi\"", "a@x.test"}}},
        ListCase{"CommaInsideBrackets", "Odd <a,b@x.test>", {{"Odd", "a,b@x.test"}}},
        ListCase{"QuoteInsideAWordIsOrdinary", "O\"Brien Pat <a@x.test>, c@x.test",
                 {{"O\"Brien Pat", "a@x.test"}, {"", "c@x.test"}}},
        ListCase{"UnclosedQuoteIsOrdinary", "\"Pat <a@x.test>", {{"\"Pat", "a@x.test"}}},
        ListCase{"PartlyQuotedName", "John \"J.\" Doe <a@x.test>", {{"John J. Doe", "a@x.test"}}}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

// A plain test may share the fixture's name, since the parameterised cases run under the suite
// name Cases/DisplayNames.
TEST(DisplayNames, ReplyToIsWrittenAsTheOtherAddresses) {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.replyTo = CMailAddress("Doe, John", "r@x.test");
    EXPECT_EQ(Field(message.ComposeHeader(), "Reply-To"), "Reply-To: \"Doe, John\" <r@x.test>");
}

// ---- Attachment names ---------------------------------------------------------

std::string PartHeader(const CMailBodyPart& part) {
    // The render call hands back a buffer that is released here with delete[]. The text is copied
    // by its reported length, so no terminator is relied on.
    char* block = nullptr;
    int length = 0;
    EXPECT_TRUE(part.RenderPartHeader(&block, &length));
    std::string text(block, static_cast<std::size_t>(length));
    delete[] block;
    return text;
}

// Returns a copy of the child as the root holds it, not the local part that was added. The file
// name differs from the title so that the expected headers show the title is the one written.
CMailBodyPart AttachmentUnder(CMailBodyPart& root, const std::string& title) {
    CMailBodyPart file;
    file.fileName = "unused.bin";
    file.attachmentTitle = title;
    file.contentType = "application/octet-stream";
    file.charset = "gb2312";
    root.AddChild(file);
    return *root.children.back();
}

TEST(AttachmentNames, ATitleCannotAddParameters) {
    CMailBodyPart root;
    const CMailBodyPart file = AttachmentUnder(root, "invoice.pdf\"; filename=\"invoice.pdf.exe");
    const std::string header = PartHeader(file);
    EXPECT_EQ(Unfolded(Field(header, "Content-Type")),
              "Content-Type: application/octet-stream; "
              "name=\"invoice.pdf\\\"; filename=\\\"invoice.pdf.exe\"");
    EXPECT_EQ(Unfolded(Field(header, "Content-Disposition")),
              "Content-Disposition: attachment; filename=\"invoice.pdf\\\"; "
              "filename=\\\"invoice.pdf.exe\"");
}

// Both forms, each labelled with the part's charset: RFC 2231's for the
// readers that follow it, RFC 2047's words for those that know only them.
TEST(AttachmentNames, NonAsciiTitleGoesInBothFormsWithItsCharset) {
    CMailBodyPart root;
    const CMailBodyPart file = AttachmentUnder(root, "\xB1\xA8\xB8\xE6 1.pdf");
    const std::string header = PartHeader(file);
    EXPECT_EQ(Unfolded(Field(header, "Content-Type")),
              "Content-Type: application/octet-stream; name=\"=?gb2312?q?=B1=A8=B8=E6_1=2Epdf?=\"")
        << header;
    EXPECT_EQ(Unfolded(Field(header, "Content-Disposition")),
              "Content-Disposition: attachment; filename=\"=?gb2312?q?=B1=A8=B8=E6_1=2Epdf?=\"; "
              "filename*=gb2312''%B1%A8%B8%E6%201.pdf");
}

TEST(AttachmentNames, LongTitleGoesInSectionsOfWholeCharacters) {
    CMailBodyPart root;
    // The 40 pairs alone take 240 characters once percent-encoded, far more than one header line
    // can hold, so the value has to be split.
    const std::string title = Repeat("\xB1\xA8", 40) + ".pdf";
    const std::string header = PartHeader(AttachmentUnder(root, title));
    ExpectFoldedLines(header);
    static const std::regex section("filename\\*([0-9]+)\\*=([^;\r\n]*)");
    const std::string disposition = Field(header, "Content-Disposition");
    std::string joined;
    int expectedNumber = 0;
    for (std::sregex_iterator it(disposition.begin(), disposition.end(), section), end; it != end;
         ++it) {
        // Sections must count up from 0 without a gap or repeat. The counter also ends as the
        // number of sections, which is checked after the loop.
        EXPECT_EQ(std::stoi((*it)[1]), expectedNumber++);
        const std::string value = (*it)[2];
        // A pair is written as two percent escapes, so an odd number of percent signs means its
        // halves went to different sections.
        EXPECT_EQ(std::count(value.begin(), value.end(), '%') % 2, 0) << "a section splits a pair";
        joined += value;
    }
    EXPECT_GT(expectedNumber, 1);
    // The charset prefix appears once in the joined text, at the front of the first section; later
    // sections carry the value alone.
    EXPECT_EQ(joined, "gb2312''" + Repeat("%B1%A8", 40) + ".pdf");
}

// ---- Quoted-printable ---------------------------------------------------------

struct QuotedPrintableCase {
    const char* label;
    std::string text, expected;
};

std::ostream& operator<<(std::ostream& out, const QuotedPrintableCase& c) {
    return out << c.label;
}

class QuotedPrintableLines : public testing::TestWithParam<QuotedPrintableCase> {};

TEST_P(QuotedPrintableLines, FollowTheTransferEncodingRules) {
    EXPECT_EQ(EncodeQuotedPrintable(GetParam().text), GetParam().expected);
}

// The 76 characters include the "=" of a soft break. So 77 letters break after 75, while 76 before
// a CRLF need no break. After 74 letters "=E9" would reach 77 and moves down whole. A blank is
// escaped when it is the last before a CR, LF, CRLF or the end of the text; in " b" it starts the
// new line and may stay. Line ends come out as they went in.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintableLines,
    testing::Values(
        QuotedPrintableCase{"TrailingBlanksEscaped", "a \t\r\nb \nc\t\rd ", "a =09\r\nb=20\nc=09\rd=20"},
        QuotedPrintableCase{"InnerBlanksPass", "a \tb", "a \tb"},
        QuotedPrintableCase{"SeventySixFitWhole", std::string(76, 'a') + "\r\n",
                            std::string(76, 'a') + "\r\n"},
        QuotedPrintableCase{"SeventySevenBreakAfter75", std::string(77, 'a'),
                            std::string(75, 'a') + "=\r\naa"},
        QuotedPrintableCase{"EscapeMovesWhole", std::string(74, 'a') + "\xE9z",
                            std::string(74, 'a') + "=\r\n=E9z"},
        QuotedPrintableCase{"BlankBeforeBreakKept", std::string(75, 'a') + " b",
                            std::string(75, 'a') + "=\r\n b"},
        QuotedPrintableCase{"TrailingBlankAfterBreakEscaped", std::string(74, 'a') + "b ",
                            std::string(74, 'a') + "b=\r\n=20"}),
    [](const testing::TestParamInfo<QuotedPrintableCase>& info) {
        return std::string(info.param.label);
    });

TEST(QuotedPrintableLines, NoLineOfALongMixedTextPasses76) {
    // Mixes bare blanks, escaped bytes and a literal "=" at shifting columns, then adds a run
    // without blanks, so breaks fall next to each kind of character.
    const std::string text = Repeat("word \xD6\xD0=x\t", 400) + "\r\n" + Repeat("b", 1000);
    for (const auto& line : Lines(EncodeQuotedPrintable(text))) {
        EXPECT_LE(line.size(), 76u) << line;
        EXPECT_FALSE(line.ends_with(" ") || line.ends_with("\t")) << line;
    }
}

// ---- Lines no receiver refuses -------------------------------------------------

TEST(WireLines, AnUnencodedTextPartWithAnOverlongLineGoesQuotedPrintable) {
    CMailBodyPart root;
    CMailBodyPart html;
    html.AssignText("<p>" + std::string(2000, 'h') + "</p>");
    html.contentType = "text/html";
    // Encoding is switched off for this part, so it is the line of more than 2000 characters that
    // has to bring quoted-printable in.
    html.quotedPrintable = 0;
    root.AddChild(html);
    const CMailBodyPart& part = *root.children[0];
    EXPECT_NE(PartHeader(part).find("Content-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos);
    char* block = nullptr;
    int length = 0;
    // The header checked above and the body rendered here must agree: declaring the encoding is no
    // use unless the long line is really broken up.
    ASSERT_TRUE(part.RenderPartBody(&block, &length));
    const std::string body(block, static_cast<std::size_t>(length));
    delete[] block;
    for (const auto& line : Lines(body)) EXPECT_LE(line.size(), 76u);
}

// ---- Lines every message carries ----------------------------------------------

TEST(MessageLines, AnAsciiPlainMessageIsMimeWithItsCharset) {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.SetPlainBody("ascii only");
    // The search text starts and ends with CRLF, so the three lines must stand whole, next to each
    // other and in this order. EnableMime is not called beforehand.
    EXPECT_NE(message.ComposeHeader().find("\r\nMIME-Version: 1.0\r\n"
                                           "Content-Type: text/plain; charset=gb2312\r\n"
                                           "Content-Transfer-Encoding: quoted-printable\r\n"),
              std::string::npos);
}

TEST(MessageLines, AnEmptyContainerGoesOutAsTextWithItsCharset) {
    CMailMessage message;
    message.SetCharset("gb2312");
    // MIME is on but no body or part is added, so there is nothing for a multipart to hold.
    message.EnableMime(1);
    EXPECT_NE(message.ComposeHeader().find("\r\nContent-Type: text/plain; charset=gb2312\r\n"),
              std::string::npos);
}

// A multipart entity may only be 7bit, 8bit or binary; strict receivers
// refuse a message that declares quoted-printable on one.
TEST(MessageLines, AMultipartDeclaresNoTransferEncoding) {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.EnableMime(1);
    // Setting the body before adding the container makes the text child 0 and the container child
    // 1, the indexes used below.
    message.SetPlainBody("text");
    CMailBodyPart container;
    container.contentType = "multipart/alternative";
    container.AddChild(CMailBodyPart());
    message.rootPart.AddChild(container);
    EXPECT_EQ(message.ComposeHeader().find("Content-Transfer-Encoding"), std::string::npos);
    EXPECT_EQ(PartHeader(*message.rootPart.children[1]).find("Content-Transfer-Encoding"),
              std::string::npos);
    // The counterpart to the two checks above: the text part does declare an encoding, so its
    // absence there is not due to the line never being written.
    EXPECT_NE(PartHeader(*message.rootPart.children[0]).find("Content-Transfer-Encoding"),
              std::string::npos);
}

TEST(MessageLines, EveryMessageNamesAFreshMessageIdInTheSendersDomain) {
    CMailMessage message;
    message.from = CMailAddress("Sender", "s@mail.example.test");
    static const std::regex id("\r\nMessage-ID: <([0-9a-f]{32})@mail\\.example\\.test>\r\n");
    std::smatch first, second;
    // Both headers come from the same unchanged message and are kept in named strings, because the
    // match results point into the text they were found in.
    const std::string one = message.ComposeHeader(), two = message.ComposeHeader();
    ASSERT_TRUE(std::regex_search(one, first, id)) << one;
    ASSERT_TRUE(std::regex_search(two, second, id));
    // Compares the 32 hex digits alone. They must differ between two calls, so the identifier
    // cannot be made once and stored in the message.
    EXPECT_NE(first[1], second[1]);
    // An address without an at sign gives no domain to use, and "localhost" takes its place.
    message.from = CMailAddress("no domain");
    EXPECT_TRUE(std::regex_search(message.ComposeHeader(),
                                  std::regex("\r\nMessage-ID: <[0-9a-f]{32}@localhost>\r\n")));
}

}  // namespace
