// The labels a message gives what it carries: the media type of a file by
// its extension, and the Chinese charset its texts really need.
#include <gtest/gtest.h>

#include <string>

#include "mime/charset_label.h"
#include "mime/content_types.h"

namespace {

// The name also labels a failing row, since several rows expect the same type.
struct TypeCase {
    const char* name;
    const char* type;
};

TEST(ContentTypeOfFileName, CommonExtensionsHaveTheirTypeAndOthersAreOctetStream) {
    // The text after the last dot decides, in either letter case: "a.tar.gz" is gzip because of
    // "gz". A name without a dot, even "pdf", has no extension and gets the fallback type, as does
    // a name that ends in its dot.
    const TypeCase cases[] = {
        {"report.pdf", "application/pdf"},
        {"a.doc", "application/msword"},
        {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"a.xls", "application/vnd.ms-excel"},
        {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"a.ppt", "application/vnd.ms-powerpoint"},
        {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"a.csv", "text/csv"},
        {"a.txt", "text/plain"},
        {"a.html", "text/html"},
        {"a.xml", "application/xml"},
        {"a.json", "application/json"},
        {"a.zip", "application/zip"},
        {"a.7z", "application/x-7z-compressed"},
        {"a.rar", "application/vnd.rar"},
        {"a.tar.gz", "application/gzip"},
        {"photo.PNG", "image/png"},
        {"photo.jpg", "image/jpeg"},
        {"photo.JPEG", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.bmp", "image/bmp"},
        {"a.webp", "image/webp"},
        {"a.svg", "image/svg+xml"},
        {"invite.ics", "text/calendar"},
        {"mail.eml", "message/rfc822"},
        {"song.mp3", "audio/mpeg"},
        {"clip.mp4", "video/mp4"},
        {"program.exe", "application/octet-stream"},
        {"no-extension", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"pdf", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const TypeCase& c : cases) EXPECT_EQ(ContentTypeOfFileName(c.name), c.type) << c.name;
}

// A row is one call: the label asked for, one text, and the label that should come back.
struct LabelCase {
    const char* label;
    std::string text;
    const char* expected;
};

// Windows code page 936 is GBK: 镕 (E9 46) and 喆 (86 B4) are outside
// GB2312; 😀 is a four-byte GB18030 sequence (94 39 FC 36).
TEST(FittingChineseLabel, Gb2312TextKeepsItsLabelAndWiderTextIsNamedForWhatItIs) {
    // In B1 A8 E9 46 the second pair ends below A1, where no GB2312 pair does, so the label
    // becomes gbk. In 94 39 the second byte is a digit, the mark of a four-byte sequence, hence
    // gb18030. A lone B1, a cut pair, changes nothing. Only a gb2312 label is widened: the utf-8
    // and gbk rows keep theirs.
    const LabelCase cases[] = {
        {"gb2312", "ascii only", "gb2312"},
        {"gb2312", "\xB1\xA8\xB8\xE6", "gb2312"},
        {"GB2312", "\xB1\xA8\xB8\xE6", "GB2312"},
        {"gb2312", "\xB1\xA8\xE9\x46", "gbk"},
        {"gb2312", "\x86\xB4", "gbk"},
        {"gb2312", "\xB1\xA8\x94\x39\xFC\x36", "gb18030"},
        {"gb2312", "\xE9\x46\x94\x39\xFC\x36", "gb18030"},
        {"gb2312", "\xB1", "gb2312"},
        {"utf-8", "\xE9\x46", "utf-8"},
        {"gbk", "\x94\x39\xFC\x36", "gbk"},
    };
    for (const LabelCase& c : cases) {
        EXPECT_EQ(FittingChineseLabel(c.label, {"", c.text}), c.expected)
            << c.label << " " << testing::PrintToString(c.text);
    }
    // One label must cover all the texts, so the widest need wins: the first text alone would give
    // gbk, the second raises it to gb18030.
    EXPECT_EQ(FittingChineseLabel("gb2312", {"\xE9\x46", "\x94\x39\xFC\x36"}), "gb18030");
}

}  // namespace
