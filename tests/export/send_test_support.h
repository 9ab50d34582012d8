// Scripts and helpers shared by the tests of the send operation and of the
// exported functions: the SMTP dialogue a send has with the scripted server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scripted_server.h"

namespace sendtest {

inline constexpr const char* SENDER = "sender@quendo.test";
inline constexpr const char* USER = "user";
inline constexpr const char* PASSWORD = "secret";

// The greeting and the HELO (loginFlag other than 1) or EHLO with the LOGIN
// exchange for USER and PASSWORD (loginFlag 1).
std::vector<testsupport::ScriptStep> OpeningSteps(std::int32_t loginFlag);
// MAIL FROM for `sender`, one accepted RCPT per address.
std::vector<testsupport::ScriptStep> EnvelopeSteps(const std::string& sender,
                                                   const std::vector<std::string>& recipients);
// DATA accepted, the message taken in, its end answered with 250, QUIT with 221.
std::vector<testsupport::ScriptStep> DataAndQuitSteps();
// QUIT answered with 221.
std::vector<testsupport::ScriptStep> Quit();
// A whole successful plain send.
std::vector<testsupport::ScriptStep> AcceptingScript(const std::vector<std::string>& recipients,
                                                     std::int32_t loginFlag = 0,
                                                     const std::string& sender = SENDER);

std::vector<testsupport::ScriptStep> Join(
    std::initializer_list<std::vector<testsupport::ScriptStep>> pieces);

// The message text of a transcript: what came between DATA's 354 and the end
// of data line.
std::string DataText(const std::string& transcript);
// The header of a message text, up to and including its empty line.
std::string HeaderOf(const std::string& data);
// What follows the header's empty line.
std::string BodyOf(const std::string& data);

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t ClosedPort();

// The log texts of the export layer, filled in as the send writes them.
std::string ParametersLine(const std::string& recipients, const std::string& subject,
                           const std::string& content);
std::string ErrorLine(const std::string& errorText);
std::string OpenFailedLine(int lastError);
std::string TransmitFailedLine(const std::string& reply);

}  // namespace sendtest
