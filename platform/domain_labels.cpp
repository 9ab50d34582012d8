#include "platform/domain_labels.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <idn2.h>
#endif

#include <cstdlib>
#include <memory>

namespace platform {

#if defined(_WIN32)

namespace {

bool Utf8ToWide(std::string_view text, std::wstring& wide) {
    const int length = static_cast<int>(text.size());
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    wide.assign(static_cast<std::size_t>(needed), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                               needed) == needed;
}

}  // namespace

bool DomainToAscii(std::string_view utf8Domain, std::string& ascii) {
    ascii.clear();
    std::wstring wide;
    if (utf8Domain.empty() || utf8Domain.find('\0') != utf8Domain.npos) return false;
    if (!Utf8ToWide(utf8Domain, wide)) return false;
    const int length = static_cast<int>(wide.size());
    const int needed = IdnToAscii(0, wide.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    std::wstring labels(static_cast<std::size_t>(needed), L'\0');
    if (IdnToAscii(0, wide.data(), length, labels.data(), needed) != needed) return false;
    // The result is ASCII by definition: one byte a character.
    for (const wchar_t c : labels) {
        if (c == L'\0' || c > 0x7f) {
            ascii.clear();
            return false;
        }
        ascii += static_cast<char>(c);
    }
    return true;
}

#else

bool DomainToAscii(std::string_view utf8Domain, std::string& ascii) {
    ascii.clear();
    // libidn2 reads a zero-terminated text: a zero byte inside would cut it.
    if (utf8Domain.empty() || utf8Domain.find('\0') != utf8Domain.npos) return false;
    const std::string input(utf8Domain);
    char* output = nullptr;
    const int result =
        idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
    if (result != IDN2_OK || !owned) return false;
    ascii = owned.get();
    return true;
}

#endif

}  // namespace platform
