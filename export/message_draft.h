// A message a host builds a call at a time through the message interface:
// its fields, custom header lines, attachments and progress callback, and
// what its last send gave.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/quendo.h"
#include "mime/mail_message.h"

struct DraftAttachment {
    // A file read when the message is written, or bytes copied at once.
    std::string path;
    std::shared_ptr<const std::string> bytes;
    std::string name;
    std::string contentType;
    // Non-empty: an inline part the HTML refers to as "cid:<contentId>".
    std::string contentId;
};

struct DraftResult {
    std::string status;
    std::string messageId;
    std::string reply;
    std::uint64_t bytes = 0;
    std::string queueId;
    std::string enhancedCode;
    // One address a line; refused ones with their reply code and text.
    std::string accepted;
    std::string refused;
};

struct MessageDraft {
    // QUENDO_DLLMessageSet's fields by name; a field not here is unset.
    std::map<std::string, std::string> fields;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<DraftAttachment> attachments;
    QuendoProgressCallback progress = nullptr;
    void* progressContext = nullptr;
    // The Message-ID and Date of every send and save, fixed by the first.
    std::string messageId;
    std::string dateText;
    // The composed message, kept while the draft does not change, so that a
    // save and a send carry the same bytes (boundaries included).
    std::unique_ptr<CMailMessage> composed;
    bool hasResult = false;
    DraftResult result;

    std::string Field(const std::string& name) const {
        const auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    }
};
