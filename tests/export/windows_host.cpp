// A small Windows host for the interoperability tests: it loads quendo.dll
// with LoadLibrary, checks that the ordinals 1 to 6 give the functions of
// their names, and sends one message through them.
//
//   windows_host PORT LOGINFLAG USER SENDER RECIPIENTS SUBJECT_HEX BODY_HEX
//                [OPTION=VALUE ...] [--ex CC BCC HTML_HEX ATTACHMENTS]
//
// The texts come hex-encoded, so that their bytes (GB2312, say) reach the
// library unchanged by the command line's code page; the password comes from
// the environment variable QUENDO_PASSWORD, the server's name from
// QUENDO_SERVER (default 127.0.0.1). Each OPTION=VALUE is set with
// QUENDO_DLLSetOption before the send; --ex sends with QUENDO_DLLSendEmailEx
// instead of QUENDO_DLLSendEmail. After a failed send it prints the number
// and sentence of QUENDO_DLLGetLastError. Exit status 0 when the server
// accepted the message, 1 when it did not, 2 when the library, its exports
// or an option are wrong.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/library_loader.h"

namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return bytes;
}

bool OrdinalsMatchNames(const LibraryLoader& library) {
    const char* names[] = {"QUENDO_DLLInit",      "QUENDO_DLLUnInit",      "QUENDO_DLLSendEmail",
                           "QUENDO_DLLSetOption", "QUENDO_DLLSendEmailEx", "QUENDO_DLLGetLastError"};
    for (unsigned ordinal = 1; ordinal <= 6; ++ordinal) {
        void* byOrdinal = library.FindByOrdinal(ordinal);
        if (!byOrdinal || byOrdinal != library.FindByName(names[ordinal - 1])) {
            std::printf("ordinal %u does not give %s\n", ordinal, names[ordinal - 1]);
            return false;
        }
    }
    return true;
}

void PrintLastError(const LibraryLoader& library) {
    char sentence[1024];
    const int number = library.GetLastError()(sentence, sizeof sentence);
    std::printf("last error %d: %s\n", number, sentence);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::puts("usage: windows_host PORT LOGINFLAG USER SENDER RECIPIENTS SUBJECT_HEX BODY_HEX "
                  "[OPTION=VALUE ...] [--ex CC BCC HTML_HEX ATTACHMENTS]");
        return 2;
    }
    LibraryLoader library;
    if (!library.Load(LibraryLoader::DefaultName())) {
        std::printf("%s\n", library.Failure().c_str());
        return 2;
    }
    if (!OrdinalsMatchNames(library)) return 2;
    int next = 8;
    for (; next < argc && std::string(argv[next]) != "--ex"; ++next) {
        const std::string option = argv[next];
        const std::size_t equals = option.find('=');
        if (library.SetOption()(option.substr(0, equals).c_str(),
                                option.substr(equals + 1).c_str()) != 0) {
            PrintLastError(library);
            return 2;
        }
    }
    const char* password = std::getenv("QUENDO_PASSWORD");
    const char* server = std::getenv("QUENDO_SERVER");
    library.Init()("", server ? server : "127.0.0.1", std::atoi(argv[1]), std::atoi(argv[2]), argv[3],
                   password ? password : "", argv[4], 0);
    const std::string subject = FromHex(argv[6]);
    const std::string body = FromHex(argv[7]);
    int result = -1;
    if (next + 4 < argc) {
        const std::string html = FromHex(argv[next + 3]);
        result = library.SendEmailEx()(argv[5], argv[next + 1], argv[next + 2], subject.c_str(),
                                       body.c_str(), html.c_str(), argv[next + 4]);
    } else {
        result = library.SendEmail()(argv[5], subject.c_str(), body.c_str(), 0, 0);
    }
    if (result != 0) PrintLastError(library);
    library.UnInit()();
    std::printf("send result %d\n", result);
    return result == 0 ? 0 : 1;
}
