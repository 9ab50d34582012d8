// A small Windows host for the interoperability tests: it loads quendo.dll
// with LoadLibrary, checks that the ordinals 1 to 3 give the functions of
// their names, and sends one message through them.
//
//   windows_host PORT LOGINFLAG USER SENDER RECIPIENTS SUBJECT_HEX BODY_HEX
//
// The subject and body come hex-encoded, so that their bytes (GB2312, say)
// reach the library unchanged by the command line's code page; the password
// comes from the environment variable QUENDO_PASSWORD. Exit status 0 when the
// server accepted the message, 1 when it did not, 2 when the library or its
// exports are wrong.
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
    const char* names[] = {"QUENDO_DLLInit", "QUENDO_DLLUnInit", "QUENDO_DLLSendEmail"};
    for (unsigned ordinal = 1; ordinal <= 3; ++ordinal) {
        void* byOrdinal = library.FindByOrdinal(ordinal);
        if (!byOrdinal || byOrdinal != library.FindByName(names[ordinal - 1])) {
            std::printf("ordinal %u does not give %s\n", ordinal, names[ordinal - 1]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::puts("usage: windows_host PORT LOGINFLAG USER SENDER RECIPIENTS SUBJECT_HEX BODY_HEX");
        return 2;
    }
    LibraryLoader library;
    if (!library.Load(LibraryLoader::DefaultName())) {
        std::printf("%s\n", library.Failure().c_str());
        return 2;
    }
    if (!OrdinalsMatchNames(library)) return 2;
    const char* password = std::getenv("QUENDO_PASSWORD");
    library.Init()("", "127.0.0.1", std::atoi(argv[1]), std::atoi(argv[2]), argv[3],
                   password ? password : "", argv[4], 0);
    const std::string subject = FromHex(argv[6]);
    const std::string body = FromHex(argv[7]);
    const int result = library.SendEmail()(argv[5], subject.c_str(), body.c_str(), 0, 0);
    library.UnInit()();
    std::printf("send result %d\n", result);
    return result == 0 ? 0 : 1;
}
