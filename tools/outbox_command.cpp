#include "tools/outbox_command.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "export/outbox/outbox.h"
#include "tools/library_loader.h"

namespace {

const char* const OUTBOX_USAGE = R"(Usage: quendo-send outbox COMMAND --outbox FOLDER [OPTION]...
Look at and act on the messages an outbox folder holds.

Commands:
  list         one message a line: its Message-ID and its state line
  flush        attempt every queued message now (through the library); exit
               status 0 once none is queued or delivering
  retry ID     queue a failed or held message again, due now
  drop ID      remove a message that is not being delivered
ID is a Message-ID, with or without its angle brackets.

Options:
  --outbox FOLDER    the outbox folder (required)
  --timeout SECONDS  flush: how long to try, 1 to 3600 (default 60)
  --library PATH     the library to load for list and flush

Messages that log in are delivered by a process holding their account's
password: flush delivers the others.

Exit status: 0 done, 1 the command failed (unknown message, a message being
delivered, messages left queued after a flush), 2 wrong command line.
)";

struct OutboxArguments {
    std::string command;
    std::string id;
    std::string folder;
    long timeoutS = 60;
    std::string library = LibraryLoader::DefaultPath(QUENDO_LIBRARY_FOLDER);
};

bool NeedsId(const std::string& command) {
    return command == "retry" || command == "drop";
}

bool Parse(int argc, char** argv, OutboxArguments& arguments, std::string& wrong) {
    if (argc < 3) {
        wrong = "outbox needs a command";
        return false;
    }
    arguments.command = argv[2];
    int next = 3;
    if (NeedsId(arguments.command)) {
        if (argc < 4) {
            wrong = arguments.command + " needs a message id";
            return false;
        }
        arguments.id = argv[next++];
    } else if (arguments.command != "list" && arguments.command != "flush") {
        wrong = "unknown outbox command: " + arguments.command;
        return false;
    }
    for (; next < argc; next += 2) {
        const std::string name = argv[next];
        if (next + 1 >= argc) {
            wrong = name + " needs a value";
            return false;
        }
        const std::string value = argv[next + 1];
        char* end = nullptr;
        if (name == "--outbox") {
            arguments.folder = value;
        } else if (name == "--library") {
            arguments.library = value;
        } else if (name == "--timeout") {
            arguments.timeoutS = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || arguments.timeoutS < 1 ||
                arguments.timeoutS > 3600) {
                wrong = "bad --timeout: " + value;
                return false;
            }
        } else {
            wrong = "unknown option: " + name;
            return false;
        }
    }
    if (arguments.folder.empty()) wrong = "--outbox is missing";
    return wrong.empty();
}

// retry and drop work on the folder itself: no delivery is involved.
int ChangeOne(const OutboxArguments& arguments) {
    Outbox outbox(arguments.folder, OutboxPolicy());
    const bool done =
        arguments.command == "retry" ? outbox.Retry(arguments.id) : outbox.Drop(arguments.id);
    if (done) return 0;
    std::cerr << "quendo-send: no message " << arguments.id << " can be "
              << (arguments.command == "retry" ? "queued again" : "dropped")
              << " (unknown, or being delivered)\n";
    return 1;
}

std::string LastError(const LibraryLoader& library) {
    char sentence[2048];
    library.GetLastError()(sentence, sizeof sentence);
    return sentence;
}

int ThroughLibrary(const OutboxArguments& arguments) {
    LibraryLoader library;
    if (!library.Load(arguments.library)) {
        std::cerr << "quendo-send: " << library.Failure() << "\n";
        return 1;
    }
    auto list =
        reinterpret_cast<QuendoOutboxListFunction>(library.FindByName("QUENDO_DLLOutboxList"));
    auto flush =
        reinterpret_cast<QuendoOutboxFlushFunction>(library.FindByName("QUENDO_DLLOutboxFlush"));
    if (!list || !flush) {
        std::cerr << "quendo-send: the library has no outbox\n";
        return 1;
    }
    library.SetOption()("outbox", arguments.folder.c_str());
    int status = 0;
    if (arguments.command == "flush") {
        status = flush(static_cast<std::int32_t>(arguments.timeoutS * 1000)) == 0 ? 0 : 1;
        if (status != 0) std::cerr << "quendo-send: " << LastError(library) << "\n";
    } else {
        const std::int32_t length = list(nullptr, 0);
        std::vector<char> listing(static_cast<std::size_t>(length < 0 ? 0 : length) + 1);
        list(listing.data(), static_cast<std::int32_t>(listing.size()));
        std::cout << listing.data();
    }
    library.UnInit()();
    return status;
}

}  // namespace

int RunOutboxCommand(int argc, char** argv) {
    OutboxArguments arguments;
    std::string wrong;
    if (argc >= 3 && (std::string(argv[2]) == "--help" || std::string(argv[2]) == "-h")) {
        std::cout << OUTBOX_USAGE;
        return 0;
    }
    if (!Parse(argc, argv, arguments, wrong)) {
        std::cerr << "quendo-send: " << wrong << "\n(quendo-send outbox --help explains)\n";
        return 2;
    }
    return NeedsId(arguments.command) ? ChangeOne(arguments) : ThroughLibrary(arguments);
}
