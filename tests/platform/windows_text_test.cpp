// Windows only: paths in the message's charset reach the file of that name
// (through its UTF-16 form), and texts convert to a code page whole or not
// at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/windows_text.h"

namespace {

// A file named in UTF-16, removed when the object goes.
class WideNamedFile {
  public:
    explicit WideNamedFile(const std::wstring& name)
        : path_(std::filesystem::temp_directory_path() /
                (std::to_wstring(::GetCurrentProcessId()) + L"-" + name)) {
        std::ofstream(path_, std::ios::binary) << "contents";
    }
    ~WideNamedFile() { std::filesystem::remove(path_); }
    const std::wstring& Path() const { return path_.native(); }

  private:
    std::filesystem::path path_;
};

const std::wstring CHINESE_NAME = L"\u9644\u4ef6 \u62a5\u544a.txt";  // 附件 报告.txt

struct PathCase {
    const char* charset;
    unsigned codePage;
};

class PathInCharsetTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathInCharsetTest, OpensTheFileOfThatName) {
    const WideNamedFile file(CHINESE_NAME);
    const auto bytes = platform::CodePageText(file.Path(), GetParam().codePage);
    ASSERT_TRUE(bytes);
    platform::InputFile input;
    ASSERT_TRUE(input.Open(*bytes, GetParam().charset)) << platform::GetLastError();
    EXPECT_EQ(input.Size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(Charsets, PathInCharsetTest,
                         testing::Values(PathCase{"utf-8", CP_UTF8}, PathCase{"UTF8", CP_UTF8},
                                         PathCase{"gb2312", 936}, PathCase{"GBK", 936},
                                         PathCase{"gb18030",
                                                  platform::CodePageOfCharset("gb18030")}),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             std::string name = info.param.charset;
                             std::erase(name, '-');
                             return name + "_" + std::to_string(info.index);
                         });

TEST(PathInCharsetTest, AMissingFileStaysMissing) {
    const auto bytes = platform::CodePageText(L"C:\\\u6ca1\u6709\\missing.txt", CP_UTF8);
    ASSERT_TRUE(bytes);
    platform::InputFile input;
    EXPECT_FALSE(input.Open(*bytes, "utf-8"));
    EXPECT_EQ(platform::GetLastError(), static_cast<std::uint32_t>(ERROR_PATH_NOT_FOUND));
}

// A host that labels its messages gb2312 (the default) but passes its paths
// in a Western active code page still finds its files.
TEST(PathInCharsetTest, APathInTheActiveCodePageOpensWhateverTheLabel) {
    if (::GetACP() == 936) GTEST_SKIP() << "the label's code page is the active one";
    const WideNamedFile file(L"M\u00fcller.txt");
    const auto bytes = platform::CodePageText(file.Path(), ::GetACP());
    ASSERT_TRUE(bytes);
    platform::InputFile input;
    EXPECT_TRUE(input.Open(*bytes, "gb2312")) << platform::GetLastError();
}

TEST(CodePageOfCharsetTest, NamedCodePagesAndTheActiveOneForTheRest) {
    const UINT active = ::GetACP();
    const std::pair<const char*, UINT> cases[] = {
        {"utf-8", CP_UTF8}, {"GBK", 936},        {"windows-1251", 1251}, {"CP1253", 1253},
        {"cp", active},     {"cp99999", active}, {"iso-8859-1", active}, {"", active},
    };
    for (const auto& [label, codePage] : cases) {
        EXPECT_EQ(platform::CodePageOfCharset(label), codePage) << label;
    }
}

TEST(CodePageTextTest, ACharacterTheCodePageLacksFailsTheWholeText) {
    // 한 (Hangul) has no form in code page 936, nor é a best-fit 'e' there.
    EXPECT_FALSE(platform::CodePageText(L"\ud55c", 936));
    EXPECT_FALSE(platform::CodePageText(L"caf\u00e9", 1251));
    EXPECT_FALSE(platform::CodePageText(L"\xd800", CP_UTF8));  // a lone surrogate
    EXPECT_EQ(platform::CodePageText(L"\u4e2d\u6587", 936), std::string("\xd6\xd0\xce\xc4"));
}

TEST(CodePageTextTest, BytesThatAreNoTextOfTheCodePageFail) {
    EXPECT_FALSE(platform::WideText("\xff\xfe", CP_UTF8));
    EXPECT_EQ(platform::WideText("\xd6\xd0\xce\xc4", 936), std::wstring(L"\u4e2d\u6587"));
}

}  // namespace
