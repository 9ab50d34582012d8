#include <gtest/gtest.h>

#include <string>

#include "smtp/reply_text.h"
#include "smtp/smtp_command.h"

namespace {

using namespace std::string_literals;

struct CompletenessCase {
    std::string received;
    bool complete;
};

void PrintTo(const CompletenessCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.received);
}

class ReplyCompletenessTest : public testing::TestWithParam<CompletenessCase> {};

TEST_P(ReplyCompletenessTest, AReplyEndsAtItsFinalLine) {
    EXPECT_EQ(ReplyIsComplete(GetParam().received, "\r\n"), GetParam().complete)
        << GetParam().received;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCompletenessTest,
    testing::Values(CompletenessCase{"220 ready\r\n", true}, CompletenessCase{"250 O", false},
                    CompletenessCase{"250 OK\r", false}, CompletenessCase{"250\r\n", true},
                    CompletenessCase{"\r\n", true}, CompletenessCase{"hello\r\n", true},
                    CompletenessCase{"250-first\r\n", false},
                    CompletenessCase{"250-first\r\n250-second\r\n", false},
                    CompletenessCase{"250-first\r\n250 last\r\n", true},
                    CompletenessCase{"250-first\r\n250 last", false},
                    // Short or malformed lines end the reply: nothing can hold the reader.
                    CompletenessCase{"250-first\r\n25\r\n", true},
                    CompletenessCase{"250-first\r\nx50-more\r\n", true},
                    CompletenessCase{"2a0-first\r\n", true},
                    CompletenessCase{"250-a\0b\r\n250 c\0\r\n"s, true},
                    CompletenessCase{"250-a\r\r\n", false}));

struct CodeCase {
    std::string line;
    bool found;
    std::int32_t code;
};

void PrintTo(const CodeCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.line);
}

class ReplyCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(ReplyCodeTest, TheCodeIsReadFromTheFirstThreeCharacters) {
    std::int32_t code = -12345;
    EXPECT_EQ(ReadReplyCode(GetParam().line, &code), GetParam().found) << GetParam().line;
    EXPECT_EQ(code, GetParam().found ? GetParam().code : -12345) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Lines, ReplyCodeTest,
                         testing::Values(CodeCase{"250 ok", true, 250}, CodeCase{"2500", true, 250},
                                         CodeCase{"250", true, 250}, CodeCase{"25", true, 25},
                                         CodeCase{"", false, 0}, CodeCase{"hello", false, 0},
                                         CodeCase{" 25x", true, 25}, CodeCase{"-12", true, -12},
                                         CodeCase{"+5", true, 5}, CodeCase{"  +", false, 0},
                                         CodeCase{"2x5", true, 2}, CodeCase{"\t\t7", true, 7}));

struct FillCase {
    std::string format;
    std::vector<std::string> texts;
    bool filled;
    std::string command;
};

void PrintTo(const FillCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.format);
}

class FillCommandTest : public testing::TestWithParam<FillCase> {};

TEST_P(FillCommandTest, TextsFillTheFormatUnlessOneHoldsALineBreak) {
    std::vector<std::string_view> views(GetParam().texts.begin(), GetParam().texts.end());
    std::string command = "left over";
    bool filled = false;
    switch (views.size()) {
        case 0:
            filled = FillCommand(GetParam().format, {}, command);
            break;
        case 1:
            filled = FillCommand(GetParam().format, {views[0]}, command);
            break;
        default:
            filled = FillCommand(GetParam().format, {views[0], views[1]}, command);
            break;
    }
    EXPECT_EQ(filled, GetParam().filled);
    EXPECT_EQ(command, GetParam().command);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FillCommandTest,
    testing::Values(FillCase{"QUIT\r\n", {}, true, "QUIT\r\n"},
                    FillCase{"HELO %s\r\n", {"host"}, true, "HELO host\r\n"},
                    FillCase{"RCPT TO:<%s>\r\n", {"a@b.cn"}, true, "RCPT TO:<a@b.cn>\r\n"},
                    FillCase{"%s\r\n", {""}, true, "\r\n"},
                    FillCase{"%s and %s\r\n", {"one", "%s"}, true, "one and %s\r\n"},
                    FillCase{"HELO %s\r\n", {"bad\r\nMAIL FROM:<x>"}, false, ""},
                    FillCase{"RCPT TO:<%s>\r\n", {"a@b.cn\n"}, false, ""},
                    FillCase{"%s\r\n", {"\rpassword"}, false, ""},
                    FillCase{"%s %s\r\n", {"fine", "not\nfine"}, false, ""}));

TEST(CommandTextTest, ANullTextReadsAsEmpty) {
    EXPECT_EQ(CommandText(nullptr), "");
    EXPECT_EQ(CommandText("user"), "user");
}

}  // namespace
