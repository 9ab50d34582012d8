/*
 * Exercises the named send options: how each is set from text, refused, and put back to its
 * default. One table gives every option its accepted values, its refused values and a function
 * that reads the stored result back as text; the table-driven tests pass each row through
 * SetSendOption on a fresh SendOptions. Because the table's names are compared with
 * SendOptionNames, a new option fails until it has a row. The HostState tests at the end look at
 * snapshots: option values and stored settings must stay apart, and a stored password must fill
 * its whole field.
 */
#include "export/send_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "export/host_state.h"
#include "tests/support/test_environment.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What an option holds, as a text a case can compare.
using Shown = std::function<std::string(const SendOptions&)>;

// The "=" keeps an option set to the empty text apart from one that was never set: the first shows
// as "=", the second as "unset".
std::string Optional(const std::optional<std::string>& value) {
    return value ? "=" + *value : "unset";
}

// A secret is tested and followed like a pointer, so a null one counts as unset, while one that
// holds the empty text still shows as "=".
std::string Optional(const SharedSecret& value) {
    return value ? "=" + value->text : "unset";
}

// The value goes to the setter as it stands. The shown text is what the row's show function must
// then give, or null where it is enough that the value appears in it. Both are borrowed pointers,
// so the texts behind them must outlive the case.
struct Accepted {
    const char* value;
    const char* shown;
};

// One row of the table. The accepted list must not be empty, because the refusal test takes its
// first entry as the starting value.
struct OptionCase {
    const char* name;
    Shown show;
    std::vector<Accepted> accepted;
    std::vector<const char*> refused;
};

// Owns the strings that the rows point into through c_str(). GoogleTest makes a new fixture for
// each test, so these members last as long as the cases a test body builds from them.
class SendOptionsTest : public ::testing::Test {
  protected:
    // A PEM file the option ca_file can name; a folder it cannot.
    testsupport::ScratchFile pem{"bundle.pem"};
    // Must stay declared after pem: members are initialised in the order of their declaration, and
    // the path is read from the finished ScratchFile.
    const std::string pemPath = pem.PathText();
    // This path exists but is no regular file, so the ca_file row refuses more than a path that is
    // missing.
    const std::string folder = std::filesystem::temp_directory_path().string();
    // A token longer than any settings field.
    const std::string longText = std::string(5000, 't');
    // Made of plain lowercase letters, as accepted names are, so its 41 characters are what sets
    // it apart from them.
    const std::string tooLongCharset = std::string(41, 'a');

    // Runs before each test body, so the file is there when ca_file is set. The start line alone
    // is enough for the option to accept it; no certificate follows.
    void SetUp() override { pem.Write("-----BEGIN CERTIFICATE-----\n"); }

    // Builds the rows anew on each call; they must not outlive the fixture. Enums and flags are
    // shown as integers, so "starttls" reads back as "1". The refused values probe case, stray
    // spaces, line breaks that could start a further SMTP command or header, and the neighbours of
    // a range: timeout_ms takes 1 and 600000 but not 0 or 600001. Its 4294967297 is 2^32 + 1,
    // which would pass as 1 if it were cut to 32 bits.
    std::vector<OptionCase> Cases() const {
        return {
            {"security",
             [](const SendOptions& o) { return std::to_string(int(o.security)); },
             {{"none", "0"}, {"starttls", "1"}, {"tls", "2"}},
             {"", "TLS", "ssl", "starttls ", "1"}},
            {"ca_file",
             [](const SendOptions& o) { return o.caFile; },
             {{pemPath.c_str(), pemPath.c_str()}},
             {"", "/no/such/bundle.pem", folder.c_str()}},
            {"verify",
             [](const SendOptions& o) { return std::to_string(o.verifyPeer); },
             {{"peer", "1"}, {"none", "0"}},
             {"", "yes", "Peer", "0"}},
            {"auth",
             [](const SendOptions& o) { return std::to_string(int(o.auth)); },
             {{"login", "2"},
              {"cram-md5", "1"},
              {"plain", "4"},
              {"xoauth2", "5"},
              {"oauthbearer", "7"},
              {"auto", "6"}},
             {"", "LOGIN", "cram", "none", "ntlm"}},
            {"user",
             [](const SendOptions& o) { return Optional(o.user); },
             {{"alice", "=alice"}, {"", "="}, {longText.c_str(), nullptr}},
             {"a\r\nb", "a\nb"}},
            {"password",
             [](const SendOptions& o) { return Optional(o.password); },
             {{"s3cret", "=s3cret"}, {"", "="}, {longText.c_str(), nullptr}},
             {"pass\rword", "pass\nRSET"}},
            {"charset",
             [](const SendOptions& o) { return Optional(o.charset); },
             {{"gb2312", "=gb2312"},
              {"utf-8", "=utf-8"},
              {"UTF-8", "=utf-8"},
              {"ISO-8859-15", "=iso-8859-15"},
              {"Shift_JIS", "=shift_jis"}},
             {"", "utf 8", "utf-8\r\nBcc: x", "\xe4\xb8\xad", tooLongCharset.c_str()}},
            {"from_name",
             [](const SendOptions& o) { return o.fromName; },
             {{"Ann Example", "Ann Example"}, {"", ""}, {"\xe5\xbc\xa0\xe4\xb8\x89", nullptr}},
             {"Ann\r\nBcc: x@example.com"}},
            {"reply_to",
             [](const SendOptions& o) { return Optional(o.replyTo); },
             {{"help@example.com", "=help@example.com"},
              {"Help Desk <help@example.com>", "=Help Desk <help@example.com>"}},
             {"", "a@example.com, b@example.com", "a@example.com; b@example.com",
              "Help <help@example.com", "x@example.com\r\nBcc: y", "Name <a b\x0b@x.com>",
              "a\x1b]0;owned\x07@x.com", "Name <>"}},
            {"mailer",
             [](const SendOptions& o) { return o.mailer; },
             {{"MyHost 1.0", "MyHost 1.0"}, {"", ""}},
             {"MyHost\r\nX-Evil: 1"}},
            {"helo_name",
             [](const SendOptions& o) { return o.heloName; },
             {{"client.example.com", "client.example.com"}, {"[192.0.2.1]", "[192.0.2.1]"}},
             {"", "two words", "name\r\nRSET", "\xe4\xb8\xad"}},
            {"timeout_ms",
             [](const SendOptions& o) { return std::to_string(o.timeoutMs); },
             {{"1", "1"}, {"600000", "600000"}, {"2500", "2500"}},
             {"", "0", "600001", "-5", "10s", " 100", "4294967297", "1e3"}},
            {"log_content",
             [](const SendOptions& o) { return std::to_string(o.logContent); },
             {{"0", "0"}, {"1", "1"}},
             {"", "yes", "2", "true"}},
            {"log_dialogue",
             [](const SendOptions& o) { return std::to_string(o.logDialogue); },
             {{"1", "1"}, {"0", "0"}},
             {"", "on", "01"}},
#if defined(_WIN32)
            {"log_encoding",
             [](const SendOptions& o) {
                 // The Windows table accepts gb2312 alone and has no log_file row, so the coverage
                 // test expects SendOptionNames to leave log_file out there too.
                 return o.logEncoding ? std::to_string(int(*o.logEncoding)) : "unset";
             },
             {{"gb2312", "0"}},
             {"", "utf-8", "GB2312"}},
#else
            {"log_encoding",
             [](const SendOptions& o) {
                 // The encoding is optional and may be followed only when set; "unset" is the text
                 // the reset to the default must bring back.
                 return o.logEncoding ? std::to_string(int(*o.logEncoding)) : "unset";
             },
             {{"utf-8", "1"}, {"gb2312", "0"}},
             {"", "utf8", "GB2312", "latin1"}},
            {"log_file", [](const SendOptions& o) { return o.logFile; },
             {{"/tmp/quendo.log", "/tmp/quendo.log"}},
             {"", "a\nb.log"}},
#endif
            {"pipelining", [](const SendOptions& o) { return std::to_string(o.pipelining); },
             {{"auto", "1"}, {"off", "0"}},
             {"", "on", "1", "AUTO"}},
            {"keep_alive", [](const SendOptions& o) { return std::to_string(o.keepAlive); },
             {{"1", "1"}, {"0", "0"}},
             {"", "yes", "2"}},
            {"keep_alive_idle_ms",
             [](const SendOptions& o) { return std::to_string(o.keepAliveIdleMs); },
             {{"1", "1"}, {"3600000", "3600000"}, {"500", "500"}},
             {"", "0", "3600001", "-1", "30s"}},
            {"partial_delivery",
             [](const SendOptions& o) { return std::to_string(o.partialDelivery); },
             {{"1", "1"}, {"0", "0"}},
             {"", "yes", "2", "auto"}},
            {"final_reply_timeout_ms",
             [](const SendOptions& o) {
                 // Unset is a state of its own here and no number in the range, so it needs a text
                 // that no accepted value can give.
                 return o.finalReplyTimeoutMs ? std::to_string(*o.finalReplyTimeoutMs) : "unset";
             },
             {{"1", "1"}, {"600000", "600000"}, {"120000", "120000"}},
             {"", "0", "600001", "-1", "10m"}},
            {"oauth2_provider",
             [](const SendOptions& o) { return std::to_string(static_cast<int>(o.oauth2.provider)); },
             {{"microsoft", "1"}, {"google", "2"}, {"none", "0"}},
             {"", "Microsoft", "azure"}},
            {"oauth2_tenant", [](const SendOptions& o) { return "=" + o.oauth2.tenant; },
             {{"contoso.onmicrosoft.com", "=contoso.onmicrosoft.com"},
              {"72f988bf-86f1-41af-91ab-2d7cd011db47", nullptr}},
             {"", "common/../evil", "a b", "tenant?x=1", "a\nb"}},
            {"oauth2_token_url", [](const SendOptions& o) { return "=" + o.oauth2.tokenUrl; },
             {{"https://login.example.test/token", nullptr}},
             {"", "http://login.example.test/token", "https://", "https://a b/t",
              "https://x/t\nHost: y", "ftp://x/"}},
            {"oauth2_client_id", [](const SendOptions& o) { return "=" + o.oauth2.clientId; },
             {{"0a1b-client", "=0a1b-client"}, {"", "="}},
             {"a\nb"}},
            {"oauth2_client_secret",
             [](const SendOptions& o) { return Optional(o.oauth2.clientSecret); },
             {{"s3cret~value", "=s3cret~value"}, {longText.c_str(), nullptr}},
             {"s3cret\r\n", "a\nb"}},
            {"oauth2_refresh_token",
             [](const SendOptions& o) { return Optional(o.oauth2.refreshToken); },
             {{"0.AAAA-refresh", "=0.AAAA-refresh"}, {longText.c_str(), nullptr}},
             {"rt\n"}},
            {"oauth2_scope", [](const SendOptions& o) { return "=" + o.oauth2.scope; },
             {{"https://mail.google.com/", "=https://mail.google.com/"}, {"", "="}},
             {"a\nb"}},
            {"oauth2_grant",
             [](const SendOptions& o) { return std::to_string(static_cast<int>(o.oauth2.grant)); },
             {{"refresh_token", "0"}, {"client_credentials", "1"}},
             {"", "password", "device_code"}},
            {"outbox", [](const SendOptions& o) { return o.outbox; },
             {{"/var/spool/app/outbox", "/var/spool/app/outbox"}, {"", ""},
              {"C:\\Users\\Ann\\Outbox", "C:\\Users\\Ann\\Outbox"}},
             {"/tmp/a\r\nb", "x\ny"}},
            {"outbox_mode", [](const SendOptions& o) { return std::to_string(o.outboxAlways); },
             {{"always", "1"}, {"queue", "0"}},
             {"", "ALWAYS", "1", "on"}},
            {"outbox_max_age",
             [](const SendOptions& o) { return std::to_string(o.outboxMaxAgeS); },
             {{"60", "60"}, {"31536000", "31536000"}, {"172800", "172800"}},
             {"", "59", "0", "31536001", "2d", "-60"}},
            {"outbox_resend_unknown",
             [](const SendOptions& o) { return std::to_string(o.outboxResendUnknown); },
             {{"1", "1"}, {"0", "0"}},
             {"", "yes", "2"}},
            {"outbox_keep_days",
             [](const SendOptions& o) { return std::to_string(o.outboxKeepDays); },
             {{"0", "0"}, {"3650", "3650"}, {"7", "7"}},
             {"", "3651", "-1", "7d"}},
        };
    }
};

// Fails in both directions: for an option without a row, and for a row whose name the library does
// not list.
TEST_F(SendOptionsTest, TheCasesCoverEveryOptionOfTheTable) {
    std::set<std::string> covered;
    for (const OptionCase& c : Cases()) covered.insert(c.name);
    const std::vector<std::string_view> names = SendOptionNames();
    // A string_view does not turn into a std::string by itself; the range constructor builds the
    // strings, so that two sets of the same type are compared.
    EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
}

TEST_F(SendOptionsTest, EveryAcceptedValueTakesEffectAndANullValueRestoresTheDefault) {
    // Never changed, so the expected defaults come from SendOptions itself and need no second list
    // here.
    const SendOptions defaults;
    for (const OptionCase& c : Cases()) {
        for (const Accepted& value : c.accepted) {
            // Cut to 40 characters because the long token would put 5000 into each failure
            // message.
            SCOPED_TRACE(std::string(c.name) + " = " + std::string(value.value).substr(0, 40));
            // Fresh for each value, so a value that has no effect cannot pass on what an earlier
            // one left behind.
            SendOptions options;
            std::string refusal;
            ASSERT_TRUE(SetSendOption(options, c.name, value.value, refusal)) << refusal;
            // A case without its shown text holds the value itself.
            if (value.shown) {
                EXPECT_EQ(c.show(options), value.shown);
            } else {
                // Looks for a part and not for equality because some show functions put "=" in
                // front: the long token comes back as "=ttt..." and still contains the value.
                EXPECT_THAT(c.show(options), HasSubstr(value.value));
            }
            // Null is the reset, and differs from the empty text: for user, "" is stored and shows
            // as "=", while null brings back "unset".
            ASSERT_TRUE(SetSendOption(options, c.name, nullptr, refusal));
            EXPECT_EQ(c.show(options), c.show(defaults));
        }
    }
}

// Compares the state before and after each refused value, so a setter that stores first and checks
// later would fail here.
TEST_F(SendOptionsTest, EveryRefusedValueChangesNothingAndSaysWhy) {
    for (const OptionCase& c : Cases()) {
        for (const char* value : c.refused) {
            SCOPED_TRACE(std::string(c.name) + " = " + value);
            SendOptions options;
            std::string refusal;
            // Starting from an accepted value tells "unchanged" from "reset" wherever that value
            // is not the default. For timeout_ms the start is 1 and the default 60000, so after
            // the refused "0" the option must still show 1.
            ASSERT_TRUE(SetSendOption(options, c.name, c.accepted.front().value, refusal));
            const std::string before = c.show(options);
            EXPECT_FALSE(SetSendOption(options, c.name, value, refusal));
            EXPECT_EQ(c.show(options), before);
            // The reason must carry the option's name, so a host that sets several can tell which
            // one was refused.
            EXPECT_THAT(refusal, HasSubstr(std::string("option ") + c.name + ": "));
        }
    }
}

TEST_F(SendOptionsTest, ARefusedSecretIsNotRepeatedInTheReason) {
    for (const char* name : {"password", "oauth2_client_secret", "oauth2_refresh_token"}) {
        SCOPED_TRACE(name);
        SendOptions options;
        std::string refusal;
        // The line break gets the value refused; the readable part before it is what must not turn
        // up in the reason.
        EXPECT_FALSE(SetSendOption(options, name, "hunter2\r\n", refusal));
        EXPECT_THAT(refusal, Not(HasSubstr("hunter2")));
        // The reason speaks of "the value" where the text itself would otherwise stand.
        EXPECT_THAT(refusal, HasSubstr(std::string("option ") + name + ": the value"));
    }
}

// The names are mostly near misses of real ones, by a capital letter, a missing suffix, a trailing
// space or a line break, so matching has to be exact.
TEST_F(SendOptionsTest, UnknownNamesAreRefusedNeverIgnored) {
    for (const char* name : {"", "Security", "timeout", "pipelining ", "user\n", "x-mailer"}) {
        SCOPED_TRACE(name);
        SendOptions options;
        std::string refusal;
        EXPECT_FALSE(SetSendOption(options, name, "1", refusal));
        // Null resets a known option, but an unknown name has nothing to reset and must be refused
        // all the same.
        EXPECT_FALSE(SetSendOption(options, name, nullptr, refusal));
        EXPECT_THAT(refusal, HasSubstr("unknown option"));
    }
}

// Pins what a host gets when it sets no option. Changing a default changes the mail of every such
// host, so an edit here should be deliberate.
TEST_F(SendOptionsTest, DefaultsAreTheSendAsItAlwaysWas) {
    const SendOptions options;
    EXPECT_EQ(options.security, TlsMode::None);
    EXPECT_TRUE(options.verifyPeer);
    EXPECT_EQ(options.caFile, "");
    EXPECT_EQ(options.auth, Auth_Login);
    // Each of the four converts to true when it holds something, even an empty text, so this asks
    // for unset and not merely empty.
    EXPECT_FALSE(options.user || options.password || options.charset || options.replyTo);
    EXPECT_EQ(options.fromName, "Veltrano");
    EXPECT_EQ(options.mailer, "Marvolin v2.17");
    EXPECT_EQ(options.heloName, "");
    EXPECT_EQ(options.timeoutMs, 60000u);
    EXPECT_TRUE(options.logContent);
    EXPECT_FALSE(options.logDialogue);
    EXPECT_FALSE(options.partialDelivery);
    EXPECT_FALSE(options.finalReplyTimeoutMs);
}

// A password can sit in the settings and in the options at once. The reset must drop the option's
// and leave the one in the settings.
TEST(HostStateTest, RestoringTheOptionDefaultsKeepsTheSettings) {
    HostState state;
    state.StoreSettings("", "mail.example.com", 25, 1, "user", "secret", "me@example.com", 0);
    std::string refusal;
    ASSERT_TRUE(state.SetOption("charset", "utf-8", refusal));
    ASSERT_TRUE(state.SetOption("password", "a-long-app-password", refusal));
    // Comparing an optional with a text is false when it holds nothing, so this also proves that
    // the option was set before the reset.
    EXPECT_EQ(state.Snapshot().options.charset, "utf-8");
    state.RestoreOptionDefaults();
    const SendSnapshot snapshot = state.Snapshot();
    EXPECT_FALSE(snapshot.options.charset);
    EXPECT_FALSE(snapshot.options.password);
    EXPECT_STREQ(snapshot.settings.serverHost, "mail.example.com");
    EXPECT_STREQ(snapshot.settings.password, "secret");
}

// Reads the field's raw bytes, since a comparison as a C string would stop at the first null and
// miss a remainder behind it.
TEST(HostStateTest, AShorterPasswordLeavesNothingOfTheLongerOneBefore) {
    HostState state;
    state.StoreSettings("", "", 25, 1, "", "a-much-longer-password", "", 0);
    state.StoreSettings("", "", 25, 1, "", "short", "", 0);
    const SendSnapshot snapshot = state.Snapshot();
    // The length makes the string take the whole array. Writing just "short" and its null over the
    // longer password would leave "-longer-password" behind them.
    const std::string field(snapshot.settings.password, sizeof snapshot.settings.password);
    EXPECT_EQ(field,
              std::string("short") + std::string(sizeof snapshot.settings.password - 5, '\0'));
}

}  // namespace
