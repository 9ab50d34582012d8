// A Windows host that loads quendo.dll by its full path, as a program loads a
// plug-in from a folder of its own, and sends one message through it.
//
//   plugin_host LIBRARY_PATH PORT
//
// Exit status 0 when the server accepted the message, 1 when it did not, 2
// when the library could not be loaded.
#include <cstdio>
#include <cstdlib>

#include "tools/library_loader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::puts("usage: plugin_host LIBRARY_PATH PORT");
        return 2;
    }
    LibraryLoader library;
    if (!library.Load(argv[1])) {
        std::printf("cannot load %s: %s\n", argv[1], library.Failure().c_str());
        return 2;
    }
    library.Init()("", "127.0.0.1", std::atoi(argv[2]), 0, "", "", "plugin@quendo.test", 0);
    const int result = library.SendEmail()("to@quendo.test", "plug-in", "sent from a plug-in", 0, 0);
    library.UnInit()();
    std::printf("send: %d\n", result);
    return result == 0 ? 0 : 1;
}
