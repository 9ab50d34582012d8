/*
 * Logs a mail session in over SMTP AUTH: it picks a mechanism, runs that mechanism's exchange and
 * sorts the failures. Login checks the request and hands it to RunLogin, which dispatches to one
 * Authenticate method. Those methods alternate sends with AwaitPrompt or AwaitReply and build
 * their answers with the helpers in the unnamed namespace. The exchange is judged through session
 * state: each awaited reply updates lastOutcome_, lastReply and lastReplyCode, which must be read
 * before another reply is awaited.
 */
#include <cstdio>
#include <cstring>

#include "codec/base64_codec.h"
#include "codec/hmac_md5.h"
#include "platform/error_codes.h"
#include "smtp/reply_codes.h"
#include "smtp/smtp_command.h"
#include "smtp/smtp_log.h"
#include "smtp/smtp_session.h"

namespace {

constexpr std::size_t PROMPT_OFFSET = 4;  // the code "334" and the separator behind it
constexpr const char* USER_NAME_PROMPT = "Username:";
constexpr const char* PASSWORD_PROMPT = "Password:";

// Changes only A to Z, so the comparison does not depend on the locale; bytes outside that range
// pass through as they are.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// What a codec decoded, read as text up to its first zero byte.
std::string DecodedText(const CBase64Codec& codec) {
    const auto* bytes = reinterpret_cast<const char*>(codec.DecodedBytes());
    // A std::string must not be built from a null pointer, so a codec without decoded bytes gives
    // an empty text.
    return bytes ? std::string(bytes) : std::string();
}

std::string DecodePrompt(CBase64Codec& codec, const std::string& prompt) {
    codec.DecodeText(prompt.c_str());
    return DecodedText(codec);
}

// Returns a copy of the codec's text, so the same codec can decode the next prompt without
// disturbing an answer already made. The length comes from the view, which lets zero bytes inside
// the answer through.
std::string EncodeAnswer(CBase64Codec& codec, std::string_view answer) {
    codec.EncodeBytes(reinterpret_cast<const unsigned char*>(answer.data()),
                      static_cast<std::uint32_t>(answer.size()));
    return codec.EncodedText() ? codec.EncodedText() : "";
}

// Relies on the order of the enumerators: a new method must lie between these two bounds and also
// needs its own case in RunLogin.
bool IsLoginMethod(SmtpAuthMethod method) {
    return method >= Auth_CramMd5 && method <= Auth_Auto;
}

// RFC 4616: no authorisation identity, the user name and the password, each
// behind a zero byte.
std::string PlainResponse(std::string_view userName, std::string_view password) {
    std::string response(1, '\0');
    response.append(userName);
    // Appended as a character, because a "\0" literal would count as an empty string and add
    // nothing. User "ab" with password "cd" gives six bytes: 0, a, b, 0, c, d.
    response += '\0';
    response.append(password);
    return response;
}

std::string XOAuth2Response(std::string_view userName, std::string_view accessToken) {
    std::string response = "user=";
    response.append(userName);
    // The literal is split because a hexadecimal escape takes in every hex digit behind it:
    // "\x01auth" would begin with the single byte 0x1A and lose the "a".
    response +=
        "\x01"
        "auth=Bearer ";
    response.append(accessToken);
    response += "\x01\x01";
    return response;
}

// The CRAM-MD5 answer: the user name, a space, and the keyed digest of the
// challenge in lower-case hexadecimal.
std::string CramMd5Answer(std::string_view userName, const std::string& challenge,
                          std::string_view password) {
    unsigned char digest[16];
    HmacMd5(reinterpret_cast<const unsigned char*>(challenge.data()),
            static_cast<int>(challenge.size()),
            reinterpret_cast<const unsigned char*>(password.data()),
            static_cast<int>(password.size()), digest);
    std::string answer(userName);
    answer += ' ';
    for (const unsigned char byte : digest) {
        // Two digits and the closing zero. The padding keeps a byte such as 0x0A as "0a", so 16
        // digest bytes always give 32 digits.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        answer += hex;
    }
    return answer;
}

}  // namespace

bool CSmtpSession::GreetExtended(const char* hostName, const char* userName, const char* password,
                                 SmtpAuthMethod authMethod) {
    // A failed hello ends the call here, before any login is tried.
    return SayHello(hostName) && Login(userName, password, authMethod);
}

// Before any credential leaves: a method the session knows, a server that
// offers AUTH at all, and, for the automatic choice, a mechanism fit for the
// connection. A refusal by the server is told apart from a broken exchange.
bool CSmtpSession::Login(const char* userName, const char* password, SmtpAuthMethod authMethod) {
    if (!IsLoginMethod(authMethod)) return Failed(SessionStep::Login, "no login method");
    if (!capabilities_.offersAuth) {
        platform::SetLastError(QUENDO_ERROR_NO_AUTH_OFFERED);
        LogKeepingLastError("-----The server offers no AUTH; the credentials are not sent");
        return Failed(SessionStep::Login, "no AUTH offered");
    }
    // Only Auth_Auto is resolved from the capabilities and the TLS state; a method named by the
    // caller is taken as given.
    const SmtpAuthMethod chosen =
        authMethod == Auth_Auto ? ChooseLogin(capabilities_, tlsActive_) : authMethod;
    if (chosen == Auth_None) {
        platform::SetLastError(QUENDO_ERROR_NO_USABLE_LOGIN);
        LogKeepingLastError(
            "-----No AUTH mechanism the server offers may be used here; the credentials are not "
            "sent");
        return Failed(SessionStep::Login, "no usable AUTH mechanism offered");
    }
    if (RunLogin(userName, password, chosen)) return true;
    // OtherCode means a well-formed reply with a code that was not awaited. A prompt with
    // unexpected wording leaves the outcome at Matched, so it takes the plain failure below, as do
    // unreadable replies.
    if (lastOutcome_ == ReplyOutcome::OtherCode) {
        platform::SetLastError(QUENDO_ERROR_LOGIN_REFUSED);
        LogKeepingLastError("-----The server refused the login: %s", lastReply.c_str());
        return Failed(SessionStep::Login, "login refused");
    }
    return Failed(SessionStep::Login);
}

bool CSmtpSession::RunLogin(const char* userName, const char* password, SmtpAuthMethod authMethod) {
    switch (authMethod) {
        case Auth_CramMd5:
            return AuthenticateCramMd5(userName, password);
        case Auth_Login:
            return AuthenticateLogin(userName, password);
        case Auth_LoginPlain:
            return AuthenticateLoginClearText(userName, password);
        case Auth_Plain:
            return AuthenticatePlain(userName, password);
        case Auth_XOAuth2:
            return AuthenticateXOAuth2(userName, password);
        // Login has already replaced Auth_Auto by a concrete method, so that value has no case
        // here.
        default:
            return false;
    }
}

bool CSmtpSession::AwaitPrompt(std::string& prompt) {
    if (!AwaitReply(REPLY_SEND_ANSWER)) return false;
    // substr throws when the offset lies beyond the end, so a bare "334" of three characters must
    // give an empty prompt. "334 abcd" gives "abcd".
    prompt = lastReply.size() < PROMPT_OFFSET ? std::string() : lastReply.substr(PROMPT_OFFSET);
    return true;
}

bool CSmtpSession::SendLoginAnswer(std::string_view answer) {
    return SendCommand("%s\r\n", {answer});
}

bool CSmtpSession::AuthenticateCramMd5(const char* userName, const char* password) {
    std::string prompt;
    if (!SendCommand("AUTH CRAM-MD5\r\n") || !AwaitPrompt(prompt)) return false;
    CBase64Codec codec;
    const std::string challenge = DecodePrompt(codec, prompt);
    // The digest is keyed with the password and taken over the decoded challenge, so the password
    // itself is not sent.
    const std::string answer =
        CramMd5Answer(CommandText(userName), challenge, CommandText(password));
    return SendLoginAnswer(EncodeAnswer(codec, answer)) && AwaitReply(REPLY_LOGGED_IN);
}

bool CSmtpSession::AuthenticateLogin(const char* userName, const char* password) {
    std::string prompt;
    if (!SendCommand("AUTH LOGIN\r\n") || !AwaitPrompt(prompt)) return false;
    CBase64Codec codec;
    if (!EqualsIgnoringCase(DecodePrompt(codec, prompt), USER_NAME_PROMPT)) return false;
    if (!SendLoginAnswer(EncodeAnswer(codec, CommandText(userName))) || !AwaitPrompt(prompt)) {
        return false;
    }
    // Checked before the password is encoded, so a server that asks for something else does not
    // receive it.
    if (!EqualsIgnoringCase(DecodePrompt(codec, prompt), PASSWORD_PROMPT)) return false;
    return SendLoginAnswer(EncodeAnswer(codec, CommandText(password))) &&
           AwaitReply(REPLY_LOGGED_IN);
}

// Compares the prompts as they arrive and sends both answers without base64, unlike
// AuthenticateLogin.
bool CSmtpSession::AuthenticateLoginClearText(const char* userName, const char* password) {
    std::string prompt;
    if (!SendCommand("AUTH LOGIN PLAIN\r\n") || !AwaitPrompt(prompt)) return false;
    // A server that asks in another form gets no user name here; the
    // exchange still goes on to the password prompt.
    if (EqualsIgnoringCase(prompt, USER_NAME_PROMPT) && !SendLoginAnswer(CommandText(userName))) {
        return false;
    }
    if (!AwaitPrompt(prompt)) return false;
    if (!EqualsIgnoringCase(prompt, PASSWORD_PROMPT)) return false;
    return SendLoginAnswer(CommandText(password)) && AwaitReply(REPLY_LOGGED_IN);
}

bool CSmtpSession::AuthenticatePlain(const char* userName, const char* password) {
    CBase64Codec codec;
    const std::string response =
        EncodeAnswer(codec, PlainResponse(CommandText(userName), CommandText(password)));
    // The credentials travel with the command itself, so a single reply settles the login.
    return SendCommand("AUTH PLAIN %s\r\n", {response}) && AwaitReply(REPLY_LOGGED_IN);
}

bool CSmtpSession::AuthenticateXOAuth2(const char* userName, const char* accessToken) {
    CBase64Codec codec;
    const std::string response =
        EncodeAnswer(codec, XOAuth2Response(CommandText(userName), CommandText(accessToken)));
    if (!SendCommand("AUTH XOAUTH2 %s\r\n", {response})) return false;
    if (AwaitReply(REPLY_LOGGED_IN)) return true;
    // The outcome is tested first because lastReplyCode keeps its earlier value when no reply
    // could be read. Any other refusal code ends here with OtherCode still set, which Login
    // reports as a refused login.
    if (lastOutcome_ != ReplyOutcome::OtherCode || lastReplyCode != REPLY_SEND_ANSWER) return false;
    // A 334 here carries the server's error details; an empty answer ends
    // the exchange, and the refusal follows.
    return SendCommand("\r\n") && AwaitReply(REPLY_LOGGED_IN);
}
