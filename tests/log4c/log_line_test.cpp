// The library's logging helper: outside texts cannot add lines or control
// characters to the log; the format's own bytes and 8-bit texts stay.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/log_line.h"
#include "tests/support/log_capture.h"

namespace {

struct EscapeCase {
    const char* name;
    std::string value;
    std::string logged;
};

// Test names show the case's name, not its bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class LoggedValueTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(LoggedValueTest, ControlCharactersOfAValueAreEscaped) {
    testsupport::LogCapture log;
    platform::LogLine("Smtp", "reply:%s|%d", GetParam().value.c_str(), 7);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"reply:" + GetParam().logged + "|7"});
    EXPECT_EQ(platform::EscapedLogText(GetParam().value), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LoggedValueTest,
    ::testing::Values(
        EscapeCase{"Plain", "250 ok", "250 ok"},
        EscapeCase{"LineEnds", "550 no\r\nforged", "550 no\\r\\nforged"},
        EscapeCase{"Escape", "\x1b[32mgreen", "\\x1b[32mgreen"},
        EscapeCase{"BellAndDelete", "a\x07z\x7f", "a\\x07z\\x7f"},
        EscapeCase{"Tab", "a\tb", "a\tb"},
        EscapeCase{"FirstAndLastControl", std::string("\x01") + "x\x1f", "\\x01x\\x1f"},
        EscapeCase{"Gb2312", "\xb4\xed\xce\xf3", "\xb4\xed\xce\xf3"},
        EscapeCase{"Utf8", "\xe9\x94\x99\xe8\xaf\xaf", "\xe9\x94\x99\xe8\xaf\xaf"},
        // C1 controls: CSI (U+009B) drives a terminal as ESC [ does.
        EscapeCase{"Utf8C1", "a\xc2\x9b" "31m\xc2\x80", "a\\xc2\\x9b" "31m\\xc2\\x80"},
        EscapeCase{"LoneC1Bytes", "a\x9b" "31m\x80\x9f", "a\\x9b" "31m\\x80\\x9f"},
        EscapeCase{"Utf8ContinuationsStay", "\xe2\x82\xac \xc2\xa0 \xf0\x9f\x98\x80",
                   "\xe2\x82\xac \xc2\xa0 \xf0\x9f\x98\x80"},
        EscapeCase{"CutUtf8LeavesALoneC1", "\xe2\x9b", "\xe2\\x9b"},
        EscapeCase{"OverlongC1", "\xe0\x82\x9b", "\xe0\\x82\\x9b"},
        EscapeCase{"Gb2312BesideC1", "\xb4\xed\x9b\xce\xf3", "\xb4\xed\\x9b\xce\xf3"},
        EscapeCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// The format is the library's own text: its line break stays, as does a
// composed text whose values were escaped when it was made.
TEST(LogFormatTest, TheFormatsOwnLineBreakStays) {
    testsupport::LogCapture log;
    platform::LogLine("EmailProcess", "failed!\nResponse:%s", "550 no\r\n");
    const std::string composed = "failed!\nResponse:" + platform::EscapedLogText("550 no\r\n");
    platform::LogLine("EmailProcess", "error:%s", platform::ComposedLogText{composed.c_str()});
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"failed!\nResponse:550 no\\r\\n",
                                                        "error:failed!\nResponse:550 no\\r\\n"}));
}

// A long text is cut with the line, after its escaping.
TEST(LogFormatTest, ALongTextIsEscapedAsFarAsTheLineGoes) {
    testsupport::LogCapture log;
    const std::string value = std::string(600, 'a') + "\r\n" + std::string(2000000, 'b');
    platform::LogLine("Smtp", "reply:%s|%d", value.c_str(), 7);
    const std::string escaped = "reply:" + std::string(600, 'a') + "\\r\\n" +
                                std::string(2000000, 'b') + "|7";
    EXPECT_EQ(log.Messages(), std::vector<std::string>{escaped.substr(0, 1023)});
}

TEST(LogFormatTest, NullTextIsLoggedAsTheFormatterShowsIt) {
    testsupport::LogCapture log;
    const char* nothing = nullptr;
    platform::LogLine("Smtp", "value:%s", nothing);
    ASSERT_EQ(log.Messages().size(), 1u);
}

}  // namespace
