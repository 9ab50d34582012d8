// A host process of the soak: sets the options given as NAME=VALUE, sends
// COUNT messages to HOST:PORT through the shared library, each with its own
// token (TAG-number) in the subject and the body, and reports its resident
// memory after the first 100 sends and after the last. Exits 1 when a send
// failed or an option was refused, 2 when the resident memory grew by more
// than 1 MiB between the two readings.
//
// Two of the NAME=VALUE pairs are the sender's own: outcomes=FILE writes
// each message's outcome to FILE ("TOKEN ok", "TOKEN unknown" when the
// library says the server may have accepted it, "TOKEN failed NUMBER"), and
// failed sends are then expected (the chaos soak); recipients=2 sends every
// message to refused@quendo.test as well.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "include/quendo.h"

namespace {

constexpr int warmUpSends = 100;
constexpr long allowedGrowthKiB = 1024;

struct SenderChoices {
    std::FILE* outcomes = nullptr;
    bool secondRecipient = false;
};

// Takes the sender's own pair; false for an option of the library.
bool TakeSenderChoice(const std::string& name, const std::string& value, SenderChoices& choices) {
    if (name == "outcomes") {
        choices.outcomes = std::fopen(value.c_str(), "w");
        return choices.outcomes != nullptr;
    }
    if (name == "recipients") {
        choices.secondRecipient = value == "2";
        return true;
    }
    return false;
}

// What the library says of the last send: "ok", "unknown" or "failed".
const char* OutcomeOfLastSend(int result) {
    char status[32] = {};
    QUENDO_DLLGetLastResult("status", status, sizeof status);
    if (result == 0) return "ok";
    return std::strcmp(status, "unknown") == 0 ? "unknown" : "failed";
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long residentPages = 0;
    statm >> pages >> residentPages;
    return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: soak_sender HOST PORT TAG COUNT [NAME=VALUE...]\n");
        return 64;
    }
    const char* host = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string tag = argv[3];
    const int count = std::atoi(argv[4]);

    QUENDO_DLLInit("", host, port, 0, "", "", "soak@quendo.test", 0);
    SenderChoices choices;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        const std::size_t equals = option.find('=');
        const std::string name = option.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : option.substr(equals + 1);
        if (equals == std::string::npos ||
            (!TakeSenderChoice(name, value, choices) &&
             QUENDO_DLLSetOption(name.c_str(), value.c_str()) != 0)) {
            std::fprintf(stderr, "%s: option %s refused\n", tag.c_str(), option.c_str());
            return 1;
        }
    }
    int failed = 0;
    long afterWarmUp = 0;
    for (int i = 0; i < count; ++i) {
        const std::string token = tag + "-" + std::to_string(i);
        const std::string subject = "soak " + token;
        const std::string body = "soak message " + token + "\r\n";
        const char* to =
            choices.secondRecipient ? "sink@quendo.test,refused@quendo.test" : "sink@quendo.test";
        const int result = QUENDO_DLLSendEmail(to, subject.c_str(), body.c_str(), 0, 0);
        if (choices.outcomes) {
            char sentence[256];
            const int number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
            std::fprintf(choices.outcomes, "%s %s %d\n", token.c_str(), OutcomeOfLastSend(result),
                         number);
            if (result != 0) ++failed;
        } else if (result != 0) {
            if (failed == 0) {
                char sentence[256];
                QUENDO_DLLGetLastError(sentence, sizeof sentence);
                std::fprintf(stderr, "%s: %s failed: %s\n", tag.c_str(), token.c_str(), sentence);
            }
            ++failed;
        }
        if (i + 1 == warmUpSends) afterWarmUp = ResidentKiB();
    }
    // Kept connections end here, within the run.
    QUENDO_DLLUnInit();
    const long atEnd = ResidentKiB();
    if (count < warmUpSends) afterWarmUp = atEnd;
    const long growth = atEnd - afterWarmUp;
    std::printf(
        "%s: %d sent, %d failed; resident %ld KiB after %d sends, %ld KiB after %d "
        "(growth %ld KiB)\n",
        tag.c_str(), count, failed, afterWarmUp, warmUpSends, atEnd, count, growth);
    if (choices.outcomes && std::fclose(choices.outcomes) != 0) return 1;
    if (failed != 0 && !choices.outcomes) return 1;
    return growth > allowedGrowthKiB ? 2 : 0;
}
