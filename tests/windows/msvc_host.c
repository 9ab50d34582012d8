/* A host linked the way Visual C++ links one: by lld-link against quendo.lib,
 * without a C run-time or the Windows SDK's headers (neither is there for
 * Visual C++ on Linux), so it declares the four kernel32 functions it uses,
 * reads its one argument, the port, from GetCommandLineA and writes with
 * WriteFile.
 * It sends one message to 127.0.0.1:PORT and exits with 0 when the server
 * accepted it and the thread's last error then is 0; a wrong import (a
 * decorated name, the wrong convention) fails to load or crashes instead. */
#include "quendo.h"

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static int PortOfCommandLine(void) {
    const char* text = GetCommandLineA();
    const char* last = text;
    int port = 0;
    for (; *text; ++text) {
        if (*text == ' ') last = text + 1;
    }
    for (; *last >= '0' && *last <= '9'; ++last) port = port * 10 + (*last - '0');
    return port;
}

static void Write(const char* text) {
    unsigned long length = 0, written = 0;
    while (text[length]) ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

int HostMain(void) {
    char sentence[256];
    quendo_int32 sent;
    QUENDO_DLLInit("", "127.0.0.1", PortOfCommandLine(), 0, "", "", "msvc@quendo.test", 0);
    QUENDO_DLLSetOption("mailer", "msvc host");
    sent = QUENDO_DLLSendEmail("to@quendo.test", "linked by lld-link", "through quendo.lib", 0, 0);
    if (sent != 0 || QUENDO_DLLGetLastError(sentence, (quendo_int32)sizeof sentence) != 0) {
        QUENDO_DLLGetLastError(sentence, (quendo_int32)sizeof sentence);
        Write("not sent: ");
        Write(sentence);
        Write("\n");
        ExitProcess(1);
    }
    QUENDO_DLLUnInit();
    Write("sent\n");
    ExitProcess(0);
}
