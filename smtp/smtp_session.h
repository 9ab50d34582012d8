// One SMTP client session over one TCP connection: opening with the greeting
// and an optional login, the mail transaction, and closing with QUIT.
//
// Every operation blocks its thread and reports failure by returning false
// with the cause in the thread's last-error slot; the server's last reply
// stays available through GetLastReply.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/log_line.h"
#include "smtp/session_options.h"
#include "smtp/session_socket.h"
#include "smtp/smtp_auth_method.h"

class CMailAddress;
class CMailBodyPart;
class CMailMessage;

class CSmtpSession {
  public:
    // `replyTimeoutMs` bounds every wait of the session: the silence of a
    // server while a reply is awaited, a connection attempt, and a send that
    // the server does not take in.
    explicit CSmtpSession(std::uint32_t replyTimeoutMs = 60000);
    // A session still connected is closed first (QUIT, reply 221).
    virtual ~CSmtpSession();
    CSmtpSession(const CSmtpSession&) = delete;
    CSmtpSession& operator=(const CSmtpSession&) = delete;

    // Ignores its arguments and returns true; nothing in the library calls it.
    virtual bool ProgressHook(std::int32_t done, std::int32_t total);
    // Reads one whole reply and reports whether one of its lines carries
    // `expectedCode`.
    virtual bool AwaitReply(int expectedCode);
    // The reader behind AwaitReply. It starts in the caller's `buffer` of
    // `bufferSize` bytes and grows by `growBy` bytes when a receipt fills it;
    // `*grownBuffer` (null on entry) then holds the block it last allocated
    // with new char[], which the caller releases with delete[]. A reply is
    // whole at its final line. It fails with WSAETIMEDOUT after
    // replyTimeoutMs of silence, with WSAEMSGSIZE when a reply grows past
    // maxReplyLength bytes, with WSAEPROTONOSUPPORT when no line carries the
    // expected code, and with the socket layer's code when the connection
    // fails or closes.
    virtual bool ReceiveReply(char* buffer, int bufferSize, const char* terminator,
                              int expectedCode, char** grownBuffer, int growBy);

    std::string GetLastReply() const;

    // Chooses TLS, verification, the greeting name and pipelining for the
    // sessions opened after it; without a call the defaults hold.
    void SetOptions(const SessionOptions& options) { options_ = options; }
    // The step that failed last, with its number and the server's reply.
    const SessionFailure& LastFailure() const { return lastFailure_; }

    // Creates the socket, connects (binding first to `bindAddress` unless it
    // is null or empty), awaits the greeting 220, then greets with HELO for
    // Auth_None or with EHLO and the chosen login. A failure after the
    // connection closes the session (QUIT).
    bool OpenSession(const char* serverHost, SmtpAuthMethod authMethod, const char* userName,
                     const char* password, int port, const char* bindAddress);
    bool GreetBasic(const char* hostName);
    // EHLO, then the exchange `authMethod` selects; any value but the three
    // logins fails once EHLO is answered.
    bool GreetExtended(const char* hostName, const char* userName, const char* password,
                       SmtpAuthMethod authMethod);
    // QUIT (when connected) and closing of the socket; true only when the
    // server answered QUIT with 221. An unanswered QUIT leaves
    // ERROR_BAD_COMMAND.
    bool CloseSession();

    bool AuthenticateCramMd5(const char* userName, const char* password);
    bool AuthenticateLogin(const char* userName, const char* password);
    // LOGIN with clear-text prompts and answers; it succeeds only on the
    // server's 235.
    bool AuthenticateLoginPlain(const char* userName, const char* password);

    // One mail transaction: MAIL FROM, a RCPT TO for every To, Cc and Bcc
    // address, DATA, the header and the body, the end of data. The session
    // stays connected whatever the outcome.
    bool TransmitMessage(const CMailMessage& message);
    bool SendRecipient(const CMailAddress& address);
    // Sends the part (its header unless `isRoot`), its body, its children
    // depth first and, when it has children, its closing delimiter; each
    // piece is rendered, sent and released before the next, an attachment's
    // body a few lines at a time.
    bool StreamBodyPart(const CMailBodyPart& part, bool isRoot);

    // Longest reply the reader takes in.
    static constexpr std::uint32_t maxReplyLength = 1024 * 1024;

  protected:
    // The millisecond clock the reader measures silence with.
    virtual std::uint32_t ReadTickCounter();

    // Fills `format` with `texts` (see FillCommand) and sends the whole line.
    // A text holding CR or LF sends nothing and fails with ERROR_INVALID_DATA.
    bool SendCommand(std::string_view format, std::initializer_list<std::string_view> texts = {});
    // Every byte the session puts on the wire, commands included, goes
    // through here.
    virtual bool SendBytes(const char* data, std::size_t length);
    bool SendText(const std::string& text) { return SendBytes(text.data(), text.size()); }

    CSessionSocket sock;
    // Set while a QUIT is owed to the server.
    std::int32_t connected = 0;
    std::string lastReply;
    // "auto" stands for the machine's host name, which replaces it when the
    // session opens.
    std::string localHostName = "auto";
    const std::uint32_t replyTimeoutMs;
    std::int32_t lastReplyCode = 0;

  private:
    SessionOptions options_;
    SessionFailure lastFailure_;

    bool CloseAfterFailure();
    bool ParseReply(std::string_view reply, std::string_view terminator, int expectedCode);
    bool SendLoginAnswer(std::string_view answer);
    bool AwaitPrompt(std::string& prompt);
    void TakeMachineHostName();
    bool SendMessageContent(const CMailMessage& message);
    // `failureLog` carries the line of its caller, which the log line names.
    bool SendMessageText(const std::string& text, platform::LogFormat failureLog);
    bool SendPlainBody(const CMailMessage& message);
    enum class Piece { Sent, NotSent, NotRendered };
    Piece SendRenderedPiece(const CMailBodyPart& part,
                            int (CMailBodyPart::*render)(char**, int*) const);
    Piece SendPartBody(const CMailBodyPart& part);
};
