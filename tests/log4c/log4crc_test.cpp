// The system's log4c configured by a log4crc where log4c looks for one: its
// appender, layout and threshold decide where the library's lines go; with
// no log4crc the library's own line goes to LOG4C_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>

#include "tests/support/test_environment.h"

namespace {

namespace fs = std::filesystem;

// None writes no log4crc at all; the others stand for the folder in LOG4C_RCPATH, a dotted
// .log4crc in HOME, and the folder the writer starts in.
enum class RcPlace { None, RcPath, Home, WorkingFolder };

struct Case {
    const char* name;
    RcPlace place;
    const char* threshold;
    // False both for a threshold that drops the line and for no log4crc; the check on the
    // library's own file tells the two apart.
    bool toAppender;
};

// Test names show the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A file that was never created reads as an empty text, which the checks for absent lines rely on.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A stream appender writes to the file its name gives, so the path serves as the appender's name,
// and the category has to refer to it by exactly the same text.
std::string Rc(const fs::path& appenderFile, const char* threshold) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<!DOCTYPE log4c SYSTEM \"\">\n"
           "<log4c version=\"1.2.4\">\n"
           "  <config><bufsize>0</bufsize><debug level=\"0\"/><nocleanup>0</nocleanup>"
           "<reread>0</reread></config>\n"
           "  <category name=\"root\" priority=\"" +
           std::string(threshold) + "\" appender=\"" + appenderFile.string() +
           "\"/>\n"
           "  <appender name=\"" +
           appenderFile.string() +
           "\" type=\"stream\" layout=\"basic\"/>\n"
           "</log4c>\n";
}

class Log4crcTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        for (const fs::path& folder : {root, rcPath, home, working}) fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the writer in the working folder with an environment of these
    // folders only; its exit status.
    int RunWriter() const {
        // The cd takes effect in the shell that system() starts, not in the test process; if it
        // fails, the result is non-zero and the writer does not run.
        const std::string command = "cd '" + working.string() + "' && env HOME='" + home.string() +
                                    "' LOG4C_RCPATH='" + rcPath.string() + "' LOG4C_FILE='" +
                                    ownFile.string() + "' '" LOG_LINE_WRITER "' hello";
        return std::system(command.c_str());
    }

    // Members are initialised in the order declared: root needs scratch, and the paths below need
    // root.
    testsupport::ScratchFile scratch{"log4crc"};
    const fs::path root = scratch.Path();
    const fs::path rcPath = root / "rcpath";
    const fs::path home = root / "home";
    const fs::path working = root / "working";
    const fs::path appenderFile = root / "chosen-by-the-rc.log";
    const fs::path ownFile = root / "log4c-file.log";
};

TEST_P(Log4crcTest, LinesGoWhereTheConfigurationSays) {
    const Case& c = GetParam();
    const std::string rc = Rc(appenderFile, c.threshold);
    const fs::path rcFile = c.place == RcPlace::RcPath        ? rcPath / "log4crc"
                            : c.place == RcPlace::Home          ? home / ".log4crc"
                            : c.place == RcPlace::WorkingFolder ? working / "log4crc"
                                                                : fs::path();
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // before the writer starts.
    if (!rcFile.empty()) std::ofstream(rcFile, std::ios::binary) << rc;

    ASSERT_EQ(RunWriter(), 0);

    const std::string appended = ReadAll(appenderFile);
    const std::string own = ReadAll(ownFile);
    if (c.toAppender) {
        // log4c's basic layout: priority, category, then our "file:line text".
        EXPECT_NE(appended.find("NOTICE   root - Smtp:"), std::string::npos) << appended;
        EXPECT_NE(appended.find(" writer says hello\n"), std::string::npos) << appended;
    } else {
        // log4c gives more severe priorities lower numbers: the line's 500 lies beyond error's
        // 300, so that threshold drops it. With no log4crc, nothing names this file.
        EXPECT_EQ(appended, "");
    }
    // This follows the place and not toAppender: in ThresholdAbove log4c drops the line, and it
    // must not turn up in the library's own file either.
    const bool toOwnFile = c.place == RcPlace::None;
    EXPECT_EQ(own.find(" 500 root Smtp:") != std::string::npos, toOwnFile) << own;
    EXPECT_EQ(own.find("writer says hello\n") != std::string::npos, toOwnFile) << own;
}

INSTANTIATE_TEST_SUITE_P(
    Places, Log4crcTest,
    ::testing::Values(Case{"RcPath", RcPlace::RcPath, "notice", true},
                      Case{"Home", RcPlace::Home, "notice", true},
                      Case{"WorkingFolder", RcPlace::WorkingFolder, "notice", true},
                      Case{"ThresholdAbove", RcPlace::RcPath, "error", false},
                      Case{"NoRcFile", RcPlace::None, "notice", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
