#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/support/test_environment.h"

namespace {

TEST(LastErrorTest, EachThreadHasItsOwnSlot) {
    // Busy waits only: a system call in between may itself touch the slot.
    std::atomic<int> stage{0};
    std::uint32_t seenByOther = 0;
    std::thread other([&] {
        platform::SetLastError(7);
        stage = 1;
        while (stage != 2) {
        }
        seenByOther = platform::GetLastError();
    });
    while (stage != 1) {
    }
    platform::SetLastError(5);
    const std::uint32_t seenByMain = platform::GetLastError();
    stage = 2;
    other.join();
    EXPECT_EQ(seenByMain, 5u);
    EXPECT_EQ(seenByOther, 7u);
}

TEST(TickTest, DifferenceSurvivesTheWrapAt32Bits) {
    EXPECT_EQ(platform::TicksBetween(0xFFFFFFF0u, 0x10u), 0x20u);
    EXPECT_EQ(platform::TicksBetween(100u, 60100u), 60000u);
    EXPECT_EQ(platform::TicksBetween(0xFFFFFFFFu, 0u), 1u);
}

// Windows counts in steps of its timer interrupt (about 16 ms), and under
// Wine the counter can lag a step or two behind on a busy machine.
TEST(TickTest, CounterAdvancesAcrossASleep) {
    const std::uint32_t before = platform::GetTickCount();
    platform::Sleep(100);
    EXPECT_GE(platform::TicksBetween(before, platform::GetTickCount()), 50u);
}

TEST(UuidTest, TextIsLowerCaseVersion4InGroupsOf8_4_4_4_12) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = platform::CreateUuidText();
        ASSERT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(ResolverTest, DottedAddressesConvertAndBadNamesDoNotResolve) {
    EXPECT_EQ(platform::inet_addr("127.0.0.1"), platform::htons(1) == 1 ? 0x7F000001u : 0x0100007Fu);
    EXPECT_EQ(platform::inet_addr("no such host"), platform::INADDR_NONE_VALUE);
    platform::WinsockData data;
    platform::WSAStartup(0x0101, &data);
    std::uint32_t address = 0;
    EXPECT_FALSE(platform::gethostbyname("no such host", &address));
    EXPECT_TRUE(platform::gethostbyname("localhost", &address));
    EXPECT_EQ(address, platform::inet_addr("127.0.0.1"));
    platform::WSACleanup();
}

TEST(FileTest, ReadsAWholeFileAnEmptyOneAndFailsOnAMissingOne) {
    testsupport::ScratchFile file("read");
    file.Write(std::string("a\0b\xff", 4));
    std::vector<unsigned char> contents;
    ASSERT_TRUE(platform::ReadWholeFile(file.PathText(), contents));
    EXPECT_EQ(contents, (std::vector<unsigned char>{'a', 0, 'b', 0xff}));

    file.Write("");
    ASSERT_TRUE(platform::ReadWholeFile(file.PathText(), contents));
    EXPECT_TRUE(contents.empty());

    testsupport::ScratchFile missing("missing");
    platform::SetLastError(0);
    EXPECT_FALSE(platform::ReadWholeFile(missing.PathText(), contents));
    EXPECT_NE(platform::GetLastError(), 0u);
}

TEST(FileTest, InputFileGivesItsLengthAndFailsToReadPastItsEnd) {
    testsupport::ScratchFile file("pieces");
    file.Write("abcdef");
    platform::InputFile input;
    ASSERT_TRUE(input.Open(file.PathText()));
    EXPECT_EQ(input.Size(), 6u);
    unsigned char piece[4] = {};
    ASSERT_TRUE(input.ReadExactly(piece, 4));
    EXPECT_EQ(std::string(piece, piece + 4), "abcd");
    platform::SetLastError(0);
    EXPECT_FALSE(input.ReadExactly(piece, 4));
    EXPECT_NE(platform::GetLastError(), 0u);
}

TEST(FileTest, AFolderIsNoInputFile) {
    platform::InputFile input;
    platform::SetLastError(0);
    EXPECT_FALSE(input.Open(std::filesystem::temp_directory_path().string()));
    EXPECT_NE(platform::GetLastError(), 0u);
}

TEST(TimeZoneTest, QuerySucceedsAndLocalTimeIsAvailable) {
    const platform::TimeZoneQuery zone = platform::GetTimeZoneInformation();
    EXPECT_TRUE(zone.succeeded);
    std::tm now{};
    ASSERT_TRUE(platform::LocalTimeNow(&now));
    EXPECT_GE(now.tm_year, 120);
}

#if !defined(_WIN32)
TEST(WinsockErrorTest, ErrnoValuesMapToWinsockNumbers) {
    const std::pair<int, std::uint32_t> cases[] = {
        {ECONNREFUSED, WSAECONNREFUSED}, {ETIMEDOUT, WSAETIMEDOUT},   {ECONNRESET, WSAECONNRESET},
        {EHOSTUNREACH, WSAEHOSTUNREACH}, {ENETUNREACH, WSAENETUNREACH}, {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {EPIPE, WSAESHUTDOWN},           {EAGAIN, WSAEWOULDBLOCK},     {EINPROGRESS, WSAEINPROGRESS},
        {EADDRINUSE, WSAEADDRINUSE},     {ENOTSOCK, WSAENOTSOCK},      {EBADF, WSAEBADF},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(platform::WinsockErrorFromErrno(error), expected) << "errno " << error;
    }
}

class TimeZoneRule : public ::testing::Test {
protected:
    void Use(const char* rule) {
        testsupport::SetEnvironment("TZ", rule);
        tzset();
    }
    void TearDown() override {
        testsupport::UnsetEnvironment("TZ");
        tzset();
    }
};

TEST_F(TimeZoneRule, StandardTimeGivesTheWholeOffsetAsBias) {
    Use("CST-8");
    const auto zone = platform::GetTimeZoneInformation();
    EXPECT_FALSE(zone.daylightInForce);
    EXPECT_EQ(zone.bias, -480);
    Use("XST+3:30");
    EXPECT_EQ(platform::GetTimeZoneInformation().bias, 210);
}

TEST_F(TimeZoneRule, DaylightTimeSplitsOffTheDaylightBias) {
    // Daylight time all year round: from day 0 to the end of day 365.
    Use("XST-1XDT-2,J1/0,J365/25");
    const auto zone = platform::GetTimeZoneInformation();
    EXPECT_TRUE(zone.daylightInForce);
    EXPECT_EQ(zone.bias, -60);
    EXPECT_EQ(zone.daylightBias, -60);
}
#endif

}  // namespace
