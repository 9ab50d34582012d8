/*
 * Checks how init arguments become stored settings: texts go into fields of fixed size, numbers
 * are taken as given, and a few fields get constant values whatever the caller passes. Store()
 * feeds StoreMailSettings from an InitTexts, so that a test names only what it varies. The cutting
 * test walks a table that gives each text field its capacity, a way to set its argument and a way
 * to read the result. Apart from the first test, which reads the process-wide store, the tests
 * work on local settings and share no state.
 */
#include "export/mail_settings.h"

#include "export/host_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Tests fill this by position, so the order of the members matters: changing it would silently
// move texts to other arguments. The defaults are short enough to be stored uncut.
struct InitTexts {
    const char* spareText = "spare";
    const char* serverHost = "127.0.0.1";
    const char* userName = "user";
    const char* password = "secret";
    const char* senderAddress = "sender@example.com";
};

void Store(MailSettings& settings, const InitTexts& texts, std::int32_t port = 25,
           std::int32_t loginFlag = 1, std::int32_t spareNumber = 7) {
    StoreMailSettings(settings, texts.spareText, texts.serverHost, port, loginFlag, texts.userName,
                      texts.password, texts.senderAddress, spareNumber);
}

TEST(MailSettingsTest, ProcessStoreStartsWithTheLoadTimeValues) {
    // Holds only while nothing in this process has stored settings. The other tests here write to
    // local objects, so their order does not matter.
    const SendSnapshot snapshot = ProcessHostState().Snapshot();
    const MailSettings& store = snapshot.settings;
    EXPECT_STREQ(store.spareText, "");
    EXPECT_STREQ(store.serverHost, "");
    EXPECT_EQ(store.serverPort, 0);
    EXPECT_EQ(store.loginFlag, 0);
    EXPECT_STREQ(store.userName, "");
    EXPECT_STREQ(store.password, "");
    EXPECT_STREQ(store.senderAddress, "");
    EXPECT_EQ(store.spareNumber, 0);
    EXPECT_EQ(store.htmlSwitch, 0);
    EXPECT_EQ(store.mimeSwitch, 0);
    EXPECT_EQ(store.charsetName, "");
    EXPECT_EQ(store.charsetTitle, "");
    EXPECT_EQ(store.ipAddressText, "");
}

TEST(MailSettingsTest, StoreSetsEveryFieldFromItsArgumentOrItsFixedValue) {
    MailSettings settings;
    Store(settings, InitTexts{}, 2525, 1, 42);
    EXPECT_STREQ(settings.spareText, "spare");
    EXPECT_STREQ(settings.serverHost, "127.0.0.1");
    EXPECT_EQ(settings.serverPort, 2525);
    EXPECT_EQ(settings.loginFlag, 1);
    EXPECT_STREQ(settings.userName, "user");
    EXPECT_STREQ(settings.password, "secret");
    EXPECT_STREQ(settings.senderAddress, "sender@example.com");
    EXPECT_EQ(settings.spareNumber, 42);
    // The values from here on have no argument of their own; each store sets them to the same
    // constants.
    EXPECT_EQ(settings.htmlSwitch, 0);
    EXPECT_EQ(settings.mimeSwitch, 0);
    EXPECT_EQ(settings.charsetName, "gb2312");
    EXPECT_EQ(settings.charsetTitle, "Chinese Simplified (GB2312)");
    EXPECT_EQ(settings.ipAddressText, "ANY_IP_ADDRESS");
}

TEST(MailSettingsTest, SecondStoreReplacesEveryFieldAndClearsBothSwitches) {
    MailSettings settings;
    Store(settings, InitTexts{});
    // No argument can turn the switches on or change the charset, so they are altered by hand to
    // show that the next store resets them.
    settings.htmlSwitch = 1;
    settings.mimeSwitch = 1;
    settings.charsetName = "utf-8";
    Store(settings, InitTexts{"", "mail.local", "", "", ""}, -1, 2, -5);
    EXPECT_STREQ(settings.spareText, "");
    EXPECT_STREQ(settings.serverHost, "mail.local");
    // Numbers are not checked or corrected: port -1, login flag 2 and spare number -5 are all
    // kept.
    EXPECT_EQ(settings.serverPort, -1);
    EXPECT_EQ(settings.loginFlag, 2);
    EXPECT_STREQ(settings.userName, "");
    EXPECT_STREQ(settings.password, "");
    EXPECT_STREQ(settings.senderAddress, "");
    EXPECT_EQ(settings.spareNumber, -5);
    EXPECT_EQ(settings.htmlSwitch, 0);
    EXPECT_EQ(settings.mimeSwitch, 0);
    EXPECT_EQ(settings.charsetName, "gb2312");
}

TEST(MailSettingsTest, NullTextsAreStoredAsEmpty) {
    MailSettings settings;
    // Filled first, so that the nulls have something to erase. On fresh settings the test would
    // also pass if null arguments were simply skipped.
    Store(settings, InitTexts{});
    Store(settings, InitTexts{nullptr, nullptr, nullptr, nullptr, nullptr});
    EXPECT_STREQ(settings.spareText, "");
    EXPECT_STREQ(settings.serverHost, "");
    EXPECT_STREQ(settings.userName, "");
    EXPECT_STREQ(settings.password, "");
    EXPECT_STREQ(settings.senderAddress, "");
}

// One text field: how to hand it over, and where it lands.
struct TextField {
    const char* name;
    // Counts the terminator, so a capacity of 52 holds 51 characters of text.
    std::size_t capacity;
    std::function<void(InitTexts&, const char*)> place;
    std::function<const char*(const MailSettings&)> stored;
};

// The capacities repeat the sizes of the arrays in MailSettings and must change with them. A new
// text field needs a row here to be covered by the cutting test.
const TextField textFields[] = {
    {"spareText", 264, [](InitTexts& t, const char* v) { t.spareText = v; },
     [](const MailSettings& s) { return s.spareText; }},
    {"serverHost", 52, [](InitTexts& t, const char* v) { t.serverHost = v; },
     [](const MailSettings& s) { return s.serverHost; }},
    {"userName", 52, [](InitTexts& t, const char* v) { t.userName = v; },
     [](const MailSettings& s) { return s.userName; }},
    {"password", 52, [](InitTexts& t, const char* v) { t.password = v; },
     [](const MailSettings& s) { return s.password; }},
    {"senderAddress", 100, [](InitTexts& t, const char* v) { t.senderAddress = v; },
     [](const MailSettings& s) { return s.senderAddress; }},
};

// A text of `length` bytes that differs at every position from its neighbours,
// so a cut at the wrong place shows.
std::string Pattern(std::size_t length) {
    std::string text;
    // The letters start again after 26, so Pattern(28) ends in "zab".
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(MailSettingsTest, TextsUpToTheirCapacityAreStoredWholeAndLongerOnesAreCut) {
    for (const TextField& field : textFields) {
        // The lengths surround the limit. For a capacity of 52 they are 0, 1, 51, 52 and 53,
        // followed by 1,048,576 for a text far beyond any field.
        const std::size_t lengths[] = {
            0, 1, field.capacity - 1, field.capacity, field.capacity + 1, 1 << 20};
        for (const std::size_t length : lengths) {
            SCOPED_TRACE(std::string(field.name) + " length " + std::to_string(length));
            const std::string text = Pattern(length);
            InitTexts texts;
            field.place(texts, text.c_str());
            MailSettings settings;
            Store(settings, texts, 2525, 1, 9);
            // A text exactly as long as the capacity already loses its last byte to the
            // terminator: with 52, length 51 is kept whole, while 52 and 53 both leave 51.
            const std::size_t kept = length < field.capacity ? length : field.capacity - 1;
            EXPECT_EQ(std::string(field.stored(settings)), text.substr(0, kept));
            // The neighbours of the field are as the other arguments set them.
            EXPECT_EQ(settings.serverPort, 2525);
            EXPECT_EQ(settings.loginFlag, 1);
            EXPECT_EQ(settings.spareNumber, 9);
            // Compares the other texts with a store made from defaults alone, so a long text that
            // ran over into a neighbouring field would show up under that field's name.
            for (const TextField& other : textFields) {
                if (&other == &field) continue;
                InitTexts defaults;
                MailSettings expected;
                Store(expected, defaults);
                EXPECT_STREQ(other.stored(settings), other.stored(expected)) << other.name;
            }
        }
    }
}

TEST(MailSettingsTest, TextsAreStoredByteForByte) {
    const std::string gb2312 = "\xd6\xd0\xce\xc4 <\xb2\xe2\xca\xd4@example.com>";
    MailSettings settings;
    // Control bytes and bytes above 0x7f must pass through with no character conversion. Each text
    // is shorter than its field, so a difference cannot come from cutting.
    Store(settings, InitTexts{"", "", gb2312.c_str(), "\x01\x7f\xff", gb2312.c_str()});
    EXPECT_EQ(std::string(settings.userName), gb2312);
    EXPECT_EQ(std::string(settings.password), "\x01\x7f\xff");
    EXPECT_EQ(std::string(settings.senderAddress), gb2312);
}

}  // namespace
