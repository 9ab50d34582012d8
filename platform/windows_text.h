// Windows' texts are UTF-16; the library's are bytes of the message's
// charset. These convert between the two through the code page a charset
// label names.
#pragma once

#if defined(_WIN32)

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The code page of a charset label: 65001 for UTF-8, 936 for GB2312 and GBK,
// 54936 for GB18030 (936 where the system lacks it), N for windows-N and cpN
// where the system has that code page; the active code page for any other
// label and for none.
unsigned CodePageOfCharset(std::string_view charset);

// The label of the active code page: "gbk" for 936, "utf-8" for 65001, the
// windows-125x names; "utf-8" for any other, whose texts then go as UTF-8.
std::string CharsetOfActiveCodePage();

// `bytes` of `codePage` as UTF-16; nothing when they are no text of it.
std::optional<std::wstring> WideText(std::string_view bytes, unsigned codePage);

// `wide` in `codePage`; nothing when a character has no form there (never a
// '?' in its place).
std::optional<std::string> CodePageText(std::wstring_view wide, unsigned codePage);

// The program's arguments from GetCommandLineW, the program's name first.
std::vector<std::wstring> WideArguments();

}  // namespace platform

#endif
