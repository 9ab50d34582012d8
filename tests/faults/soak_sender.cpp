// A host process of the soak: sets the options given as NAME=VALUE, sends
// COUNT messages to HOST:PORT through the shared library, each with its own
// token (TAG-number) in the subject and the body, and reports its resident
// memory (with queue=1 the allocator's bytes in use) after the first 100
// sends and after the last. Exits 1 when a send failed or an option was
// refused, 2 when that memory grew by more than 1 MiB between the two
// readings.
//
// Two of the NAME=VALUE pairs are the sender's own: outcomes=FILE writes
// each message's outcome to FILE ("TOKEN ok", "TOKEN unknown" when the
// library says the server may have accepted it, "TOKEN failed NUMBER"), and
// failed sends are then expected (the chaos soak); recipients=2 sends every
// message to refused@quendo.test as well; queue=1 queues every message into
// the outbox (the library's option outbox names the folder) with the
// Message-ID TOKEN@soak.quendo.test, then flushes the outbox until none is
// queued in it and writes each message's final state to the outcomes file
// ("TOKEN STATE MESSAGE-ID", STATE "missing" for one the outbox lost and
// "unqueued" for one it refused to take).
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/quendo.h"

namespace {

constexpr int warmUpSends = 100;
constexpr long allowedGrowthKiB = 1024;
constexpr const char* MESSAGE_ID_DOMAIN = "@soak.quendo.test";
// A flush is bounded generously (ten minutes): it only runs out when the
// deliveries hang. A message refused during a flush waits for the next one,
// and each flush gives every such message a fresh connection through the
// proxy, so a few dozen flushes leave nothing queued unless the outbox
// loses track of a message.
constexpr std::int32_t FLUSH_BOUND_MS = 10 * 60 * 1000;
constexpr int MOST_FLUSHES = 200;

struct SenderChoices {
    std::FILE* outcomes = nullptr;
    bool secondRecipient = false;
    bool queue = false;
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
    if (name == "queue") {
        choices.queue = value == "1";
        return true;
    }
    return false;
}

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long residentPages = 0;
    statm >> pages >> residentPages;
    return residentPages * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the process holds: its resident memory, or the allocator's bytes in
// use when it queues, since the outbox's passes over the whole shared folder
// build lists of megabytes whose pages the allocator keeps once they are
// freed; a leak shows in the bytes in use all the same.
long HeldKiB(bool queueing) {
    if (!queueing) return ResidentKiB();
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
}

std::string MessageIdOf(const std::string& token) {
    return token + MESSAGE_ID_DOMAIN;
}

// One message into the outbox, its token naming its Message-ID.
bool QueueMessage(const std::string& token, const char* to, const std::string& subject,
                  const std::string& body) {
    QUENDO_MESSAGE* message = QUENDO_DLLMessageNew();
    const bool queued =
        message && QUENDO_DLLMessageSet(message, "to", to) == 0 &&
        QUENDO_DLLMessageSet(message, "subject", subject.c_str()) == 0 &&
        QUENDO_DLLMessageSet(message, "text", body.c_str()) == 0 &&
        QUENDO_DLLMessageSet(message, "message_id", MessageIdOf(token).c_str()) == 0 &&
        QUENDO_DLLMessageQueue(message) == 0;
    QUENDO_DLLMessageFree(message);
    return queued;
}

void ReportFailure(const std::string& tag, const std::string& token) {
    char sentence[256];
    QUENDO_DLLGetLastError(sentence, sizeof sentence);
    std::fprintf(stderr, "%s: %s failed: %s\n", tag.c_str(), token.c_str(), sentence);
}

// Flushes until none is queued or delivering in the folder, which the other
// processes share: the number of flushes it took, or -1.
int FlushUntilEmpty() {
    for (int flushes = 1; flushes <= MOST_FLUSHES; ++flushes) {
        if (QUENDO_DLLOutboxFlush(FLUSH_BOUND_MS) == 0) return flushes;
    }
    return -1;
}

// Each message's state word by its Message-ID, from the outbox's listing.
std::unordered_map<std::string, std::string> OutboxStates() {
    const std::int32_t length = QUENDO_DLLOutboxList(nullptr, 0);
    std::string listing(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, '\0');
    QUENDO_DLLOutboxList(listing.data(), static_cast<std::int32_t>(listing.size()));
    std::unordered_map<std::string, std::string> states;
    std::istringstream lines(listing.c_str());
    std::string messageId;
    std::string state;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream(line) >> messageId >> state;
        if (messageId.size() >= 2 && messageId.front() == '<') {
            messageId = messageId.substr(1, messageId.size() - 2);
        }
        states[messageId] = state;
    }
    return states;
}

// Flushes, then writes the final state of each of this process's messages.
// Returns 1 when the flushes never emptied the outbox or it lost a message.
int FlushAndReport(std::FILE* outcomes, const std::string& tag, const std::vector<bool>& unqueued) {
    const int flushes = FlushUntilEmpty();
    if (flushes < 0) {
        std::fprintf(stderr, "%s: still queued after %d flushes\n", tag.c_str(), MOST_FLUSHES);
    } else {
        std::printf("%s: the outbox was empty after %d flushes\n", tag.c_str(), flushes);
    }
    const std::unordered_map<std::string, std::string> states = OutboxStates();
    int missing = 0;
    for (std::size_t i = 0; i < unqueued.size(); ++i) {
        const std::string token = tag + "-" + std::to_string(i);
        const std::string messageId = MessageIdOf(token);
        const auto found = states.find(messageId);
        const char* state = unqueued[i]             ? "unqueued"
                            : found != states.end() ? found->second.c_str()
                                                    : "missing";
        if (found == states.end() && !unqueued[i]) ++missing;
        if (outcomes) std::fprintf(outcomes, "%s %s %s\n", token.c_str(), state, messageId.c_str());
    }
    return flushes < 0 || missing != 0 ? 1 : 0;
}

// What the library says of the last send: "ok", "unknown" or "failed".
const char* OutcomeOfLastSend(int result) {
    char status[32] = {};
    QUENDO_DLLGetLastResult("status", status, sizeof status);
    if (result == 0) return "ok";
    return std::strcmp(status, "unknown") == 0 ? "unknown" : "failed";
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
    std::vector<bool> unqueued(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        const std::string token = tag + "-" + std::to_string(i);
        const std::string subject = "soak " + token;
        const std::string body = "soak message " + token + "\r\n";
        const char* to =
            choices.secondRecipient ? "sink@quendo.test,refused@quendo.test" : "sink@quendo.test";
        if (choices.queue) {
            if (!QueueMessage(token, to, subject, body)) {
                if (failed == 0) ReportFailure(tag, token);
                unqueued[static_cast<std::size_t>(i)] = true;
                ++failed;
            }
        } else {
            const int result = QUENDO_DLLSendEmail(to, subject.c_str(), body.c_str(), 0, 0);
            if (choices.outcomes) {
                char sentence[256];
                const int number = QUENDO_DLLGetLastError(sentence, sizeof sentence);
                std::fprintf(choices.outcomes, "%s %s %d\n", token.c_str(),
                             OutcomeOfLastSend(result), number);
                if (result != 0) ++failed;
            } else if (result != 0) {
                if (failed == 0) ReportFailure(tag, token);
                ++failed;
            }
        }
        if (i + 1 == warmUpSends) afterWarmUp = HeldKiB(choices.queue);
    }
    if (choices.queue) failed += FlushAndReport(choices.outcomes, tag, unqueued);
    // Kept connections end here, within the run, and so does the outbox's
    // worker.
    QUENDO_DLLUnInit();
    const long atEnd = HeldKiB(choices.queue);
    if (count < warmUpSends) afterWarmUp = atEnd;
    const long growth = atEnd - afterWarmUp;
    std::printf("%s: %d %s, %d failed; %s %ld KiB after %d, %ld KiB after %d (growth %ld KiB)\n",
                tag.c_str(), count, choices.queue ? "queued" : "sent", failed,
                choices.queue ? "allocated" : "resident", afterWarmUp, warmUpSends, atEnd, count,
                growth);
    if (choices.outcomes && std::fclose(choices.outcomes) != 0) return 1;
    if (failed != 0 && (!choices.outcomes || choices.queue)) return 1;
    return growth > allowedGrowthKiB ? 2 : 0;
}
