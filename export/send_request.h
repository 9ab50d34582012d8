// What a host hands over for one message.
#pragma once

#include <string>
#include <vector>

struct SendRequest {
    std::string to;
    std::string cc;
    std::string bcc;
    std::string subject;
    std::string text;
    std::string html;
    std::vector<std::string> attachments;
    // QUENDO_DLLSendEmailEx: the structure follows the parts given. Otherwise
    // the message is QUENDO_DLLSendEmail's, shaped by the settings' switches.
    bool rich = false;
};

// The paths of a "|"-separated list; empty entries are dropped.
std::vector<std::string> SplitAttachmentList(const std::string& list);
