// The English sentence a host reads from QUENDO_DLLGetLastError after a
// failed send: the step, the cause, and the server's reply when it had one,
// e.g. "login refused by mail.example.com: 535 5.7.8 Authentication
// credentials invalid".
#pragma once

#include <cstdint>
#include <string>

#include "smtp/session_options.h"

struct FailureFacts {
    FailureKind kind = FailureKind::None;
    SessionStep step = SessionStep::None;
    std::uint32_t number = 0;
    std::string host;
    std::int32_t port = 0;
    // The address of a refused sender or recipient.
    std::string address;
    // The server's reply on one line; empty when the failure was no answer.
    std::string reply;
    // Its code (0 for none) and RFC 3463 code (when the server offers them).
    std::int32_t replyCode = 0;
    std::string enhancedCode;
    // More than the number can say (a TLS refusal's reason ...).
    std::string detail;
    std::uint32_t timeoutMs = 0;
};

std::string DescribeFailure(const FailureFacts& facts);

// A sentence as a host may print it: on one line (every line break, a
// reply's CR LF among them, becomes a space), and every other control byte
// escaped as the log escapes it, so that no outside text can start a line of
// its own or drive a terminal.
std::string PrintableSentence(const std::string& sentence);

// The reason for a file that cannot be read, from the number the platform
// layer left ("the file does not exist", ...).
std::string FileFailureReason(std::uint32_t number);
