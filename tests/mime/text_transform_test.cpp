#include "mime/text_transform.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

namespace {

std::string Repeat(char c, std::size_t count) {
    return std::string(count, c);
}

struct ReplaceCase {
    const char* label;
    std::string source, search, replacement, expected;
};

std::ostream& operator<<(std::ostream& out, const ReplaceCase& c) {
    return out << c.label;
}

class ReplaceAllCases : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllCases, ReplacesEveryOccurrenceOnce) {
    const auto& c = GetParam();
    EXPECT_EQ(ReplaceAll(c.source, c.search, c.replacement), c.expected);
}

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

struct DotsCase {
    const char* label;
    std::string text, expected;
};

std::ostream& operator<<(std::ostream& out, const DotsCase& c) {
    return out << c.label;
}

class DoubleLeadingDotsCases : public testing::TestWithParam<DotsCase> {};

TEST_P(DoubleLeadingDotsCases, DoublesDotsThatBeginALine) {
    std::string text = GetParam().text;
    DoubleLeadingDots(text);
    EXPECT_EQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleLeadingDotsCases,
    testing::Values(DotsCase{"Empty", "", ""}, DotsCase{"NoDots", "ab\r\ncd", "ab\r\ncd"},
                    DotsCase{"FirstCharacter", ".a", "..a"},
                    DotsCase{"AfterLineFeed", "a\r\n.b", "a\r\n..b"},
                    DotsCase{"LoneDotLine", "a\r\n.\r\nb", "a\r\n..\r\nb"},
                    DotsCase{"TwoDotsBecomeThree", "..\r\n..", "...\r\n..."},
                    DotsCase{"DotInsideLineUnchanged", "a.b\r\nc.", "a.b\r\nc."},
                    DotsCase{"AfterCarriageReturnAloneUnchanged", "a\r.b", "a\r.b"},
                    DotsCase{"EveryLine", ".\n.\n.", "..\n..\n.."}),
    [](const testing::TestParamInfo<DotsCase>& info) { return std::string(info.param.label); });

struct QuotedPrintableCase {
    const char* label;
    std::string text, expected;
};

std::ostream& operator<<(std::ostream& out, const QuotedPrintableCase& c) {
    return out << c.label;
}

class QuotedPrintableCases : public testing::TestWithParam<QuotedPrintableCase> {};

TEST_P(QuotedPrintableCases, EncodesAndCutsAsTheRulesSay) {
    EXPECT_EQ(EncodeQuotedPrintable(GetParam().text), GetParam().expected);
}

const std::string letters76 = Repeat('a', 76);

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
                    QuotedPrintableCase{"PrintablesPass", "~<>!?_ 09AZaz\t", "~<>!?_ 09AZaz\t"},
                    QuotedPrintableCase{"TrailingBlanksPass", "a \t\r\nb ", "a \t\r\nb "},
                    QuotedPrintableCase{"LineEndsPassInPlace", "a\r\nb\rc\nd", "a\r\nb\rc\nd"}),
    [](const testing::TestParamInfo<QuotedPrintableCase>& info) {
        return std::string(info.param.label);
    });

std::string Groups20() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "abcd ";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cutting, QuotedPrintableCases,
    testing::Values(
        QuotedPrintableCase{"LongWordCutAfter77", Repeat('a', 100),
                            Repeat('a', 77) + "=\r\n" + Repeat('a', 23)},
        QuotedPrintableCase{"CutAfterLastBlank", Groups20(),
                            Groups20().substr(0, 75) + "=\r\n" + Groups20().substr(75)},
        QuotedPrintableCase{"CutAfterTab", Repeat('a', 70) + "\t" + Repeat('b', 20),
                            Repeat('a', 70) + "\t=\r\n" + Repeat('b', 20)},
        QuotedPrintableCase{"EscapeAtForcedCutMovesWhole", letters76 + "=" + Repeat('b', 30),
                            letters76 + "=\r\n=3D" + Repeat('b', 30)},
        QuotedPrintableCase{"CutAfterWholeEscape", Repeat('a', 70) + "\xE9" + Repeat('b', 20),
                            Repeat('a', 70) + "=E9=\r\n" + Repeat('b', 20)},
        QuotedPrintableCase{"EscapeEndingAtLastAllowedPosition",
                            Repeat('a', 75) + "\xE9" + Repeat('b', 5),
                            Repeat('a', 75) + "=E9=\r\n" + Repeat('b', 5)},
        QuotedPrintableCase{"DotAfterSoftBreakDoubled", letters76 + " .x", letters76 + " =\r\n..x"},
        QuotedPrintableCase{"DotAfterForcedCutDoubled", Repeat('a', 77) + ".bc",
                            Repeat('a', 77) + "=\r\n..bc"},
        QuotedPrintableCase{"Line77BeforeCrLfUnbroken", Repeat('a', 77) + "\r\nb",
                            Repeat('a', 77) + "\r\nb"},
        QuotedPrintableCase{"Line77BeforeLoneCrUnbroken", Repeat('a', 77) + "\rb",
                            Repeat('a', 77) + "\rb"},
        QuotedPrintableCase{"LastLine78Unbroken", "x\r\n" + Repeat('a', 78),
                            "x\r\n" + Repeat('a', 78)},
        QuotedPrintableCase{"Line78BeforeCrLfBroken", Repeat('a', 78) + "\r\n",
                            Repeat('a', 77) + "=\r\na\r\n"},
        QuotedPrintableCase{"Line79Broken", Repeat('a', 79), Repeat('a', 77) + "=\r\naa"},
        QuotedPrintableCase{"SecondLineCutsAgain", Repeat('a', 160),
                            Repeat('a', 77) + "=\r\n" + Repeat('a', 77) + "=\r\n" + Repeat('a', 6)},
        QuotedPrintableCase{"EscapesOnlyNeverSplit", Repeat('\xE9', 30),
                            [] {
                                std::string line;
                                for (int i = 0; i < 26; ++i) line += "=E9";
                                std::string rest;
                                for (int i = 0; i < 4; ++i) rest += "=E9";
                                return line + "=\r\n" + rest;
                            }()}),
    [](const testing::TestParamInfo<QuotedPrintableCase>& info) {
        return std::string(info.param.label);
    });

// The two stages exactly as the rules state them, one position at a time.
std::string ReferenceQuotedPrintable(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 9 || b == 10 || b == 13 || b == 32 || (b >= 33 && b <= 60) ||
            (b >= 62 && b <= 126)) {
            escaped += c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            escaped += {'=', hex[b >> 4], hex[b & 15]};
        }
    }
    std::string result;
    std::size_t s = 0;
    for (std::size_t j = 0; j < escaped.size(); ++j) {
        if (escaped[j] == '\r' || escaped[j] == '\n' || j == escaped.size() - 1) {
            result += escaped.substr(s, j - s + 1);
            s = j + 1;
        } else if (j - s >= 77) {
            std::size_t cut = 0;
            for (std::size_t k = j; k >= s + 1 && cut == 0; --k) {
                if (escaped[k] == ' ' || escaped[k] == '\t' || (k >= 2 && escaped[k - 2] == '=')) {
                    cut = k;
                }
            }
            if (cut == 0) cut = escaped[s + 76] == '=' ? s + 75 : s + 76;
            result += escaped.substr(s, cut - s + 1) + "=\r\n";
            s = cut + 1;
            if (escaped[cut + 1] == '.') result += '.';
            j = cut;
        }
    }
    return result;
}

TEST(EncodeQuotedPrintable, AgreesWithTheRulesOnRandomTexts) {
    // Alphabets that make long lines, many blanks, many escapes or many dots
    // (also dots after blanks in long lines); texts long enough to span
    // several internal rounds.
    const std::string alphabets[] = {"ab",
                                     "ab \t",
                                     "a=\xE9",
                                     "a.\r\n",
                                     "x \xB0.=\n\t\r",
                                     std::string("\0\x7F\xFF_?", 5),
                                     std::string(30, 'a') + " ."};
    std::mt19937 random(12345);
    for (const auto& alphabet : alphabets) {
        for (int round = 0; round < 20; ++round) {
            std::string text(random() % 20000, ' ');
            for (auto& c : text) c = alphabet[random() % alphabet.size()];
            ASSERT_EQ(EncodeQuotedPrintable(text), ReferenceQuotedPrintable(text))
                << "alphabet " << testing::PrintToString(alphabet) << ", length " << text.size();
        }
    }
}

// The text is escaped in rounds of 4096 bytes. A cut on the last character
// of a round must still see the dot that the next round begins with, or a
// line "." ends the message text and what follows is read as commands.
TEST(EncodeQuotedPrintable, DotAfterASoftBreakAtTheEndOfARoundIsDoubled) {
    std::string text = "bb\r\n";
    for (int i = 0; i < 669; ++i) text += "bbbb\r\n";
    ASSERT_EQ(text.size(), 4018u);
    text += std::string(77, 'a') + " .\r\nQUIT\r\n";
    const std::string encoded = EncodeQuotedPrintable(text);
    EXPECT_EQ(encoded.find("\r\n.\r\n"), std::string::npos);
    EXPECT_NE(encoded.find(std::string(77, 'a') + " =\r\n..\r\nQUIT"), std::string::npos);
}

TEST(EncodeQuotedPrintable, SoftBreakIsNeverTheLastThing) {
    for (std::size_t size = 70; size < 240; ++size) {
        const std::string encoded = EncodeQuotedPrintable(Repeat('a', size));
        ASSERT_FALSE(encoded.ends_with("=\r\n")) << size;
    }
}

}  // namespace
