// Sends from many threads while another thread keeps switching the settings
// between two accounts, each on a server of its own: every session must
// carry one account whole, the one of the server it reached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "include/quendo.h"
#include "tests/export/account_server.h"

namespace {

using sendtest::AccountServer;
using sendtest::SessionRecord;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Eq;

// userBase64 and passwordBase64 must be the Base64 of user and password, since the sessions are
// checked against these written-out texts.
struct Account {
    const char* user;
    const char* password;
    const char* sender;
    // The texts of the LOGIN exchange.
    const char* userBase64;
    const char* passwordBase64;
};

// Texts of different lengths, so a text torn between the two shows.
constexpr Account accountA{"alice", "alice-secret-1", "alice@a.quendo.test",
                           "YWxpY2U=", "YWxpY2Utc2VjcmV0LTE="};
constexpr Account accountB{"bartholomew.longname", "b-pw-2", "bart.longer.address@b.quendo.test",
                           "YmFydGhvbG9tZXcubG9uZ25hbWU=", "Yi1wdy0y"};

constexpr int SENDING_THREADS = 8;
// With 8 threads this makes 200 sends in the first test, and with 4 threads 100 in the second.
constexpr int SENDS_PER_THREAD = 25;

// Port, user, password and sender go in with one call, so a send has to see them as one whole. The
// flag 1 asks for a login, which gives each session a user and password to compare.
void InitFor(const Account& account, const AccountServer& server) {
    QUENDO_DLLInit("", "127.0.0.1", server.Port(), 1, account.user, account.password,
                   account.sender, 0);
}

// Passes when the server had no sessions, so the callers count them as well. fromLines needs two
// entries; a caller with one valid line gives it twice.
void ExpectEverySessionCarries(AccountServer& server, const Account& account,
                               const std::vector<std::string>& fromLines) {
    for (const SessionRecord& session : server.Sessions()) {
        EXPECT_EQ(session.userBase64, account.userBase64);
        EXPECT_EQ(session.passwordBase64, account.passwordBase64);
        EXPECT_EQ(session.mailFrom, account.sender);
        EXPECT_THAT(session.recipients, ElementsAre("to@quendo.test"));
        EXPECT_THAT(session.fromLine, AnyOf(Eq(fromLines[0]), Eq(fromLines[1])));
    }
}

TEST(ThreadedSendTest, SettingsChangedDuringSendsNeverMixTwoAccounts) {
    AccountServer serverA, serverB;
    // The settings must stand before the threads start, or an early send would find none.
    InitFor(accountA, serverA);
    const char* names[] = {"Alpha", "Bravo Sender With A Much Longer Name"};
    QUENDO_DLLSetOption("from_name", names[0]);
    std::atomic<bool> sending{true};
    std::thread switcher([&] {
        for (int round = 0; sending; ++round) {
            const bool useA = round % 2 == 0;
            // Even rounds set account A, odd ones B. The name follows in a call of its own, so a
            // send between the two calls may pair the new account with the name of the round
            // before.
            InitFor(useA ? accountA : accountB, useA ? serverA : serverB);
            QUENDO_DLLSetOption("from_name", names[round % 2]);
            std::this_thread::yield();
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < SENDING_THREADS; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < SENDS_PER_THREAD; ++i) {
                if (QUENDO_DLLSendEmailEx("to@quendo.test", nullptr, nullptr, "threads", "body",
                                          nullptr, nullptr) != 0) {
                    ++failures;
                }
            }
        });
    }
    // The senders finish first, so the switching goes on until the last send is done. Then the
    // switcher is stopped, and the library is shut down once no thread uses it.
    for (std::thread& sender : senders) sender.join();
    sending = false;
    switcher.join();
    QUENDO_DLLUnInit();

    EXPECT_EQ(failures, 0);
    const std::size_t sessions = serverA.Sessions().size() + serverB.Sessions().size();
    // One session for each send, 8 * 25 = 200 in sum; how they divide between the servers depends
    // on timing.
    EXPECT_EQ(sessions, static_cast<std::size_t>(SENDING_THREADS * SENDS_PER_THREAD));
    // Both names are right with either account, but the address must be the account's own.
    const auto fromLinesOf = [&](const Account& account) {
        return std::vector<std::string>{
            std::string("From: ") + names[0] + " <" + account.sender + ">",
            std::string("From: ") + names[1] + " <" + account.sender + ">"};
    };
    ExpectEverySessionCarries(serverA, accountA, fromLinesOf(accountA));
    ExpectEverySessionCarries(serverB, accountB, fromLinesOf(accountB));
    // Both accounts were in use, or the test showed nothing.
    EXPECT_GT(serverA.Sessions().size(), 0u);
    EXPECT_GT(serverB.Sessions().size(), 0u);
}

// Kept connections under threads: a send owns its connection while it runs,
// so every transaction arrives whole (a shared one would garble the
// dialogue), and the connections are reused, never more than the threads.
TEST(ThreadedSendTest, KeptConnectionsServeOneSendAtATime) {
    constexpr int threadCount = 4;
    AccountServer server;
    InitFor(accountA, server);
    QUENDO_DLLSetOption("keep_alive", "1");
    QUENDO_DLLSetOption("pipelining", "auto");
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threadCount; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < SENDS_PER_THREAD; ++i) {
                if (QUENDO_DLLSendEmailEx("to@quendo.test", nullptr, nullptr, "kept", "body",
                                          nullptr, nullptr) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    QUENDO_DLLUnInit();

    EXPECT_EQ(failures, 0);
    // A session here stands for one send, not one connection: 100 sessions arrive over at most 4
    // connections.
    EXPECT_EQ(server.Sessions().size(), static_cast<std::size_t>(threadCount * SENDS_PER_THREAD));
    // This test sets no from_name, so the default is expected even when the test above ran earlier
    // in the same process.
    ExpectEverySessionCarries(server, accountA,
                              {std::string("From: Veltrano <") + accountA.sender + ">",
                               std::string("From: Veltrano <") + accountA.sender + ">"});
    EXPECT_GE(server.Connections(), 1);
    EXPECT_LE(server.Connections(), threadCount);
}

TEST(ThreadedSendTest, EachThreadReadsItsOwnLastError) {
    AccountServer server;
    InitFor(accountA, server);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < SENDING_THREADS; ++t) {
        // t is copied, since the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Neighbouring threads fail in opposite steps, thread 0 at i = 0 and thread 1 at i
                // = 1, so an error shared by all threads would show up as another thread's result.
                const bool fail = (t + i) % 2 == 0;
                const std::int32_t result = fail ? QUENDO_DLLSetOption("no_such_option", "1")
                                                 : QUENDO_DLLSetOption("mailer", "threads");
                char sentence[128];
                const std::int32_t number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
                // Success must also clear the thread's own error from the step before, leaving
                // number 0 and an empty sentence.
                const bool consistent =
                    fail ? result == -1 && number == 87 &&
                               std::string(sentence).starts_with("unknown option")
                         : result == 0 && number == 0 && sentence[0] == '\0';
                if (!consistent) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    QUENDO_DLLUnInit();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
