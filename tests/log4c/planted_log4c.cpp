// A log4c.dll planted in a host's current folder: it offers the two record
// functions and, when any process loads it, leaves a mark in the file named
// by PLANTED_LOG4C_MARK, so a test sees that it was loaded at all.
#include <windows.h>

#include <cstring>

#include "log4c/log4c.h"

extern "C" LogRecord log_vsprintf_wrapper(int priority, const char*, ...) {
    LogRecord record;
    std::memset(&record, 0, sizeof record);
    record.priority = priority;
    return record;
}

extern "C" int log_msg(const char*, int, const char*, int, const LogRecord*) {
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    char mark[MAX_PATH];
    if (reason == DLL_PROCESS_ATTACH &&
        GetEnvironmentVariableA("PLANTED_LOG4C_MARK", mark, sizeof mark) > 0) {
        HANDLE file = CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return TRUE;
}
