// What a mail transaction learnt about each recipient and about the message,
// kept for the host beside the failure (when there is one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct RecipientRefusal {
    std::string address;
    int code = 0;
    // The reply's text without its code, its lines joined by a blank.
    std::string text;
};

struct DeliveryReport {
    // Envelope recipients in the order sent.
    std::vector<std::string> accepted;
    std::vector<RecipientRefusal> refused;
    // The whole reply to the end of data (its lines separated by CR LF);
    // empty when none came.
    std::string finalReply;
    std::string queueId;
    // Of the reply that decided the outcome, when the server offers
    // ENHANCEDSTATUSCODES.
    std::string enhancedCode;
    // The end-of-data line went out whole: from here on, a silent or lost
    // connection leaves the message's fate unknown.
    bool endOfDataWritten = false;
};

// The refusal of `address` by `reply` (a whole reply, lines separated by CR
// LF).
RecipientRefusal RefusalOf(std::string_view address, int code, std::string_view reply);

// One address a line, each line ended by LF.
std::string AcceptedLines(const DeliveryReport& report);
// "address code text", one a line, each line ended by LF.
std::string RefusedLines(const DeliveryReport& report);
// "a@x (550 5.1.1 unknown user), b@y (450 try later)" for a sentence.
std::string RefusedList(const DeliveryReport& report);
