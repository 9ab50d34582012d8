/*
 * Runs whole mail transactions against a scripted server and compares the bytes on the wire, the
 * result, the error number and the log lines. Transmit opens a session, sends one message through
 * it while each send is recorded and one may be made to fail, and returns everything observed as a
 * TransactionRun. The expected bytes come from rendering the same message a second time and
 * passing it through the data writer, so values that change with each header are masked on both
 * sides. Transmit cuts off the HELO, so transcripts begin with MAIL and run to the QUIT, if there
 * is one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "export/mail_message_source.h"
#include "mime/mail_message.h"
#include "mime/text_transform.h"
#include "smtp/data_writer.h"
#include "platform/error_codes.h"
#include "tests/smtp/session_fixture.h"

namespace {

using testsupport::Expect;
using testsupport::ReceiveUntil;
using testsupport::ScriptedServer;
using testsupport::ScriptStep;
using testsupport::Send;

// The exact line a session sends when no local host name was set; Transmit checks for it and then
// removes it from the transcript.
const std::string helo = "HELO " + testsupport::MachineHostName() + "\r\n";

// One send of the session: its first bytes, and whether the socket was told
// that more follows at once.
struct SentPiece {
    // At most five bytes: "MAIL FROM:<sender@test>" is kept as "MAIL " and "DATA\r\n" as "DATA\r",
    // while the end-of-data line "\r\n.\r\n" just fits whole.
    std::string start;
    bool moreFollows;
    bool operator==(const SentPiece&) const = default;
};

// GoogleTest finds this operator by the argument's namespace and uses it to print readable pieces
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const SentPiece& piece) {
    return out << "{\"" << piece.start << "\", " << piece.moreFollows << "}";
}

// A session whose first send that begins with `failPrefix` fails as a reset
// connection would, without anything going out.
class FailingSendSession : public TestSession {
  public:
    // The vector is held by reference and must outlive the session.
    FailingSendSession(std::string failPrefix, std::vector<SentPiece>& pieces)
        : failPrefix_(std::move(failPrefix)), pieces_(pieces) {}

  protected:
    // Each send is recorded before it may fail, so a failed one is the last entry of `pieces`. The
    // hint comes from the ObservedStream; until Observe has wrapped the stream the cast gives null
    // and the hint is recorded as false, which is the case for the HELO.
    bool SendBytes(const char* data, std::size_t length) override {
        const auto* observed = dynamic_cast<const ObservedStream*>(Stream());
        pieces_.push_back({std::string(data ? data : "", std::min<std::size_t>(length, 5)),
                           observed && observed->MoreFollows()});
        if (!failed_ && std::string_view(data ? data : "", length).starts_with(failPrefix_)) {
            // Set before returning so that just the first match fails and later sends go out
            // normally.
            failed_ = true;
            // The session reports the last error number, so the failure must leave one behind:
            // WSAECONNRESET is the 10054 in the expected log lines.
            platform::SetLastError(WSAECONNRESET);
            return false;
        }
        return TestSession::SendBytes(data, length);
    }

  private:
    std::string failPrefix_;
    std::vector<SentPiece>& pieces_;
    bool failed_ = false;
};

struct TransactionRun {
    bool delivered;
    std::uint32_t lastError;
    std::string lastReply;
    std::string failureDetail;
    FailureKind failureKind = FailureKind::None;
    std::vector<std::string> log;
    std::vector<std::string> logSources;  // the "file:line" of each log line
    std::string transcript;               // after the greeting, up to the end
    std::vector<std::string> failures;
    // The QUIT is sent by the base class while it is being destroyed. By then the derived part is
    // gone and C++ no longer calls its SendBytes, so the QUIT reaches the transcript but not this
    // vector.
    std::vector<SentPiece> pieces;  // after the greeting, up to the QUIT
    bool moreFollowsAfter;          // the socket's hint once the transaction is over
};

// `quitExpected` false: the session must end without QUIT, as it does once
// the server is inside the message text.
TransactionRun Transmit(const CMailMessage& message, const std::vector<ScriptStep>& dialogue,
                        const std::string& failPrefix = "\xff never", bool quitExpected = true) {
    // The server is declared before the session and so outlives it; the script's last steps are
    // played while the session is being destroyed. The default `failPrefix` begins with the byte
    // 0xFF, which no command or header starts with, so nothing fails unless a test asks for it.
    ScriptedServer server(
        Join({GreetingSteps(), dialogue, quitExpected ? QuitSteps() : std::vector<ScriptStep>{}}));
    TransactionRun run;
    {
        FailingSendSession session(failPrefix, run.pieces);
        EXPECT_TRUE(session.OpenSession("127.0.0.1", Auth_None, "", "", server.Port(), ""));
        // Wrapped only after the opening, when there is a connected stream to wrap. The log
        // capture also starts here, so its lines belong to the transaction alone.
        const ObservedStream* observed = &Observe(session);
        testsupport::LogCapture log;
        run.delivered = session.TransmitMessage(EnvelopeOf(message), MailMessageSource(message));
        // Read directly after the transaction, before the calls below or the session's QUIT can
        // change the number.
        run.lastError = platform::GetLastError();
        run.lastReply = session.GetLastReply();
        run.failureDetail = session.LastFailure().detail;
        run.failureKind = session.LastFailure().kind;
        // A session that dropped its connection no longer holds the stream.
        if (session.Stream() != observed) observed = nullptr;
        // The old pointer is compared above but followed only if the session still holds that very
        // stream; after a drop it may point to a destroyed object, and the result is false.
        run.moreFollowsAfter = observed && observed->MoreFollows();
        run.log = log.Messages();
        run.logSources = log.Sources();
    }
    run.pieces.erase(run.pieces.begin());  // the HELO
    // Read after the block so that the QUIT sent on destruction is included.
    run.transcript = server.Transcript();
    EXPECT_EQ(run.transcript.substr(0, helo.size()), helo);
    run.transcript.erase(0, helo.size());
    run.failures = server.Failures();
    return run;
}

// The dialogue of a transaction the server accepts, for `recipients` RCPTs.
std::vector<ScriptStep> Accepting(const std::string& sender,
                                  const std::vector<std::string>& recipients) {
    // Command and reply alternate, so the server answers one command at a time and a command out
    // of order fails the script.
    std::vector<ScriptStep> steps = {Expect("MAIL FROM:<" + sender + ">\r\n"),
                                     Send("250 sender ok\r\n")};
    for (const std::string& recipient : recipients) {
        steps.push_back(Expect("RCPT TO:<" + recipient + ">\r\n"));
        steps.push_back(Send("250 recipient ok\r\n"));
    }
    steps.push_back(Expect("DATA\r\n"));
    steps.push_back(Send("354 go ahead\r\n"));
    // The message text is taken in without being checked here; tests compare it through the
    // transcript. The first "\r\n.\r\n" ends it, so an unescaped one inside the text would turn
    // the rest into commands.
    steps.push_back(ReceiveUntil("\r\n.\r\n"));
    steps.push_back(Send("250 queued\r\n"));
    return steps;
}

// The client's half of the dialogue that Accepting scripts, up to and including DATA. Recipients
// must be listed in the order in which their RCPTs are sent.
std::string Envelope(const std::string& sender, const std::vector<std::string>& recipients) {
    std::string text = "MAIL FROM:<" + sender + ">\r\n";
    for (const std::string& recipient : recipients) text += "RCPT TO:<" + recipient + ">\r\n";
    return text + "DATA\r\n";
}

// The Date line changes from second to second and the Message-ID with every
// header; they are compared by their form.
std::string WithoutDate(const std::string& text) {
    // The pattern takes in the line end before and after the field, so it matches whole header
    // lines only. A date in another form is left as it is and makes the comparison fail.
    const std::string dated =
        std::regex_replace(text,
                           std::regex("\r\nDate: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} "
                                      "[0-9]{4} [0-9:]{8} [-+][0-9]{4}\r\n"),
                           "\r\nDate: (date)\r\n");
    // A second pass, because the two lines may be neighbours that share a line end: the first
    // replacement has put that line end back. The identifier must be 32 lowercase hex digits
    // before the "@".
    return std::regex_replace(dated, std::regex("\r\nMessage-ID: <[0-9a-f]{32}@[^>]+>\r\n"),
                              "\r\nMessage-ID: (id)\r\n");
}

// A text as the data writer puts it on the wire.
std::string Stuffed(const std::string& text) {
    std::string wire;
    // Each block the writer hands out is appended to `wire`; returning true reports the send as
    // successful. No end of data is requested, so callers add the "\r\n.\r\n" themselves.
    DataWriter writer([&wire](const char* data, std::size_t length) {
        wire.append(data, length);
        return true;
    });
    writer.Write(text.data(), text.size());
    return wire;
}

std::string SentHeader(const CMailMessage& message) {
    // ComposeHeader runs again here and yields a new Message-ID and perhaps a later date, hence
    // the masking; the transcript must go through WithoutDate as well to compare equal.
    return WithoutDate(Stuffed(message.ComposeHeader()));
}

std::unique_ptr<CMailMessage> PlainMessage() {
    auto message = std::make_unique<CMailMessage>();
    message->SetCharset("gb2312");
    message->from = CMailAddress("Sender Name", "sender@test");
    message->replyTo = message->from;
    message->subject = "Greetings";
    // Three edge cases in one body: an "=" that quoted-printable must encode, a line that begins
    // with a dot, and a last line without a line end.
    message->SetPlainBody("price=3D4\n.hidden line\nend");
    return message;
}

// A body over what the session gathers into one send: it leaves in a send of
// its own, between the header's and the end-of-data line's.
std::unique_ptr<CMailMessage> LargePlainMessage() {
    auto message = PlainMessage();
    // 20 * 1024 is 20480 letters, and the encoding adds soft line breaks on top. The body's own
    // send therefore begins with "xxxxx", the prefix tests use to recognise it or make it fail.
    message->SetPlainBody(std::string(20 * 1024, 'x') + "\nend");
    return message;
}

TEST(TransactionTest, APlainMessageGoesOutAsHeaderAndQuotedPrintableText) {
    auto message = PlainMessage();
    message->AddRecipientList("a@test, Bee <b@test>", Recipient_To);
    message->AddRecipientList("c@test", Recipient_Cc);
    message->AddRecipientList("d@test", Recipient_Bcc);
    // To, Cc and Bcc addresses all get an RCPT, in that order, and the display name "Bee" stays
    // out of the path.
    const std::vector<std::string> recipients = {"a@test", "b@test", "c@test", "d@test"};
    const TransactionRun run = Transmit(*message, Accepting("sender@test", recipients));
    EXPECT_TRUE(run.delivered);
    EXPECT_EQ(run.lastReply, "250 queued");
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    // "price=3D4" becomes "price=3D3D4" because its "=" is written as "=3D"; ".hidden" gets a
    // second dot; "end" receives the line end it lacked just before the closing dot.
    EXPECT_EQ(WithoutDate(run.transcript),
              Envelope("sender@test", recipients) + SentHeader(*message) +
                  "price=3D3D4\r\n..hidden line\r\nend" + "\r\n.\r\nQUIT\r\n");
}

// A small message and its end-of-data line leave in one send; a large one's
// pieces wait for one another to fill whole segments, and the end-of-data
// line and every command must leave at once, or the server waits for them. A
// failure inside the message text ends the batch too, so the QUIT that
// follows is not held back.
TEST(TransactionTest, OnlyTheMessageTextBeforeItsEndIsSentAsMoreToFollow) {
    // Every command carries a false hint, since the server must see it at once to answer it.
    const std::vector<SentPiece> envelope = {{"MAIL ", false}, {"RCPT ", false}, {"DATA\r", false}};
    auto small = PlainMessage();
    small->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    const TransactionRun whole = Transmit(*small, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(whole.delivered);
    std::vector<SentPiece> expected = envelope;
    // Header, body and end-of-data line share this one send, so it is known by the header's first
    // bytes and nothing follows it.
    expected.push_back({"From:", false});
    EXPECT_EQ(whole.pieces, expected);

    auto large = LargePlainMessage();
    large->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    const TransactionRun delivered = Transmit(*large, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(delivered.delivered);
    expected = envelope;
    // Three sends now: header and body announce more, and the end-of-data line releases what was
    // held back.
    expected.insert(expected.end(), {{"From:", true}, {"xxxxx", true}, {"\r\n.\r\n", false}});
    EXPECT_EQ(delivered.pieces, expected);

    // The script stops at the empty line after the header, because the body's send is the one that
    // fails and none of it arrives.
    const std::vector<ScriptStep> untilBody = {Expect("MAIL FROM:<sender@test>\r\n"),
                                               Send("250 ok\r\n"),
                                               Expect("RCPT TO:<a@test>\r\n"),
                                               Send("250 ok\r\n"),
                                               Expect("DATA\r\n"),
                                               Send("354 go\r\n"),
                                               ReceiveUntil("\r\n\r\n")};
    const TransactionRun failed = Transmit(*large, untilBody, "xxxxx");
    EXPECT_FALSE(failed.delivered);
    // The failing send is still recorded, with the hint it was made under, and no end-of-data line
    // may come after it.
    EXPECT_EQ(failed.pieces.back(), (SentPiece{"xxxxx", true}));
    EXPECT_FALSE(failed.moreFollowsAfter);
}

TEST(TransactionTest, OnlyCcAddressesGetTheirRcpts) {
    auto message = PlainMessage();
    // There is no To recipient at all, and the list is separated by a semicolon instead of a
    // comma.
    message->AddRecipientList("c1@test; c2@test", Recipient_Cc);
    const TransactionRun run = Transmit(*message, Accepting("sender@test", {"c1@test", "c2@test"}));
    EXPECT_TRUE(run.delivered);
    // Only the beginning is compared, but it includes DATA directly after the second RCPT, so a
    // further recipient would show.
    EXPECT_EQ(run.transcript.substr(0, Envelope("sender@test", {"c1@test", "c2@test"}).size()),
              Envelope("sender@test", {"c1@test", "c2@test"}));
}

TEST(TransactionTest, RefusalsEndTheTransactionWithBadCommand) {
    struct Case {
        const char* name;
        std::vector<std::string> recipients;
        std::vector<ScriptStep> dialogue;
        std::string transcript;
        std::string lastReply;
        std::vector<std::string> log;
    };
    // Each dialogue stops at the reply that refuses; Transmit adds the QUIT steps. A QUIT is right
    // even after a refused end of data, because the message text is complete by then and the
    // server reads commands again. A refused RCPT is the one case without a log line.
    const std::vector<Case> cases = {
        {"MAIL refused",
         {"a@test"},
         {Expect("MAIL FROM:<sender@test>\r\n"), Send("550 not you\r\n")},
         "MAIL FROM:<sender@test>\r\nQUIT\r\n",
         "550 not you",
         {"An unexpected MAIL response was received"}},
        // 251 accepts the recipient: the refusal is the second one's.
        {"RCPT answered 251, then refused",
         {"a@test", "b@test"},
         {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"), Expect("RCPT TO:<a@test>\r\n"),
          Send("251 forwarded\r\n"), Expect("RCPT TO:<b@test>\r\n"), Send("550 unknown\r\n")},
         "MAIL FROM:<sender@test>\r\nRCPT TO:<a@test>\r\nRCPT TO:<b@test>\r\nQUIT\r\n",
         "550 unknown",
         {}},
        {"no recipient, DATA refused",
         {},
         {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"), Expect("DATA\r\n"),
          Send("554 no valid recipients\r\n")},
         "MAIL FROM:<sender@test>\r\nDATA\r\nQUIT\r\n",
         "554 no valid recipients",
         {"An unexpected DATA response was received"}},
        {"end of data refused",
         {"a@test"},
         {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"), Expect("RCPT TO:<a@test>\r\n"),
          Send("250 ok\r\n"), Expect("DATA\r\n"), Send("354 go\r\n"), ReceiveUntil("\r\n.\r\n"),
          Send("552 too much\r\n")},
         "",
         "552 too much",
         {"An unexpected end of message response was received"}},
    };
    // Each log text is written from a line of its own, which its log line names.
    std::set<std::string> sources;
    for (const Case& c : cases) {
        auto message = PlainMessage();
        for (const std::string& recipient : c.recipients) {
            message->AppendRecipient(CMailAddress(recipient), Recipient_To);
        }
        const TransactionRun run = Transmit(*message, c.dialogue);
        EXPECT_FALSE(run.delivered) << c.name;
        EXPECT_EQ(run.lastError, ERROR_BAD_COMMAND) << c.name;
        EXPECT_EQ(run.lastReply, c.lastReply) << c.name;
        EXPECT_EQ(run.log, c.log) << c.name;
        // Collected over all cases to compare where the lines were written, not just their texts.
        sources.insert(run.logSources.begin(), run.logSources.end());
        // An empty entry means "not compared": that transcript holds the whole message text.
        if (!c.transcript.empty()) {
            EXPECT_EQ(run.transcript, c.transcript) << c.name;
        }
        EXPECT_TRUE(run.failures.empty()) << c.name << ": " << run.failures.front();
    }
    // Four cases, one of them silent, leave three log lines, and each must name a different source
    // line.
    EXPECT_EQ(sources.size(), 3u);
}

TEST(TransactionTest, FailedSendsAreLoggedWithTheirErrorNumber) {
    struct Case {
        const char* failingSend;
        std::vector<ScriptStep> dialogue;
        std::string log;
        // True for a failure after the 354, when no QUIT may follow; it is passed on inverted as
        // `quitExpected`.
        bool inMessageText = true;
        // Needed where the body or the end-of-data line must begin a send of its own. With the
        // small body everything leaves in one send that begins with "From:", and the other
        // prefixes would never match.
        bool largeBody = false;
    };
    const std::vector<ScriptStep> untilData = {Expect("MAIL FROM:<sender@test>\r\n"),
                                               Send("250 ok\r\n"),
                                               Expect("RCPT TO:<a@test>\r\n"),
                                               Send("250 ok\r\n"),
                                               Expect("DATA\r\n"),
                                               Send("354 go\r\n")};
    const std::vector<ScriptStep> rest = {ReceiveUntil("\r\n")};
    // Each script receives exactly what was sent before the failure: nothing of the text when the
    // header fails, the header when the body fails, and the body up to its last word "end" when
    // the end-of-data line fails. A failed DATA is logged with the same text as a failed MAIL.
    const std::vector<Case> cases = {
        {"MAIL FROM:", {}, "Failed in call to send MAIL command, GetLastError returns: 10054",
         false},
        {"DATA",
         {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"), Expect("RCPT TO:<a@test>\r\n"),
          Send("250 ok\r\n")},
         "Failed in call to send MAIL command, GetLastError returns: 10054", false},
        {"From: ", untilData, "Failed in call to send the header, GetLastError returns: 10054"},
        {"xxxxx", Join({untilData, {ReceiveUntil("\r\n\r\n")}}),
         "Failed in call to send the header, GetLastError returns: 10054", true, true},
        {"\r\n.\r\n", Join({untilData, {ReceiveUntil("\r\n\r\n"), ReceiveUntil("end")}}),
         "Failed in call to send end of message indicator, GetLastError returns: 10054", true,
         true},
    };
    std::set<std::string> sources;
    for (const Case& c : cases) {
        auto message = c.largeBody ? LargePlainMessage() : PlainMessage();
        message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
        const TransactionRun run = Transmit(*message, c.dialogue, c.failingSend, !c.inMessageText);
        EXPECT_FALSE(run.delivered) << c.failingSend;
        EXPECT_EQ(run.lastError, WSAECONNRESET) << c.failingSend;
        EXPECT_EQ(run.log, std::vector<std::string>{c.log}) << c.failingSend;
        sources.insert(run.logSources.begin(), run.logSources.end());
        EXPECT_TRUE(run.failures.empty()) << c.failingSend << ": " << run.failures.front();
    }
    // The header's send and the body's share their line.
    EXPECT_EQ(sources.size(), cases.size() - 1);
}

TEST(TransactionTest, AFailedRcptSendEndsTheTransactionWithoutALogLine) {
    auto message = PlainMessage();
    message->AddRecipientList("a@test, b@test", Recipient_To);
    // Fails at the first RCPT, so the second recipient is never tried. The server is not yet
    // inside the message text, so the session still ends with a QUIT.
    const TransactionRun run =
        Transmit(*message, {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n")}, "RCPT TO:");
    EXPECT_FALSE(run.delivered);
    EXPECT_EQ(run.lastError, WSAECONNRESET);
    EXPECT_TRUE(run.log.empty());
    EXPECT_EQ(run.transcript, "MAIL FROM:<sender@test>\r\nQUIT\r\n");
}

TEST(TransactionTest, ARecipientWithALineBreakIsNeverSent) {
    auto message = PlainMessage();
    message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    // Unescaped, this address would close its path and add an RCPT of its own; the next one
    // carries only a trailing LF. The first recipient is valid, so an empty transcript before the
    // QUIT shows that all addresses are checked before MAIL is sent.
    message->AppendRecipient(CMailAddress("b@test>\r\nRCPT TO:<evil@test"), Recipient_To);
    message->AppendRecipient(CMailAddress("c@test\n"), Recipient_Cc);
    const TransactionRun run = Transmit(*message, {});
    EXPECT_FALSE(run.delivered);
    EXPECT_EQ(run.lastError, ERROR_INVALID_DATA);
    EXPECT_EQ(run.transcript, "QUIT\r\n");
}

// An address that closes its path early would add ESMTP parameters (or a
// path of its own) to the command: the whole transaction is refused before
// its first command.
TEST(TransactionTest, RegressionEnvelopeAddressesThatLeaveTheirPathAreRefused) {
    struct Case {
        const char* name;
        std::string sender, recipient;
    };
    // Each row has one bad address, as sender or recipient. In the last row 250 letters and
    // "@test" make 255 characters, 257 with the angle brackets, over the 256 that SMTP grants a
    // path.
    const std::vector<Case> cases = {
        {"parameter after the sender", "me@example.com> AUTH=ceo@example.com", "a@test"},
        {"parameter after a recipient", "sender@test", "you@example.com> NOTIFY=SUCCESS"},
        {"opening bracket", "sender@test", "<a@test"},
        {"space", "sender@test", "a b@test"},
        {"tab", "sender@test", "a\tb@test"},
        {"control byte", "sender@test", std::string("a\x01@test")},
        {"delete byte", "sender@test", std::string("a\x7F@test")},
        {"longer than a path holds", "sender@test", std::string(250, 'a') + "@test"},
    };
    for (const Case& c : cases) {
        auto message = PlainMessage();
        message->from = CMailAddress(c.sender);
        message->AppendRecipient(CMailAddress("first@test"), Recipient_To);
        // The bad recipient comes second and as a Bcc, so checking only the first address or only
        // the visible ones would let MAIL go out.
        message->AppendRecipient(CMailAddress(c.recipient), Recipient_Bcc);
        const TransactionRun run = Transmit(*message, {});
        EXPECT_FALSE(run.delivered) << c.name;
        EXPECT_EQ(run.lastError, ERROR_INVALID_DATA) << c.name;
        EXPECT_EQ(run.transcript, "QUIT\r\n") << c.name;
        // 13 is ERROR_INVALID_DATA. The text speaks of the MAIL command even when a recipient is
        // at fault, since the refusal comes before any command.
        EXPECT_EQ(run.log, std::vector<std::string>{
                               "Failed in call to send MAIL command, GetLastError returns: 13"})
            << c.name;
    }
}

// The body's own last line end is the one before the end-of-data line; an
// empty body ends with the header's empty line.
TEST(TransactionTest, RegressionTheEndOfDataAddsNoEmptyLineToTheBody) {
    struct Case {
        std::string body, wireBody;
    };
    // The first two bodies give the same bytes: a line end is added only if the body has none at
    // its end. In the third, the blank before the line end becomes "=20", as quoted-printable does
    // not allow a bare one there.
    const std::vector<Case> cases = {{"one\ntwo\n", "one\r\ntwo\r\n.\r\n"},
                                     {"one\ntwo", "one\r\ntwo\r\n.\r\n"},
                                     {"trailing blank \n", "trailing blank=20\r\n.\r\n"},
                                     {"", ".\r\n"}};
    for (const Case& c : cases) {
        auto message = PlainMessage();
        message->SetPlainBody(c.body);
        message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
        const TransactionRun run = Transmit(*message, Accepting("sender@test", {"a@test"}));
        EXPECT_TRUE(run.delivered) << c.body;
        // `wireBody` already contains the closing dot line, so nothing stands between it and the
        // QUIT; an additional empty line would break the comparison.
        EXPECT_EQ(WithoutDate(run.transcript),
                  Envelope("sender@test", {"a@test"}) + SentHeader(*message) + c.wireBody +
                      "QUIT\r\n")
            << c.body;
    }
}

TEST(TransactionTest, ASenderWithALineBreakIsNeverSent) {
    auto message = PlainMessage();
    // The sender is held to the same rule as the recipients; here the embedded line break would
    // have started an RCPT.
    message->from = CMailAddress("sender@test>\r\nRCPT TO:<evil@test");
    message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    const TransactionRun run = Transmit(*message, {});
    EXPECT_FALSE(run.delivered);
    EXPECT_EQ(run.lastError, ERROR_INVALID_DATA);
    EXPECT_EQ(run.log, std::vector<std::string>{
                           "Failed in call to send MAIL command, GetLastError returns: 13"});
    EXPECT_EQ(run.transcript, "QUIT\r\n");
}

TEST(TransactionTest, AHeaderLineThatBeginsWithADotGoesOutDoubled) {
    auto message = PlainMessage();
    message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    // Two ways to get a dot to the start of a line: the subject's break is turned into a space, so
    // its dot stays mid-line and single, while the extra header truly begins with one and must be
    // doubled.
    message->subject = "first\r\n.second";
    message->AddExtraHeader(".X-Dotted: yes");
    const TransactionRun run = Transmit(*message, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(run.delivered);
    EXPECT_NE(run.transcript.find("\r\n..X-Dotted: yes\r\n"), std::string::npos);
    // The doubled form does not contain this text, so a match would mean that the line went out
    // with a single dot.
    EXPECT_EQ(run.transcript.find("\r\n.X-Dotted"), std::string::npos);
    // The subject's line break cannot start a header line of its own.
    EXPECT_NE(run.transcript.find("\r\nSubject: first .second\r\n"), std::string::npos);
}

// The rendered pieces of a part, as the transaction sends them.
struct Pieces {
    std::string header, body, trailer;
};

// Calls one of the part's render methods, chosen by member pointer, and returns its output as a
// string. The method hands over a block the caller must free with delete[], which `owned` does; a
// null block is read as empty text.
std::string Rendered(const CMailBodyPart& part, int (CMailBodyPart::*render)(char**, int*) const) {
    char* block = nullptr;
    int length = 0;
    EXPECT_TRUE((part.*render)(&block, &length));
    const std::unique_ptr<char[]> owned(block);
    return std::string(owned.get() ? owned.get() : "", static_cast<std::size_t>(length));
}

// The root part has no enclosing boundary, and its header is left empty because its fields belong
// to the message header. Pass the parts held in the message's tree, not the local objects they
// were added from, since the boundary belongs to the place in the tree.
Pieces PiecesOf(const CMailBodyPart& part) {
    return {!part.enclosingBoundary.empty() ? Rendered(part, &CMailBodyPart::RenderPartHeader) : "",
            Rendered(part, &CMailBodyPart::RenderPartBody),
            Rendered(part, &CMailBodyPart::RenderPartTrailer)};
}

// Switching MIME on turns the plain body into the root's first child, so parts a test adds
// afterwards start at index 1.
std::unique_ptr<CMailMessage> MimeMessage() {
    auto message = PlainMessage();
    message->EnableMime(1);
    message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    return message;
}

TEST(TransactionTest, MimeOnWithoutChildrenSendsTheRootBodyAndNoClosingDelimiter) {
    // Built without PlainMessage on purpose: a plain body would become a child part, and the case
    // needs a root without children, which the ASSERT below confirms.
    auto message = std::make_unique<CMailMessage>();
    message->EnableMime(1);
    message->from = CMailAddress("sender@test");
    message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    ASSERT_TRUE(message->rootPart.children.empty());
    const TransactionRun run = Transmit(*message, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(run.delivered);
    const Pieces root = PiecesOf(message->rootPart);
    // The root's trailer is left out of the expected text, so a closing delimiter on the wire
    // would fail the comparison.
    EXPECT_EQ(WithoutDate(run.transcript), Envelope("sender@test", {"a@test"}) +
                                               SentHeader(*message) + Stuffed(root.body) +
                                               "\r\n.\r\nQUIT\r\n");
}

TEST(TransactionTest, PartsGoOutDepthFirstEachWithItsHeaderBodyAndDelimiter) {
    auto message = MimeMessage();
    message->SetHtmlBody("<p>html</p>", "");
    CMailBodyPart nested;
    nested.AssignText("nested text");
    // Hung below the HTML part to give the tree a second level; the references below are taken
    // once the tree is complete.
    message->rootPart.children[1]->AddChild(nested);
    const CMailBodyPart& text = *message->rootPart.children[0];
    const CMailBodyPart& html = *message->rootPart.children[1];
    const CMailBodyPart& inner = *html.children[0];
    const TransactionRun run = Transmit(*message, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(run.delivered);
    const Pieces r = PiecesOf(message->rootPart), t = PiecesOf(text), h = PiecesOf(html),
                 n = PiecesOf(inner);
    // A parent's trailer follows the last of its children: the nested part comes before the HTML
    // part's trailer, and the root's trailer closes the whole.
    EXPECT_EQ(WithoutDate(run.transcript), Envelope("sender@test", {"a@test"}) +
                                               SentHeader(*message) +
                                               Stuffed(r.body + t.header + t.body + h.header +
                                                       h.body + n.header + n.body + h.trailer +
                                                       r.trailer) +
                                               "\r\n.\r\nQUIT\r\n");
}

// A part's header values (here the HTML part's Content-Base and an
// attachment title) once carried a "." line onto the wire, which ended the
// message text and made the rest commands.
TEST(TransactionTest, RegressionAPartHeaderValueCannotEndTheMessageText) {
    auto message = MimeMessage();
    message->SetHtmlBody("<p>html</p>", "http://x/\r\n.\r\nRSET");
    // The attachment is read while the message is being sent, so the file must stay in place until
    // Transmit has returned.
    testsupport::ScratchFile file("titled");
    file.Write("data");
    CMailBodyPart attachment;
    attachment.fileName = file.PathText();
    attachment.attachmentTitle = "a.bin\r\n.\r\nRSET";
    message->rootPart.AddChild(attachment);
    const TransactionRun run = Transmit(*message, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(run.delivered);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
    // First and last occurrence are the same, so the text holds a single end-of-data line; the
    // check below makes sure that no line begins with the RSET that followed the dot.
    EXPECT_EQ(run.transcript.find("\r\n.\r\n"), run.transcript.rfind("\r\n.\r\n"));
    EXPECT_EQ(run.transcript.find("\r\nRSET"), std::string::npos);
}

// Once DATA has its 354 every byte is message text: a QUIT (or the RSET of a
// kept connection) would become part of it, and the server would wait for
// the end of data. A failure there drops the connection instead.
TEST(TransactionTest, AFailedPartBodySendDropsTheConnectionWithoutQuit) {
    auto message = LargePlainMessage();
    // Switched on after the large body was set, which moves that body into the first child part.
    message->EnableMime(1);
    message->AppendRecipient(CMailAddress("a@test"), Recipient_To);
    message->SetHtmlBody("<p>html</p>", "");
    const CMailBodyPart& first = *message->rootPart.children[0];
    const Pieces r = PiecesOf(message->rootPart), f = PiecesOf(first);
    // The test depends on this size: a smaller body would be gathered into the same send as the
    // headers, its first bytes would not begin a send, and the failure would never be triggered.
    ASSERT_GT(f.body.size(), 16u * 1024);
    // The script reads as far as the text part's header, the last thing sent before the body. The
    // body's first five bytes select the send that fails, and `false` leaves the QUIT out of the
    // script.
    const TransactionRun run = Transmit(
        *message,
        {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"), Expect("RCPT TO:<a@test>\r\n"),
         Send("250 ok\r\n"), Expect("DATA\r\n"), Send("354 go\r\n"), ReceiveUntil(f.header)},
        f.body.substr(0, 5), false);
    EXPECT_FALSE(run.delivered);
    EXPECT_EQ(run.lastError, WSAECONNRESET);
    EXPECT_EQ(run.log, std::vector<std::string>{
                           "Failed in call to send the header, GetLastError returns: 10054"});
    // The transcript breaks off right after the part's header, with neither an end-of-data line
    // nor a QUIT behind it.
    EXPECT_EQ(WithoutDate(run.transcript), Envelope("sender@test", {"a@test"}) +
                                               SentHeader(*message) + Stuffed(r.body + f.header));
    EXPECT_EQ(run.failureKind, FailureKind::Message);
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

TEST(TransactionTest, AnAttachmentThatCannotBeReadDropsTheConnectionAndIsNamed) {
    auto message = MimeMessage();
    CMailBodyPart attachment;
    // Only the path is wanted; no file is written there, so opening it during the send fails with
    // "file not found".
    attachment.fileName = testsupport::ScratchFile("never-written").PathText();
    attachment.attachmentTitle = "missing.bin";
    message->rootPart.AddChild(attachment);
    message->SetHtmlBody("<p>html</p>", "");
    const CMailBodyPart& text = *message->rootPart.children[0];
    const CMailBodyPart& missing = *message->rootPart.children[1];
    const Pieces r = PiecesOf(message->rootPart), t = PiecesOf(text);
    const std::string missingHeader = Rendered(missing, &CMailBodyPart::RenderPartHeader);
    // The prefix is the default that matches nothing, spelled out because `quitExpected` comes
    // after it: here the file fails, not the connection.
    const TransactionRun run =
        Transmit(*message,
                 {Expect("MAIL FROM:<sender@test>\r\n"), Send("250 ok\r\n"),
                  Expect("RCPT TO:<a@test>\r\n"), Send("250 ok\r\n"), Expect("DATA\r\n"),
                  Send("354 go\r\n")},
                 "\xff never", false);
    EXPECT_FALSE(run.delivered);
    constexpr std::uint32_t fileNotFound = 2;  // ERROR_FILE_NOT_FOUND, on every system
    EXPECT_EQ(run.lastError, fileNotFound);
    EXPECT_TRUE(run.log.empty());
    // The detail must quote the path, so that the user can tell which attachment stopped the
    // message.
    EXPECT_NE(run.failureDetail.find("\"" + missing.fileName + "\""), std::string::npos)
        << run.failureDetail;
    // A different kind from the failed send above, which keeps a file problem apart from one of
    // the connection.
    EXPECT_EQ(run.failureKind, FailureKind::LocalFile);
    // The text before the attachment waited to leave with more, and never
    // leaves.
    EXPECT_EQ(WithoutDate(run.transcript), Envelope("sender@test", {"a@test"}));
    EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

// An attachment of several of the pieces it is read and sent in, with a
// padded last line: the wire carries exactly its rendered body.
TEST(TransactionTest, ALargeAttachmentLeavesAsItsRenderedBody) {
    testsupport::ScratchFile file("several-chunks");
    // 57 bytes make one base64 line of 76 characters, so this is 3 * 1024 full lines (175104
    // bytes) and one byte more, which is encoded as two characters and "==".
    std::string bytes(3 * 57 * 1024 + 1, '\0');
    // Gives 0, 16, 32, 49 and so on, cut to one byte. The pattern repeats after 2048 bytes and 57
    // * 1024 is 28.5 such runs, so neighbouring stretches of that size differ and a swapped or
    // repeated one shows.
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 131 >> 3);
    file.Write(bytes);
    auto message = MimeMessage();
    CMailBodyPart attachment;
    attachment.fileName = file.PathText();
    attachment.attachmentTitle = "chunks.bin";
    message->rootPart.AddChild(attachment);
    const TransactionRun run = Transmit(*message, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(run.delivered);
    // The attachment as it stands in the tree, behind the text at index 0; rendering it reads the
    // file once more, so the file must still exist.
    const CMailBodyPart& sent = *message->rootPart.children[1];
    const Pieces r = PiecesOf(message->rootPart), t = PiecesOf(*message->rootPart.children[0]),
                 a = PiecesOf(sent);
    EXPECT_EQ(WithoutDate(run.transcript), Envelope("sender@test", {"a@test"}) +
                                               SentHeader(*message) +
                                               Stuffed(r.body + t.header + t.body + a.header +
                                                       a.body + r.trailer) +
                                               "\r\n.\r\nQUIT\r\n");
}

TEST(TransactionTest, AnEmptyAttachmentCountsAsSent) {
    testsupport::ScratchFile empty("empty-attachment");
    // Writing nothing still creates the file, which sets this case apart from the missing
    // attachment above.
    empty.Write("");
    auto message = MimeMessage();
    CMailBodyPart attachment;
    attachment.fileName = empty.PathText();
    attachment.attachmentTitle = "empty.bin";
    message->rootPart.AddChild(attachment);
    const TransactionRun run = Transmit(*message, Accepting("sender@test", {"a@test"}));
    EXPECT_TRUE(run.delivered);
    const Pieces r = PiecesOf(message->rootPart), t = PiecesOf(*message->rootPart.children[0]);
    // Only the header is rendered, because an empty file adds no body bytes.
    const std::string emptyHeader =
        Rendered(*message->rootPart.children[1], &CMailBodyPart::RenderPartHeader);
    // The attachment's header is followed directly by the root's trailer: the part is announced
    // and closed as usual, and the zero bytes between do not count as a failed read.
    EXPECT_EQ(WithoutDate(run.transcript), Envelope("sender@test", {"a@test"}) +
                                               SentHeader(*message) +
                                               Stuffed(r.body + t.header + t.body + emptyHeader +
                                                       r.trailer) +
                                               "\r\n.\r\nQUIT\r\n");
}

}  // namespace
