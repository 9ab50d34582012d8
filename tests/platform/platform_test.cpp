/*
 * Checks the platform layer's basic services: last-error slots, ticks, random bytes and UUIDs,
 * address resolution, file reading, time zones and the conversion of domain names to ASCII. Where
 * a test expects a particular error, it often sets the slot to 0 first, so that a stale number
 * cannot pass for the result. The error numbers are those of Windows on every system. Tests that
 * rely on FIFOs, errno values or the TZ variable are built only outside Windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/domain_labels.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "tests/support/test_environment.h"

namespace {

TEST(LastErrorTest, EachThreadHasItsOwnSlot) {
    // Busy waits only: a system call in between may itself touch the slot.
    std::atomic<int> stage{0};
    // A plain variable is enough, because the main thread reads it only after join().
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
    // Stored after the other thread's 7 and before that thread reads its slot again. With one slot
    // for both threads, the other would read 5 instead of 7.
    platform::SetLastError(5);
    const std::uint32_t seenByMain = platform::GetLastError();
    stage = 2;
    other.join();
    EXPECT_EQ(seenByMain, 5u);
    EXPECT_EQ(seenByOther, 7u);
}

// Unsigned subtraction is modulo 2^32, so a counter that wrapped still gives the true distance:
// 0x10 - 0xFFFFFFF0 = 0x20, which is 16 ticks up to the wrap and 16 after it.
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
    // Half the time slept is enough to pass, which leaves room for coarse timer steps.
    EXPECT_GE(platform::TicksBetween(before, platform::GetTickCount()), 50u);
}

TEST(UuidTest, TextIsLowerCaseVersion4InGroupsOf8_4_4_4_12) {
    // The fixed 4 is the version digit; the digit class [89ab] holds the two variant bits, binary
    // 10, at the top of its group.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = platform::CreateUuidText();
        ASSERT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // A set drops duplicates, so 50 entries mean that no two of the texts were equal.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomTest, FillsEveryByteAndNoTwoDrawsAgree) {
    // Ten draws of 64 bytes: a byte left unfilled stays at its marker in
    // every draw with a chance of 1 in 256^10.
    std::vector<std::array<unsigned char, 64>> draws(10);
    for (auto& draw : draws) {
        draw.fill(0xA5);
        ASSERT_TRUE(platform::RandomBytes(draw.data(), draw.size()));
    }
    for (std::size_t i = 0; i < 64; ++i) {
        // A random byte may happen to equal the marker, so a position fails only if it holds 0xA5
        // in all ten draws.
        EXPECT_TRUE(std::any_of(draws.begin(), draws.end(),
                                [i](const auto& draw) { return draw[i] != 0xA5; }))
            << "byte " << i;
    }
    EXPECT_NE(draws[0], draws[1]);
    // A request for no bytes succeeds even with a null pointer.
    EXPECT_TRUE(platform::RandomBytes(nullptr, 0));
}

// The family and the port of each address, in order, as "family:port".
std::vector<std::string> Endpoints(const std::vector<platform::SocketAddress>& addresses) {
    std::vector<std::string> endpoints;
    for (const platform::SocketAddress& address : addresses) {
        std::uint16_t port = 0;
        // Copied out with memcpy because `bytes` need not be aligned for a 16-bit read. The port
        // is in network order; htons turns it back, since swapping two bytes is its own inverse.
        std::memcpy(&port, address.bytes + 2, sizeof port);  // the same place in both layouts
        endpoints.push_back(std::to_string(address.family) + ":" +
                            std::to_string(platform::htons(port)));
    }
    return endpoints;
}

TEST(ResolverTest, LiteralsOfBothFamiliesResolveAsTheyAreAndBadNamesDoNot) {
    platform::WinsockData data;
    // Winsock has to be started before names can be resolved; WSACleanup at the end balances this
    // call.
    platform::WSAStartup(0x0101, &data);
    const std::string inet = std::to_string(platform::ADDRESS_FAMILY_INET);
    const std::string inet6 = std::to_string(platform::ADDRESS_FAMILY_INET6);
    const std::uint16_t port = platform::htons(25);
    std::vector<platform::SocketAddress> found;
    ASSERT_TRUE(platform::ResolveAddresses("127.0.0.1", port, found));
    // Exactly one address is expected, so earlier results must not pile up in `found`, which is
    // reused throughout.
    EXPECT_EQ(Endpoints(found), std::vector<std::string>{inet + ":25"});
    for (const char* literal : {"::1", "[::1]"}) {
        ASSERT_TRUE(platform::ResolveAddresses(literal, port, found)) << literal;
        EXPECT_EQ(Endpoints(found), std::vector<std::string>{inet6 + ":25"}) << literal;
    }
    // Only success is checked, because the system decides whether localhost gives IPv4, IPv6 or
    // both.
    EXPECT_TRUE(platform::ResolveAddresses("localhost", port, found));
    for (const char* bad : {"no such host", "", "[::1"}) {
        EXPECT_FALSE(platform::ResolveAddresses(bad, port, found)) << bad;
        // `found` still held the addresses of localhost before the first bad name, so a failed
        // call must empty it.
        EXPECT_TRUE(found.empty()) << bad;
    }
    EXPECT_FALSE(platform::ResolveAddresses(nullptr, port, found));
    platform::WSACleanup();
}

TEST(FileTest, ReadsAWholeFileAnEmptyOneAndFailsOnAMissingOne) {
    testsupport::ScratchFile file("read");
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "a". The zero and the 0xff show that the file is read as raw bytes, not as text.
    file.Write(std::string("a\0b\xff", 4));
    std::vector<unsigned char> contents;
    ASSERT_TRUE(platform::ReadWholeFile(file.PathText(), contents));
    EXPECT_EQ(contents, (std::vector<unsigned char>{'a', 0, 'b', 0xff}));

    file.Write("");
    ASSERT_TRUE(platform::ReadWholeFile(file.PathText(), contents));
    // The vector held four bytes from the first read, so an empty file must clear it and still
    // count as success.
    EXPECT_TRUE(contents.empty());

    // The numbers are Windows' own on every system.
    testsupport::ScratchFile missing("missing");
    platform::SetLastError(0);
    EXPECT_FALSE(platform::ReadWholeFile(missing.PathText(), contents));
    EXPECT_EQ(platform::GetLastError(), 2u);  // ERROR_FILE_NOT_FOUND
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
    // Two of the six bytes are left, so a request for four fails as a whole instead of giving a
    // short read.
    EXPECT_FALSE(input.ReadExactly(piece, 4));
    EXPECT_EQ(platform::GetLastError(), 38u);  // ERROR_HANDLE_EOF
}

TEST(FileTest, AFolderIsNoInputFile) {
    platform::InputFile input;
    platform::SetLastError(0);
    EXPECT_FALSE(input.Open(std::filesystem::temp_directory_path().string()));
    EXPECT_EQ(platform::GetLastError(), 5u);  // ERROR_ACCESS_DENIED
}

TEST(TimeZoneTest, QuerySucceedsAndLocalTimeIsAvailable) {
    const platform::TimeZoneQuery zone = platform::GetTimeZoneInformation();
    EXPECT_TRUE(zone.succeeded);
    std::tm now{};
    ASSERT_TRUE(platform::LocalTimeNow(&now));
    // tm_year counts from 1900, so 120 is the year 2020; a clock that was never filled in would
    // give 0.
    EXPECT_GE(now.tm_year, 120);
}

#if !defined(_WIN32)
// Opening a FIFO that no one writes to must not wait for a writer: the send
// that reads an attachment would never return.
TEST(FileTest, AFifoIsRefusedAtOnce) {
    testsupport::ScratchFile fifo("fifo");
    // mkfifo fails if the path exists, so ScratchFile must only have chosen the name at this
    // point.
    ASSERT_EQ(::mkfifo(fifo.PathText().c_str(), 0600), 0);
    // The last-error slot is the opening thread's own.
    auto opened = std::async(std::launch::async, [&] {
        platform::InputFile input;
        const bool succeeded = input.Open(fifo.PathText());
        return std::make_pair(succeeded, platform::GetLastError());
    });
    const bool returned = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Lets the blocked open return, so that the test can end.
        const int writer = ::open(fifo.PathText().c_str(), O_WRONLY | O_NONBLOCK);
        opened.wait();
        ::close(writer);
    }
    // Checked only after the blocked open was let go: the future from std::async waits in its
    // destructor, so leaving the test earlier could hang.
    ASSERT_TRUE(returned);
    const auto [succeeded, lastError] = opened.get();
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(lastError, 5u);
}

TEST(WinsockErrorTest, ErrnoValuesMapToWinsockNumbers) {
    // Most pairs share a name. EPIPE and EAGAIN do not: they become WSAESHUTDOWN and
    // WSAEWOULDBLOCK.
    const std::pair<int, std::uint32_t> cases[] = {
        {ECONNREFUSED, WSAECONNREFUSED}, {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNRESET, WSAECONNRESET},     {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENETUNREACH, WSAENETUNREACH},   {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {EPIPE, WSAESHUTDOWN},           {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},   {EADDRINUSE, WSAEADDRINUSE},
        {ENOTSOCK, WSAENOTSOCK},         {EBADF, WSAEBADF},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(platform::WinsockErrorFromErrno(error), expected) << "errno " << error;
    }
}

// TZ belongs to the whole process, so TearDown removes it even after a failed check, and the rule
// does not reach later tests. After each change tzset() makes the C library read the variable
// again.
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
    // In a TZ rule the sign is that of UTC minus local time, the same as in the bias. "CST-8" is
    // thus eight hours ahead of UTC, -8 * 60 = -480 minutes, and "+3:30" below gives 3 * 60 + 30 =
    // 210.
    EXPECT_EQ(zone.bias, -480);
    Use("XST+3:30");
    EXPECT_EQ(platform::GetTimeZoneInformation().bias, 210);
}

TEST_F(TimeZoneRule, DaylightTimeSplitsOffTheDaylightBias) {
    // Daylight time all year round: from the start of day 1 to the end of
    // day 365. Standard time is UTC itself, so the year's end in local time
    // is the year's end in UTC, and no hour of the year falls between.
    Use("XST0XDT-1,J1/0,J365/25");
    const auto zone = platform::GetTimeZoneInformation();
    EXPECT_TRUE(zone.daylightInForce);
    EXPECT_EQ(zone.bias, 0);
    // Local daylight time is one hour ahead of UTC. The standard offset of 0 stays in `bias`, and
    // the extra hour appears here as -60, so the two add up to the whole offset.
    EXPECT_EQ(zone.daylightBias, -60);
}
#endif

}  // namespace

namespace {

// `ascii` is the expected output even where `converts` is false; there it is empty.
struct DomainCase {
    const char* name;
    std::string utf8Domain;
    bool converts;
    std::string ascii;
};

void PrintTo(const DomainCase& c, std::ostream* out) {
    *out << c.name;
}

class DomainToAsciiTest : public testing::TestWithParam<DomainCase> {};

TEST_P(DomainToAsciiTest, NonAsciiLabelsBecomeALabels) {
    // Starts non-empty, so that the failing cases prove the output is cleared and not merely left
    // alone.
    std::string ascii = "left over";
    EXPECT_EQ(platform::DomainToAscii(GetParam().utf8Domain, ascii), GetParam().converts);
    EXPECT_EQ(ascii, GetParam().ascii);
}

// The literal in OneLabelOfMany is split because a hex escape takes in every hex digit that
// follows, and the "c" of "cher" is one. ZeroByteInside needs its length of 11 to carry the text
// past the zero. In NotUtf8 the lead byte 0xd6 is not followed by a continuation byte.
INSTANTIATE_TEST_SUITE_P(
    Domains, DomainToAsciiTest,
    testing::Values(
        DomainCase{"Chinese", "\xe4\xbe\x8b\xe5\xad\x90.\xe4\xb8\xad\xe5\x9b\xbd", true,
                   "xn--fsqu00a.xn--fiqs8s"},
        DomainCase{"OneLabelOfMany", "b\xc3\xbc" "cher.example.com", true,
                   "xn--bcher-kva.example.com"},
        DomainCase{"NotUtf8", "\xd6\xd0.example", false, ""},
        DomainCase{"ZeroByteInside", std::string("a\0b.example", 11), false, ""},
        DomainCase{"Empty", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
