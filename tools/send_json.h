// quendo-send --json: the outcome of a send as one JSON object, for scripts.
#pragma once

#include <string>

// What the library told of one send or queueing.
struct SendOutcome {
    // The library's status word (sent, partial, refused, temporary, unknown,
    // cancelled, queued); empty when the message never went out.
    std::string libraryStatus;
    int number = 0;
    std::string kind;
    std::string sentence;
    std::string messageId;
    std::string queueId;
    // One address a line; a refused one followed by its reply.
    std::string accepted;
    std::string refused;
};

// {"status", "number", "kind", "sentence", "message_id", "queue_id",
// "accepted": [...], "refused": [{"address", "reply"}...]} on one line. The
// status is sent, partial, failed, cancelled or queued.
std::string OutcomeJson(const SendOutcome& outcome);
