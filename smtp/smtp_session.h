// One SMTP client session over one TCP connection: opening with the greeting
// and an optional login, the mail transaction, and closing with QUIT.
//
// Every operation blocks its thread and reports failure by returning false
// with the cause in the thread's last-error slot; the server's last reply
// stays available through GetLastReply.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_line.h"
#include "smtp/byte_stream.h"
#include "smtp/delivery_report.h"
#include "smtp/envelope_address.h"
#include "smtp/inbound_buffer.h"
#include "smtp/message_source.h"
#include "smtp/sent_secrets.h"
#include "smtp/server_capabilities.h"
#include "smtp/session_observer.h"
#include "smtp/session_options.h"
#include "smtp/smtp_auth_method.h"
#include "smtp/smtp_command.h"
#include "smtp/smtp_reply.h"

class DataWriter;

class LoginSteps;

class CSmtpSession {
  public:
    // `replyTimeoutMs` bounds every wait of the session: a whole reply from
    // the start of its wait, a connection (all of the server's addresses
    // together), one send, and the TLS handshake. The QUIT after a failed
    // send or read waits 2 s at most.
    explicit CSmtpSession(std::uint32_t replyTimeoutMs = 60000);
    // A session still connected is closed first (QUIT, reply 221).
    virtual ~CSmtpSession();
    CSmtpSession(const CSmtpSession&) = delete;
    CSmtpSession& operator=(const CSmtpSession&) = delete;

    // Reads one whole reply and reports whether it carries `expectedCode`.
    bool AwaitReply(int expectedCode);
    // The reader behind AwaitReply. A reply is whole at its first final line
    // (lines end with `terminator`); every line must carry a code and all the
    // same one. What came behind the reply stays in the session for the next
    // read. The reply's bytes, its last terminator included and a zero byte
    // behind, are handed to the caller in `buffer` of `bufferSize` bytes or,
    // when they do not fit, in a block grown in steps of `growBy` bytes with
    // new char[] that `*grownBuffer` (null on entry) receives and the caller
    // releases with delete[]. It fails with WSAETIMEDOUT when the reply is
    // not whole within replyTimeoutMs of the start of the wait, with
    // WSAEMSGSIZE when it grows past maxReplyLength bytes, with
    // WSAEPROTONOSUPPORT when it carries another code or is malformed, and
    // with the stream's code when the connection fails or closes.
    virtual bool ReceiveReply(char* buffer, int bufferSize, const char* terminator,
                              int expectedCode, char** grownBuffer, int growBy);

    std::string GetLastReply() const;

    // Tells `observer` (null: nobody) the dialogue of the sessions opened
    // and messages sent after it; it must outlive them.
    void SetObserver(SessionObserver* observer) { observer_ = observer; }

    // Chooses TLS, verification, the greeting name and pipelining for the
    // sessions opened after it; without a call the defaults hold.
    void SetOptions(const SessionOptions& options) { options_ = options; }
    // The first step that failed since OpenSession, or the last
    // TransmitMessage, began, with its number and the server's reply.
    const SessionFailure& LastFailure() const { return lastFailure_; }
    // What the last TransmitMessage learnt of each recipient and of the
    // message: accepted and refused recipients, the final reply, queue id.
    const DeliveryReport& LastDelivery() const { return delivery_; }
    // What the server's last EHLO reply offered (nothing after HELO).
    const ServerCapabilities& Capabilities() const { return capabilities_; }

    // Creates the socket, connects (binding first to `bindAddress` unless it
    // is null or empty), awaits the greeting 220, then greets with HELO for
    // Auth_None or with EHLO and the chosen login. With TLS asked for (see
    // SetOptions) the handshake comes right after connecting (implicit) or
    // after EHLO and STARTTLS, EHLO is used even without a login, and nothing
    // of the login or the message is sent unless TLS is up. A failure after
    // the connection closes the session (QUIT) and leaves the failure's own
    // number, whatever the QUIT exchange did.
    bool OpenSession(const char* serverHost, SmtpAuthMethod authMethod, const char* userName,
                     const char* password, int port, const char* bindAddress);
    bool GreetBasic(const char* hostName);
    // EHLO, then the exchange `authMethod` selects (Auth_Auto: ChooseLogin
    // with the server's AUTH list); Auth_None or a value outside the
    // enumeration fails once EHLO is answered. No credential goes to a server
    // whose EHLO reply offers no AUTH (QUENDO_ERROR_NO_AUTH_OFFERED), nor
    // when the automatic choice finds nothing fit (QUENDO_ERROR_NO_USABLE_LOGIN);
    // a login the server answers with another code leaves
    // QUENDO_ERROR_LOGIN_REFUSED and its reply.
    bool GreetExtended(const char* hostName, const char* userName, const char* password,
                       SmtpAuthMethod authMethod);
    // QUIT (when connected) and closing of the socket; true only when the
    // server answered QUIT with 221. An unanswered QUIT leaves
    // ERROR_BAD_COMMAND.
    bool CloseSession();

    bool AuthenticateCramMd5(const char* userName, const char* password);
    bool AuthenticateLogin(const char* userName, const char* password);
    // The clear-text-prompt variant of LOGIN ("AUTH LOGIN PLAIN", prompts and
    // answers not encoded), not the PLAIN mechanism; it succeeds only on the
    // server's 235.
    bool AuthenticateLoginClearText(const char* userName, const char* password);
    // The PLAIN mechanism (RFC 4616) with its initial response.
    bool AuthenticatePlain(const char* userName, const char* password);
    // XOAUTH2 with the user name and an OAuth 2.0 access token.
    bool AuthenticateXOAuth2(const char* userName, const char* accessToken);

    // One mail transaction: MAIL FROM, a RCPT TO for every recipient of the
    // envelope, DATA, the message text and the end of data. The session stays
    // connected whatever the server answers; a failure once the server is
    // inside the message text (a send or a read that failed, a text that
    // could not be written whole) drops the connection without QUIT, since
    // any command would become part of the text.
    bool TransmitMessage(const Envelope& envelope, const MessageSource& message);
    bool SendRecipient(const std::string& address);

    // ---- Between the messages of a kept connection ----
    // Whether the connection can carry another message: it is open, no send
    // or read on it has failed or timed out, and the server has neither
    // closed it nor spoken unasked (a 421) since its last reply; looked at
    // without waiting.
    bool CanCarryAnotherMessage();
    // Readies a kept connection for the next message: RSET and its 250 when
    // the last transaction failed part-way, else nothing.
    bool ReadyForNextMessage();
    // The last TransmitMessage lost the connection before the server
    // answered its first command, the sign of a kept connection that had
    // died while idle: no byte of the message was accepted.
    bool LostBeforeTheMessageStarted() const { return linkFailed_ && !mailAnswered_; }
    // Ends the connection without QUIT, for one that cannot carry one.
    void DropConnection();
    // For a session that closes after its message: with pipelining, QUIT
    // leaves together with the end-of-data line, and CloseSession then only
    // awaits its 221, a round trip fewer.
    void QuitWithEndOfData(bool quit) { quitWithEndOfData_ = quit; }

    // Longest reply the reader takes in.
    static constexpr std::uint32_t maxReplyLength = 1024 * 1024;

  protected:
    // The millisecond clock the reader measures a reply's time with.
    virtual std::uint32_t ReadTickCounter();

    // The stream every byte of the session passes; null when there is none.
    ByteStream* Stream() const { return stream_.get(); }
    // Puts `replacement` in the place of the session's stream and gives the
    // one it held; the bytes already received stay for the next reply.
    std::unique_ptr<ByteStream> SwapStream(std::unique_ptr<ByteStream> replacement);

    // Fills `format` with `texts` (see FillCommand) and sends the whole line.
    // A text holding CR or LF sends nothing and fails with ERROR_INVALID_DATA.
    bool SendCommand(std::string_view format, std::initializer_list<std::string_view> texts = {});
    // Sends the command's line, told to the observer as one for `step`; a
    // refused command sends nothing and fails with ERROR_INVALID_DATA.
    bool SendCommand(const SmtpCommand& command, SessionStep step = SessionStep::None);
    // Every byte the session puts on the wire, commands included, goes
    // through here (a seam for tests that make a send fail).
    virtual bool SendBytes(const char* data, std::size_t length);
    bool SendText(const std::string& text) { return SendBytes(text.data(), text.size()); }

    // Set while a QUIT is owed to the server.
    std::int32_t connected = 0;
    std::string lastReply;
    // "auto" stands for the machine's host name, which replaces it when the
    // session opens.
    std::string localHostName = "auto";
    const std::uint32_t replyTimeoutMs;
    std::int32_t lastReplyCode = 0;

  private:
    using ReplyOutcome = SmtpReply::Outcome;

    std::unique_ptr<ByteStream> stream_;
    // What a send or a reply may wait now: replyTimeoutMs, less for the QUIT
    // after a failure.
    std::uint32_t waitMs_;
    InboundBuffer inbound_;
    SessionOptions options_;
    SessionFailure lastFailure_;
    ServerCapabilities capabilities_;
    SmtpReply reply_;
    DeliveryReport delivery_;
    SessionObserver* observer_ = nullptr;
    SentSecrets sentSecrets_;
    // The envelope address of the command whose reply is awaited.
    std::string addressUnderWay_;
    bool tlsActive_ = false;
    // A send or read failed or timed out: the connection is out of step.
    bool linkFailed_ = false;
    // The server answered the last transaction's MAIL FROM.
    bool mailAnswered_ = false;
    // The last transaction ended early; the server may hold part of it.
    bool transactionUnfinished_ = false;
    bool quitWithEndOfData_ = false;
    // The QUIT is on its way already.
    bool quitSent_ = false;

    bool Connect(const char* serverHost, int port, const char* bindAddress);
    bool Greet(const char* serverHost, SmtpAuthMethod authMethod, const char* userName,
               const char* password);
    bool SayHello(const char* hostName);
    bool StartTls(const char* serverHost);
    bool StartTlsInPlace(const char* serverHost);
    bool Login(const char* userName, const char* password, SmtpAuthMethod authMethod);
    bool RunLogin(const char* userName, const char* password, SmtpAuthMethod authMethod);
    bool RunLoginSteps(LoginSteps& steps);
    // Notes the step as the session's failure unless an earlier one is
    // noted; false, for the caller to return.
    // `answered`: the server's last reply belongs to the failure.
    bool Failed(SessionStep step, std::string detail = {}, bool answered = true);
    // The command and its reply; false unless the reply carries `expected`.
    bool Converse(const SmtpCommand& command, int expected, SessionStep step);
    // As Converse, with a failure noted for `step` (see the step's wording
    // in the transaction).
    bool Exchange(const SmtpCommand& command, int expected, SessionStep step);
    // The log line and number a step's failed exchange leaves, and the
    // failure noted; false.
    bool FailedExchange(SessionStep step, bool sent);
    bool ReadReply(int expectedCode, bool told);
    void TellEndOfData(std::uint64_t textBytes);
    bool CloseAfterFailure();
    bool ReadWholeReply(std::string_view terminator, std::size_t& length);
    bool EndRead(std::uint32_t cause);
    void TakeReply(SmtpReply::Outcome outcome, std::int32_t code, std::string_view text);
    bool JudgeReply(std::string_view reply, std::string_view terminator, int expectedCode);
    bool SendMessageText(const MessageSource& message, DataWriter& writer);
    bool FailedTextSend(std::string detail);
    // Ends a transaction whose server is inside the message text.
    bool FailedInMessageText(SessionStep step, std::string detail = {},
                             FailureKind kind = FailureKind::Message);
    bool RunTransaction(const MessageSource& message, const WireEnvelope& envelope);
    bool EncodeEnvelope(WireEnvelope& envelope);
    bool RefuseAddress(const std::string& address, SessionStep step, std::uint32_t number,
                       const std::string& why);
    bool DeclareSize(const MessageSource& message, WireEnvelope& envelope);
    std::uint64_t MessageSize(const MessageSource& message);
    bool TakeRecipientReply(const std::string& address);
    bool AnyRecipientAccepted();
    bool OutcomeUnknown();
    std::uint32_t FinalReplyWaitMs() const;
    std::string EnhancedCodeOf(std::string_view reply) const;
    bool SendTextAndEndOfData(const MessageSource& message);
    bool RunPipelinedTransaction(const MessageSource& message,
                                 const std::vector<SmtpCommand>& commands,
                                 const std::string& batch);
    void DrainBatch(std::size_t repliesLeft);
};
