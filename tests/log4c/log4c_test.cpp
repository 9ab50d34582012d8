/*
 * Formats texts into a LogRecord with log_vsprintf_wrapper, hands the record to log_msg and checks
 * what arrives in the file that LOG4C_FILE names. The LogRecordTest cases look at the record alone
 * and need neither the variable nor a file. The LogFile fixture sets the variable to a scratch
 * file before a test logs its first line; the tests then read that file back and split it with
 * Lines. The variable belongs to the whole process, so the fixture clears it after each test, and
 * the failure case sets and clears it for itself.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "log4c/log4c.h"
#include "tests/support/test_environment.h"

namespace {

// std::getline drops the line end and adds no entry after a final one: "a\nb\n" gives 2 lines and
// an empty text gives 0, so the size can be compared with the number of log calls.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override { testsupport::SetEnvironment("LOG4C_FILE", file.PathText().c_str()); }
    void TearDown() override { testsupport::UnsetEnvironment("LOG4C_FILE"); }
    testsupport::ScratchFile file{"log4c"};
};

// The text goes in through "%s", so a percent sign in it is not taken for a conversion. Returns
// log_msg's result, which the tests expect to be 0 for a written line and -1 when the file cannot
// be opened.
int WriteLine(const char* text) {
    const LogRecord record = log_vsprintf_wrapper(500, "%s", text);
    return log_msg("Smtp", 1, "root", 500, &record);
}

TEST(LogRecordTest, TextComesFirstAndPriorityAtOffset1024) {
    const LogRecord record = log_vsprintf_wrapper(500, "%s=%d", "port", 25);
    unsigned char bytes[sizeof record];
    // Raw bytes pin the layout itself: a check by field name would still pass if a field had
    // moved.
    std::memcpy(bytes, &record, sizeof record);
    std::int32_t priority;
    std::memcpy(&priority, bytes + 1024, sizeof priority);

    EXPECT_EQ(sizeof(LogRecord), 1040u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes), "port=25");
    EXPECT_EQ(priority, 500);
}

TEST(LogRecordTest, LongTextIsCutInsideTheRecord) {
    const std::string longText(5000, 'x');
    const LogRecord record = log_vsprintf_wrapper(500, "%s", longText.c_str());
    // Of 5000 characters 1023 stay, which leaves one byte for the terminator. The intact priority,
    // which lies behind the text, shows that the rest did not spill over.
    EXPECT_EQ(strnlen(record.text, sizeof record.text), 1023u);
    EXPECT_EQ(record.priority, 500);
}

// A cut that would leave the first byte of a two-byte character alone ends
// the text before it, wherever the characters begin.
TEST(LogRecordTest, LongGb2312TextIsCutBetweenCharacters) {
    // With no lead, 1023 bytes would end in half a character, so 1022 remain; with a lead of one
    // byte, 1 + 2 * 511 fills 1023 exactly. A cut that merely rounded to an even length would fail
    // the second run.
    for (const std::string& lead : {std::string(), std::string("x")}) {
        std::string text = lead;
        while (text.size() < 1500) text += "\xb4\xed";
        const LogRecord record = log_vsprintf_wrapper(500, "%s", text.c_str());
        const std::size_t length = strnlen(record.text, sizeof record.text);
        EXPECT_EQ(std::string(record.text, length), text.substr(0, length)) << lead;
        EXPECT_EQ((length - lead.size()) % 2, 0u) << lead;
        EXPECT_GE(length, 1022u) << lead;
    }
}

TEST_F(LogFile, LineCarriesPriorityCategoryPlaceAndMessageBytes) {
    // GB2312 for the two characters of "error" stays byte for byte.
    const LogRecord record = log_vsprintf_wrapper(500, "\xb4\xed\xce\xf3 %d", 7);
    ASSERT_EQ(log_msg("Smtp", 42, "root", record.priority, &record), 0);

    const auto lines = Lines(file.Read());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 500 root Smtp:42 \xb4\xed\xce\xf3 7"), std::string::npos) << lines[0];
    // Local time with milliseconds first: "YYYY-MM-DD HH:MM:SS.mmm".
    ASSERT_GE(lines[0].size(), 23u);
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][19], '.');
}

TEST_F(LogFile, EachCallAppendsOneLine) {
    for (int i = 0; i < 3; ++i) {
        const LogRecord record = log_vsprintf_wrapper(500, "line %d", i);
        log_msg("EmailProcess", i, "root", 500, &record);
    }
    const auto lines = Lines(file.Read());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("EmailProcess:2 line 2"), std::string::npos);
}

TEST_F(LogFile, LinesOfSeveralThreadsNeverInterleave) {
    constexpr int threads = 8, perThread = 100;
    const std::string payload(600, 'p');
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&payload, t] {
            for (int i = 0; i < perThread; ++i) {
                const LogRecord record = log_vsprintf_wrapper(500, "T%d %s", t, payload.c_str());
                log_msg("Smtp", i, "root", 500, &record);
            }
        });
    }
    for (auto& writer : writers) writer.join();

    const auto lines = Lines(file.Read());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
    for (const auto& line : lines) {
        // A line broken into by another thread would lose its unbroken run of 600 p's at the end
        // or hold a second "root".
        ASSERT_EQ(line.substr(line.size() - payload.size()), payload);
        ASSERT_EQ(line.find("root"), line.rfind("root")) << line;
    }
}

#if !defined(_WIN32)
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// A file removed or renamed (rotated) while the library holds it open gets
// the next line in a new file of its name.
TEST_F(LogFile, RemovedOrRenamedFileIsOpenedAgainUnderItsName) {
    // Each pass ends by deleting the file, so in the second pass "before" also has to go to a
    // newly created one.
    for (const bool renamed : {false, true}) {
        const std::filesystem::path rotated = file.Path().string() + ".1";
        ASSERT_EQ(WriteLine("before"), 0);
        if (renamed) {
            std::filesystem::rename(file.Path(), rotated);
        } else {
            std::filesystem::remove(file.Path());
        }
        ASSERT_EQ(WriteLine("after"), 0);
        const auto lines = Lines(file.Read());
        ASSERT_EQ(lines.size(), 1u) << renamed;
        EXPECT_NE(lines[0].find("Smtp:1 after"), std::string::npos) << lines[0];
        if (renamed) {
            // A second line here would mean that "after" had followed the open handle into the
            // renamed file.
            EXPECT_EQ(Lines(ReadAll(rotated)).size(), 1u);
        }
        std::filesystem::remove(rotated);
        std::filesystem::remove(file.Path());
    }
}

#endif

// Where the file cannot be opened, the line is lost and standard error says
// so once for that name, however many lines follow.
TEST(LogFileFailureTest, UnopenableFileIsReportedOnceOnStandardError) {
    const testsupport::ScratchFile missingFolder{"missing-folder"};
    const std::string path = (missingFolder.Path() / "quendo.log").string();
    testsupport::SetEnvironment("LOG4C_FILE", path.c_str());
    ::testing::internal::CaptureStderr();
    const int first = WriteLine("one");
    const int second = WriteLine("two");
    const std::string reported = ::testing::internal::GetCapturedStderr();
    testsupport::UnsetEnvironment("LOG4C_FILE");

    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(Lines(reported).size(), 1u) << reported;
    EXPECT_NE(reported.find("LOG4C_FILE=" + path), std::string::npos) << reported;
}

#if !defined(_WIN32)
// Log lines carry what hosts and servers send: the file the library creates
// is its owner's alone, whatever the umask. It stays open between lines
// (one open for many lines).
TEST_F(LogFile, CreatedFileIsTheOwnersAloneAndStaysOpen) {
    // A umask of 0 masks nothing off, so the 0600 found below must be the mode the library asked
    // for.
    const mode_t previous = ::umask(0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteLine("line"), 0);
    ::umask(previous);

    struct stat status {};
    ASSERT_EQ(::stat(file.PathText().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    int heldOpen = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        // Each entry links to what its descriptor has open. Closing after each line would leave 0
        // matches, and opening anew without closing would leave 3. A link that cannot be read
        // yields an empty path and is not counted.
        if (std::filesystem::read_symlink(entry.path(), ignored) == file.Path()) ++heldOpen;
    }
    EXPECT_EQ(heldOpen, 1);
    EXPECT_EQ(Lines(file.Read()).size(), 3u);
}
#endif

}  // namespace
