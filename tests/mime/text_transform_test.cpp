/*
 * Checks ReplaceAll and EncodeQuotedPrintable against tables of inputs with their exact results,
 * and the encoder also against a second implementation on pseudo-random text. Each table row
 * becomes a test of its own, named after its label, so labels within one instantiation have to be
 * unique and made of letters, digits or underscores. The quoted-printable rows share one fixture
 * but come in two groups, one for which bytes are escaped and one for where long lines are cut.
 * The random comparison then covers mixtures of both that the tables do not list.
 */
#include "mime/text_transform.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Repeat(char c, std::size_t count) {
    return std::string(count, c);
}

struct ReplaceCase {
    const char* label;
    std::string source, search, replacement, expected;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct instead of the label.
std::ostream& operator<<(std::ostream& out, const ReplaceCase& c) {
    return out << c.label;
}

class ReplaceAllCases : public testing::TestWithParam<ReplaceCase> {};

// "Once" means that the scan goes on behind the text it has just inserted. Replacing "a" by "aa"
// in "ab" has to give "aab"; a scan that looked at its own output again would keep finding "a".
TEST_P(ReplaceAllCases, ReplacesEveryOccurrenceOnce) {
    const auto& c = GetParam();
    EXPECT_EQ(ReplaceAll(c.source, c.search, c.replacement), c.expected);
}

// Matches are taken from the left and do not overlap: in "aaa" the search "aa" matches at index 0,
// the scan resumes at index 2, and the single "a" left there is copied, which gives "ba".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllCases,
    testing::Values(ReplaceCase{"NoOccurrence", "abc", "x", "y", "abc"},
                    ReplaceCase{"EmptySource", "", "x", "y", ""},
                    ReplaceCase{"EveryOccurrence", "a-b-c", "-", "+", "a+b+c"},
                    ReplaceCase{"AtBothEnds", "-a-", "-", "", "a"},
                    ReplaceCase{"NoOverlaps", "aaaa", "aa", "b", "bb"},
                    ReplaceCase{"OddOverlapLeavesRest", "aaa", "aa", "b", "ba"},
                    ReplaceCase{"InsertedTextNotSearchedAgain", "\n\n", "\n", "\r\n", "\r\n\r\n"},
                    ReplaceCase{"ReplacementContainsSearch", "ab", "a", "aa", "aab"},
                    ReplaceCase{"LongerSearch", "x\r\ny\r\n", "\r\n", "\n", "x\ny\n"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.label); });

struct QuotedPrintableCase {
    const char* label;
    std::string text, expected;
};

std::ostream& operator<<(std::ostream& out, const QuotedPrintableCase& c) {
    return out << c.label;
}

class QuotedPrintableCases : public testing::TestWithParam<QuotedPrintableCase> {};

// The comparison is exact, so it fixes the place of each soft break and the upper case of the hex
// digits, not just that the text would decode correctly.
TEST_P(QuotedPrintableCases, EncodesAndCutsAsTheRulesSay) {
    EXPECT_EQ(EncodeQuotedPrintable(GetParam().text), GetParam().expected);
}

// The longest line expected to stay whole. A line that ends in a soft break holds 75 characters at
// most, because its "=" takes the 76th column.
const std::string letters76 = Repeat('a', 76);

// A blank is escaped only where it ends a line or the text. In "a \t\r\nb " the first space stays
// because a tab follows it, the tab before the CR LF becomes =09 and the last space =20. The
// control bytes are given with an explicit length of 7, since the leading NUL would otherwise end
// the literal at once.
INSTANTIATE_TEST_SUITE_P(
    Escaping, QuotedPrintableCases,
    testing::Values(QuotedPrintableCase{"Empty", "", ""},
                    QuotedPrintableCase{"EqualsSign", "a=b", "a=3Db"},
                    QuotedPrintableCase{"HighByte", "\xE9", "=E9"},
                    QuotedPrintableCase{"Delete", "\x7F", "=7F"},
                    QuotedPrintableCase{"ControlBytes",
                                        std::string("\0\x01\x08\x0B\x0C\x0E\x1F", 7),
                                        "=00=01=08=0B=0C=0E=1F"},
                    QuotedPrintableCase{"HighestByte", "\xFF\x80", "=FF=80"},
                    QuotedPrintableCase{"PrintablesPass", "~<>!?_ 09\tAZaz", "~<>!?_ 09\tAZaz"},
                    QuotedPrintableCase{"TrailingBlanksEscaped", "a \t\r\nb ", "a =09\r\nb=20"},
                    QuotedPrintableCase{"LineEndsPassInPlace", "a\r\nb\rc\nd", "a\r\nb\rc\nd"}),
    [](const testing::TestParamInfo<QuotedPrintableCase>& info) {
        return std::string(info.param.label);
    });

// Gives 100 characters with a blank at each index 4, 9, 14 and so on. Index 74 is therefore a
// blank that falls just before the soft break, where it needs no escape because "=" follows it;
// index 99 is the blank that ends the text and becomes =20.
std::string Groups20() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "abcd ";
    return text;
}

// An escape is not divided between lines. After 74 letters one usable column is left, so "=3D"
// moves to the next line and the first ends early with its "=" in column 75. After 72 letters
// "=E9" ends exactly at 75 and stays. A line of 76 is left whole if a CR, a CR LF or the end of
// the text follows, while 77 letters are cut into 75 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cutting, QuotedPrintableCases,
    testing::Values(
        QuotedPrintableCase{"LongWordBrokenAfter75", Repeat('a', 100),
                            Repeat('a', 75) + "=\r\n" + Repeat('a', 25)},
        QuotedPrintableCase{"BrokenAfter75WithTheLastBlankEscaped", Groups20(),
                            Groups20().substr(0, 75) + "=\r\n" + Groups20().substr(75, 24) +
                                "=20"},
        QuotedPrintableCase{"TabInsideTheLineStays", Repeat('a', 70) + "\t" + Repeat('b', 20),
                            Repeat('a', 70) + "\t" + Repeat('b', 4) + "=\r\n" + Repeat('b', 16)},
        QuotedPrintableCase{"EscapeMovesWhole", Repeat('a', 74) + "=" + Repeat('b', 30),
                            Repeat('a', 74) + "=\r\n=3D" + Repeat('b', 30)},
        QuotedPrintableCase{"EscapeEndingAt75", Repeat('a', 72) + "\xE9" + Repeat('b', 5),
                            Repeat('a', 72) + "=E9=\r\n" + Repeat('b', 5)},
        QuotedPrintableCase{"DotAfterSoftBreakLeftToTheDataWriter", Repeat('a', 75) + ".x",
                            Repeat('a', 75) + "=\r\n.x"},
        QuotedPrintableCase{"Line76BeforeCrLfUnbroken", letters76 + "\r\nb", letters76 + "\r\nb"},
        QuotedPrintableCase{"Line76BeforeLoneCrUnbroken", letters76 + "\rb", letters76 + "\rb"},
        QuotedPrintableCase{"LastLine76Unbroken", "x\r\n" + letters76, "x\r\n" + letters76},
        QuotedPrintableCase{"Line77BeforeCrLfBroken", Repeat('a', 77) + "\r\n",
                            Repeat('a', 75) + "=\r\naa\r\n"},
        QuotedPrintableCase{"SecondLineBreaksAgain", Repeat('a', 160),
                            Repeat('a', 75) + "=\r\n" + Repeat('a', 75) + "=\r\n" + Repeat('a', 10)},
        QuotedPrintableCase{"EscapesOnlyNeverSplit", Repeat('\xE9', 30),
                            [] {
                                // Thirty bytes become 90 characters. Twenty-five escapes fill the
                                // 75 usable columns exactly, and the other five go on the next
                                // line.
                                std::string line;
                                for (int i = 0; i < 25; ++i) line += "=E9";
                                std::string rest;
                                for (int i = 0; i < 5; ++i) rest += "=E9";
                                return line + "=\r\n" + rest;
                            }()}),
    [](const testing::TestParamInfo<QuotedPrintableCase>& info) {
        return std::string(info.param.label);
    });

// The rules stated once more, a hard line at a time: the line's escaped
// characters (a blank at its end escaped too) packed greedily into lines of
// 76 with room for the "=" of a soft break.
std::string ReferenceQuotedPrintable(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    std::size_t start = 0;
    // The loop is left through the break below. Text that is empty or ends in a CR or LF gets one
    // last pass with start equal to the size, which finds an empty line and adds nothing.
    while (start <= text.size()) {
        // CR and LF are each taken as a line end of their own. A CR LF pair is thus two ends with
        // an empty line between them, and copying one byte per pass puts the pair back unchanged.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> forms;
        for (std::size_t i = start; i < end; ++i) {
            // Where char is signed, 0xE9 would be negative and the shift below would index outside
            // the hex digits.
            const auto b = static_cast<unsigned char>(text[i]);
            const bool last = i + 1 == end;
            if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last)) {
                forms.push_back(std::string(1, text[i]));
            } else {
                forms.push_back({'=', hex[b >> 4], hex[b & 15]});
            }
        }
        std::size_t column = 0;
        for (std::size_t k = 0; k < forms.size(); ++k) {
            // The last form of a hard line needs no room for "=", so it may use column 76. With 76
            // letters the last one finds column 75 and fits; with 77 the 76th is not the last,
            // exceeds 75 and opens a new line.
            const std::size_t room = k + 1 == forms.size() ? 76 : 75;
            if (column + forms[k].size() > room) {
                result += "=\r\n";
                column = 0;
            }
            result += forms[k];
            column += forms[k].size();
        }
        // Has to come before text[end] is copied: here end is the size of the text and no line end
        // stands there.
        if (end == text.size()) break;
        result += text[end];
        start = end + 1;
    }
    return result;
}

TEST(EncodeQuotedPrintable, AgreesWithTheRulesOnRandomTexts) {
    // Alphabets that make long lines, many blanks, many escapes or many dots
    // (also dots after blanks in long lines).
    const std::string alphabets[] = {"ab",
                                     "ab \t",
                                     "a=\xE9",
                                     "a.\r\n",
                                     "x \xB0.=\n\t\r",
                                     std::string("\0\x7F\xFF_?", 5),
                                     std::string(30, 'a') + " ."};
    // The fixed seed and the plain modulo, in place of a library distribution, give the same texts
    // with each standard library, so a failure can be repeated.
    std::mt19937 random(12345);
    for (const auto& alphabet : alphabets) {
        for (int round = 0; round < 20; ++round) {
            std::string text(random() % 20000, ' ');
            // Repeated characters in an alphabet act as weights. The last one yields 30 letters
            // for one blank and one dot on average, and as it has no CR or LF each of its texts is
            // a single hard line.
            for (auto& c : text) c = alphabet[random() % alphabet.size()];
            ASSERT_EQ(EncodeQuotedPrintable(text), ReferenceQuotedPrintable(text))
                << "alphabet " << testing::PrintToString(alphabet) << ", length " << text.size();
        }
    }
}

// The sizes cross the edges where a greedy cut could leave an empty last line. 151 letters have to
// give 75 and 76 with one soft break, 152 give 75, 75 and 2.
TEST(EncodeQuotedPrintable, SoftBreakIsNeverTheLastThing) {
    for (std::size_t size = 70; size < 240; ++size) {
        const std::string encoded = EncodeQuotedPrintable(Repeat('a', size));
        ASSERT_FALSE(encoded.ends_with("=\r\n")) << size;
    }
}

}  // namespace
