// The three functions as a host sees them: linked against the shared library,
// and loaded at run time by name and (on Windows) by ordinal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "include/quendo.h"
#include "tests/support/log_capture.h"
#include "tests/export/send_test_support.h"
#include "tests/support/scripted_server.h"
#include "tools/library_loader.h"

namespace {

using ::testing::IsEmpty;
using testsupport::ScriptedServer;
using namespace sendtest;

std::int32_t InitFor(std::uint16_t port, std::int32_t loginFlag = 0) {
    return QUENDO_DLLInit("spare", "127.0.0.1", port, loginFlag, USER, PASSWORD, SENDER, 0);
}

// The transcript without its Date and Message-ID lines, which change from
// send to send.
std::string WithoutDates(const std::string& transcript) {
    std::istringstream in(transcript);
    std::string line;
    std::string kept;
    while (std::getline(in, line)) {
        if (line.rfind("Date: ", 0) != 0 && line.rfind("Message-ID: ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(ExportedFunctionsTest, InitReturnsZeroWhateverItIsGiven) {
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(QUENDO_DLLInit(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(QUENDO_DLLInit("", "", -1, -1, "", "", "", -1), 0);
    EXPECT_EQ(QUENDO_DLLInit(huge.c_str(), huge.c_str(), 65536, 2, huge.c_str(), huge.c_str(),
                             huge.c_str(), 0x7fffffff),
              0);
}

TEST(ExportedFunctionsTest, SendBeforeAnyInitFailsWithoutHarm) {
    testsupport::LogCapture log;
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), -1);
    EXPECT_FALSE(log.Messages().empty());
}

TEST(ExportedFunctionsTest, SendDeliversThroughTheStoredSettings) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}, 1));
    ASSERT_EQ(InitFor(server.Port(), 1), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "subject", "body", 0, 0), 0);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

TEST(ExportedFunctionsTest, FourthAndFifthArgumentsChangeNothing) {
    const std::int32_t ignored[][2] = {{0, 0}, {-1, 0x7fffffff}, {12345, -12345}};
    std::string firstTranscript;
    for (const auto& values : ignored) {
        SCOPED_TRACE(std::to_string(values[0]) + ", " + std::to_string(values[1]));
        ScriptedServer server(AcceptingScript({"a@quendo.test"}));
        ASSERT_EQ(InitFor(server.Port()), 0);
        EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", values[0], values[1]), 0);
        const std::string transcript = WithoutDates(server.Transcript());
        EXPECT_THAT(server.Failures(), IsEmpty());
        if (firstTranscript.empty()) firstTranscript = transcript;
        EXPECT_EQ(transcript, firstTranscript);
    }
}

TEST(ExportedFunctionsTest, UnInitKeepsTheSettingsForLaterSends) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    ASSERT_EQ(InitFor(server.Port()), 0);
    QUENDO_DLLUnInit();
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), 0);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

TEST(ExportedFunctionsTest, SecondInitReplacesTheServer) {
    ScriptedServer server(AcceptingScript({"a@quendo.test"}));
    ASSERT_EQ(InitFor(ClosedPort(), 1), 0);
    ASSERT_EQ(InitFor(server.Port(), 0), 0);
    EXPECT_EQ(QUENDO_DLLSendEmail("a@quendo.test", "s", "b", 0, 0), 0);
    server.Transcript();
    EXPECT_THAT(server.Failures(), IsEmpty());
}

TEST(ExportedFunctionsTest, LoadedLibraryGivesTheLinkedFunctionsByName) {
    LibraryLoader library;
    ASSERT_TRUE(library.Load(LibraryLoader::DefaultName())) << library.Failure();
    EXPECT_EQ(library.Init(), &QUENDO_DLLInit);
    EXPECT_EQ(library.UnInit(), &QUENDO_DLLUnInit);
    EXPECT_EQ(library.SendEmail(), &QUENDO_DLLSendEmail);
}

TEST(ExportedFunctionsTest, OrdinalsOneToThreeGiveTheFunctionsOfTheirNames) {
    LibraryLoader library;
    ASSERT_TRUE(library.Load(LibraryLoader::DefaultName())) << library.Failure();
    if (!library.FindByOrdinal(1)) GTEST_SKIP() << "this system's libraries have no ordinals";
    const char* names[] = {"QUENDO_DLLInit", "QUENDO_DLLUnInit", "QUENDO_DLLSendEmail"};
    for (unsigned ordinal = 1; ordinal <= 3; ++ordinal) {
        EXPECT_EQ(library.FindByOrdinal(ordinal), library.FindByName(names[ordinal - 1]))
            << "ordinal " << ordinal;
    }
    EXPECT_EQ(library.FindByOrdinal(4), nullptr);
}

}  // namespace
