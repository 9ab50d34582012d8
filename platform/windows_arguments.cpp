// Apart from the conversions, so that the library, which has no command
// line, does not import shell32.dll.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/windows_text.h"

namespace platform {

std::vector<std::wstring> WideArguments() {
    int count = 0;
    LPWSTR* list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    if (!list) return arguments;
    arguments.assign(list, list + count);
    ::LocalFree(list);
    return arguments;
}

}  // namespace platform
