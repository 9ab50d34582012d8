#include "tools/send_json.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Whatever did not reach the server for good is a failure to a script; the
// kind and the sentence tell which.
std::string ScriptStatus(const std::string& libraryStatus) {
    for (const char* kept : {"sent", "partial", "cancelled", "queued"}) {
        if (libraryStatus == kept) return libraryStatus;
    }
    return "failed";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// "address code text" each.
Json RefusedRecipients(const std::string& text) {
    Json refused = Json::array();
    for (const std::string& line : Lines(text)) {
        const std::size_t blank = line.find(' ');
        refused.push_back({{"address", line.substr(0, blank)},
                           {"reply", blank == line.npos ? "" : line.substr(blank + 1)}});
    }
    return refused;
}

}  // namespace

std::string OutcomeJson(const SendOutcome& outcome) {
    const Json object = {
        {"status", ScriptStatus(outcome.libraryStatus)},
        {"number", outcome.number},
        {"kind", outcome.kind},
        {"sentence", outcome.sentence},
        {"message_id", outcome.messageId},
        {"queue_id", outcome.queueId},
        {"accepted", Lines(outcome.accepted)},
        {"refused", RefusedRecipients(outcome.refused)},
    };
    // Texts in the message's charset are not always UTF-8: replaced, not
    // thrown on.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}
