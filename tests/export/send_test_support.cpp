/*
 * Builds SMTP dialogues as lists of steps for a scripted server, cuts the message out of a
 * transcript, and composes the log lines a send should write. Scripts are joined from pieces in
 * protocol order, so a test can replace the piece where its send is to fail. A transcript goes
 * through DataText first, and the result through HeaderOf or BodyOf. The log lines are filled into
 * the export layer's own format texts, so a change of wording there reaches the tests too.
 */
#include "tests/export/send_test_support.h"

#include <memory>

#include "export/send_log_texts.h"
#include "tests/support/test_environment.h"

namespace sendtest {

using testsupport::CloseConnection;
using testsupport::Expect;
using testsupport::ReceiveUntil;
using testsupport::ScriptStep;
using testsupport::Send;

namespace {

// The first line break also ends the last line of the message. SMTP clients double a dot that
// starts a line, so message text cannot form this mark.
constexpr const char* END_OF_DATA = "\r\n.\r\n";

// Base64 of USER and PASSWORD, and of the two LOGIN prompts.
constexpr const char* USER_BASE64 = "dXNlcg==";
constexpr const char* PASSWORD_BASE64 = "c2VjcmV0";

}  // namespace

std::vector<ScriptStep> OpeningSteps(std::int32_t loginFlag) {
    if (loginFlag != 1) {
        return {Send("220 scripted ready\r\n"),
                Expect("HELO " + testsupport::MachineHostName() + "\r\n"), Send("250 hello\r\n")};
    }
    // In a reply of several lines "250-" announces more and "250 " ends it; AUTH LOGIN must be
    // offered here for the client to go on.
    return {Send("220 scripted ready\r\n"),
            Expect("EHLO " + testsupport::MachineHostName() + "\r\n"),
            Send("250-hello\r\n250 AUTH LOGIN\r\n"),
            Expect("AUTH LOGIN\r\n"),
            Send("334 VXNlcm5hbWU6\r\n"),
            Expect(std::string(USER_BASE64) + "\r\n"),
            Send("334 UGFzc3dvcmQ6\r\n"),
            Expect(std::string(PASSWORD_BASE64) + "\r\n"),
            Send("235 welcome\r\n")};
}

std::vector<ScriptStep> EnvelopeSteps(const std::string& sender,
                                      const std::vector<std::string>& recipients) {
    std::vector<ScriptStep> steps{Expect("MAIL FROM:<" + sender + ">\r\n"), Send("250 ok\r\n")};
    for (const std::string& recipient : recipients) {
        steps.push_back(Expect("RCPT TO:<" + recipient + ">\r\n"));
        steps.push_back(Send("250 ok\r\n"));
    }
    return steps;
}

std::vector<ScriptStep> DataAndQuitSteps() {
    return {Expect("DATA\r\n"),     Send("354 go ahead\r\n"), ReceiveUntil(END_OF_DATA),
            Send("250 queued\r\n"), Expect("QUIT\r\n"),       Send("221 bye\r\n"),
            CloseConnection()};
}

// Ends the scripts of failed sends and, unlike DataAndQuitSteps, has no step that closes the
// connection.
std::vector<ScriptStep> Quit() {
    return {Expect("QUIT\r\n"), Send("221 bye\r\n")};
}

std::vector<ScriptStep> AcceptingScript(const std::vector<std::string>& recipients,
                                        std::int32_t loginFlag, const std::string& sender) {
    return Join({OpeningSteps(loginFlag), EnvelopeSteps(sender, recipients), DataAndQuitSteps()});
}

std::vector<ScriptStep> Join(std::initializer_list<std::vector<ScriptStep>> pieces) {
    std::vector<ScriptStep> script;
    for (const auto& piece : pieces) script.insert(script.end(), piece.begin(), piece.end());
    return script;
}

std::string DataText(const std::string& transcript) {
    const std::string data = "DATA\r\n";
    const std::size_t start = transcript.find(data);
    if (start == std::string::npos) return "";
    const std::size_t textStart = start + data.size();
    // Searching from behind the DATA line and leaving the mark out, "DATA\r\nHi\r\n.\r\n" gives
    // "Hi", without its line break.
    const std::size_t end = transcript.find(END_OF_DATA, textStart);
    if (end == std::string::npos) return "";
    return transcript.substr(textStart, end - textStart);
}

std::string HeaderOf(const std::string& data) {
    const std::size_t end = data.find("\r\n\r\n");
    // The 4 keeps the blank line with the header. Without one, all of the text is header and
    // BodyOf gives "", so the two parts always add up to the input.
    return end == std::string::npos ? data : data.substr(0, end + 4);
}

std::string BodyOf(const std::string& data) {
    const std::size_t end = data.find("\r\n\r\n");
    return end == std::string::npos ? "" : data.substr(end + 4);
}

std::uint16_t ClosedPort() {
    auto listener = std::make_unique<testsupport::ScriptedServer>(std::vector<ScriptStep>{});
    const std::uint16_t port = listener->Port();
    // Closing the listener frees the port, so its number must be read before this.
    listener.reset();
    return port;
}

namespace {

// Replaces the first "%s" only; the format must contain one.
std::string Fill(const char* format, const std::string& value) {
    const std::string text(format);
    const std::size_t at = text.find("%s");
    return text.substr(0, at) + value + text.substr(at + 2);
}

}  // namespace

std::string ParametersLine(const std::string& recipients, const std::string& subject,
                           const std::string& content) {
    // Each pass fills the first "%s" still left, so the order of the calls is the order in the
    // text, and a value that is not the last must not contain "%s" itself.
    std::string line = Fill(SEND_PARAMETERS_TEXT, "Veltrano");
    line = Fill(line.c_str(), recipients);
    line = Fill(line.c_str(), subject);
    return Fill(line.c_str(), content);
}

std::string ErrorLine(const std::string& errorText) {
    return Fill(SEND_ERROR_TEXT, errorText);
}

std::string OpenFailedLine(int lastError) {
    std::string text(OPEN_FAILED_TEXT);
    text.replace(text.find("%d"), 2, std::to_string(lastError));
    return ErrorLine(text);
}

std::string TransmitFailedLine(const std::string& reply) {
    return ErrorLine(Fill(TRANSMIT_FAILED_TEXT, reply));
}

}  // namespace sendtest
