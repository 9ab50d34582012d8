#include "platform/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

namespace {

std::string Lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

unsigned CodePageOfCharset(std::string_view charset) {
    const std::string label = Lowercase(charset);
    if (label == "utf-8" || label == "utf8") return CP_UTF8;
    if (label == "gb2312" || label == "gbk" || label == "cp936" || label == "euc-cn") return 936;
    // Its two-byte characters are GBK's, all a system without 54936 (Wine 8) has.
    if (label == "gb18030") return ::IsValidCodePage(54936) ? 54936 : 936;
    // windows-1252, cp1251 ...: the code page of that number, where the system has it.
    for (const std::string_view prefix : {"windows-", "cp"}) {
        if (!label.starts_with(prefix)) continue;
        const std::string digits = label.substr(prefix.size());
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
            break;
        }
        const UINT number = static_cast<UINT>(std::stoul(digits));
        if (::IsValidCodePage(number)) return number;
    }
    return ::GetACP();
}

std::string CharsetOfActiveCodePage() {
    const UINT codePage = ::GetACP();
    if (codePage == 936) return "gbk";
    if (codePage >= 1250 && codePage <= 1258) return "windows-" + std::to_string(codePage);
    return "utf-8";
}

std::optional<std::wstring> WideText(std::string_view bytes, unsigned codePage) {
    if (bytes.empty()) return std::wstring();
    const int size = static_cast<int>(bytes.size());
    const int length =
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
    return wide;
}

std::optional<std::string> CodePageText(std::wstring_view wide, unsigned codePage) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    // UTF-8 and GB18030 hold every character and take no default one: their
    // conversion fails on a lone surrogate instead.
    const bool everyCharacter = codePage == CP_UTF8 || codePage == 54936;
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS
                        : everyCharacter    ? 0
                                            : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* usedDefault = everyCharacter ? nullptr : &defaulted;
    const int length =
        ::WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, usedDefault);
    if (length <= 0 || defaulted) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), length, nullptr,
                          nullptr);
    return bytes;
}

}  // namespace platform
