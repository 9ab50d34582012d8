#include "smtp/login_steps.h"

#include <cstdio>
#include <string>

#include "codec/base64_codec.h"
#include "codec/hmac_md5.h"
#include "platform/ascii_case.h"
#include "platform/secure_wipe.h"
#include "smtp/reply_codes.h"

namespace {

constexpr std::string_view USER_NAME_PROMPT = "Username:";
constexpr std::string_view PASSWORD_PROMPT = "Password:";

// A prompt's decoded text, up to its first zero byte. Prompts and challenges
// come from the server and hold no secret.
std::string DecodePrompt(std::string_view prompt) {
    CBase64Codec codec;
    const std::string text(prompt);
    codec.DecodeText(text.c_str());
    return reinterpret_cast<const char*>(codec.DecodedBytes());
}

// The encoded secret as a secret answer line; every copy on the way is
// wiped.
SmtpCommand EncodedAnswer(std::string_view secret) {
    SecretText encoded;
    EncodeBase64Into(secret, encoded.text);
    return command::LoginAnswer(encoded.text);
}

// RFC 4616: no authorisation identity, the user name and the password, each
// behind a zero byte.
void PlainResponse(std::string_view userName, std::string_view password, std::string& response) {
    response.reserve(userName.size() + password.size() + 2);
    response += '\0';
    response.append(userName);
    response += '\0';
    response.append(password);
}

void XOAuth2Response(std::string_view userName, std::string_view accessToken,
                     std::string& response) {
    constexpr std::string_view USER = "user=";
    constexpr std::string_view BEARER =
        "\x01"
        "auth=Bearer ";
    constexpr std::string_view END = "\x01\x01";
    response.reserve(USER.size() + userName.size() + BEARER.size() + accessToken.size() +
                     END.size());
    response.append(USER).append(userName).append(BEARER).append(accessToken).append(END);
}

// The CRAM-MD5 answer: the user name, a space, and the keyed digest of the
// challenge in lower-case hexadecimal.
void CramMd5Answer(std::string_view userName, const std::string& challenge,
                   std::string_view password, std::string& answer) {
    unsigned char digest[16];
    HmacMd5(reinterpret_cast<const unsigned char*>(challenge.data()),
            static_cast<int>(challenge.size()),
            reinterpret_cast<const unsigned char*>(password.data()),
            static_cast<int>(password.size()), digest);
    answer.reserve(userName.size() + 1 + 2 * sizeof digest);
    answer.append(userName);
    answer += ' ';
    for (const unsigned char byte : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        answer += hex;
    }
    SecureWipe(digest, sizeof digest);
}

// What every mechanism holds: the texts it answers with, wiped when it goes.
class Credentials : public LoginSteps {
  public:
    Credentials(std::string_view userName, std::string_view password)
        : user_(userName), password_(password) {}

  protected:
    std::string_view User() const { return user_.text; }
    std::string_view Password() const { return password_.text; }

  private:
    SecretText user_;
    SecretText password_;
};

class CramMd5Steps final : public Credentials {
  public:
    using Credentials::Credentials;
    LoginStep Start() override { return {command::Auth("CRAM-MD5"), REPLY_SEND_ANSWER}; }
    std::optional<LoginStep> Next(std::string_view prompt) override {
        if (answered_) return std::nullopt;
        answered_ = true;
        SecretText answer;
        CramMd5Answer(User(), DecodePrompt(prompt), Password(), answer.text);
        return LoginStep{EncodedAnswer(answer.text), REPLY_LOGGED_IN};
    }

  private:
    bool answered_ = false;
};

// The prompts' wording is no standard ("Username:", "User Name\0",
// "username", or nothing at all): the first challenge is answered with the
// user name and the second with the password, whatever they say. A third is
// a question the mechanism has no answer for: the exchange is cancelled
// (RFC 4954 4), and no reply to the cancel counts as a login.
class LoginPromptSteps final : public Credentials {
  public:
    using Credentials::Credentials;
    LoginStep Start() override { return {command::Auth("LOGIN"), REPLY_SEND_ANSWER}; }
    std::optional<LoginStep> Next(std::string_view) override {
        switch (prompts_++) {
            case 0:
                return LoginStep{EncodedAnswer(User()), REPLY_SEND_ANSWER};
            case 1:
                return LoginStep{EncodedAnswer(Password()), REPLY_LOGGED_IN};
            case 2:
                return LoginStep{command::CancelLogin(), NO_REPLY_ACCEPTED};
            default:
                return std::nullopt;
        }
    }

  private:
    int prompts_ = 0;
};

// The clear-text-prompt variant of LOGIN: a server that asks in another form
// first gets no user name; the exchange still goes on to the password
// prompt.
class ClearTextLoginSteps final : public Credentials {
  public:
    using Credentials::Credentials;
    LoginStep Start() override { return {command::Auth("LOGIN PLAIN"), REPLY_SEND_ANSWER}; }
    std::optional<LoginStep> Next(std::string_view prompt) override {
        switch (prompts_++) {
            case 0:
                if (!platform::EqualsIgnoringAsciiCase(prompt, USER_NAME_PROMPT)) {
                    return LoginStep{std::nullopt, REPLY_SEND_ANSWER};
                }
                return LoginStep{command::LoginAnswer(User()), REPLY_SEND_ANSWER};
            case 1:
                if (!platform::EqualsIgnoringAsciiCase(prompt, PASSWORD_PROMPT)) break;
                return LoginStep{command::LoginAnswer(Password()), REPLY_LOGGED_IN};
            default:
                break;
        }
        return std::nullopt;
    }

  private:
    int prompts_ = 0;
};

// A mechanism whose response goes out whole: on the AUTH line when that
// line fits the 512 octets of an SMTP command (RFC 5321 4.5.3.1.4), else,
// as RFC 4954 asks, after the mechanism alone and the server's empty 334.
// A 334 after the response is the server's error (XOAUTH2, OAUTHBEARER):
// the mechanism's error answer ends the exchange, and the refusal follows.
class InitialResponseSteps final : public LoginSteps {
  public:
    InitialResponseSteps(std::string_view mechanism, std::string_view response,
                         std::optional<std::string_view> errorAnswer)
        : mechanism_(mechanism), errorAnswer_(errorAnswer) {
        EncodeBase64Into(response, encoded_.text);
    }
    LoginStep Start() override {
        SmtpCommand whole = command::Auth(mechanism_, encoded_.text);
        if (whole.Line().size() <= LONGEST_COMMAND_LINE) {
            responseSent_ = true;
            return {std::move(whole), REPLY_LOGGED_IN};
        }
        return {command::Auth(mechanism_), REPLY_SEND_ANSWER};
    }
    std::optional<LoginStep> Next(std::string_view) override {
        if (!responseSent_) {
            responseSent_ = true;
            return LoginStep{command::LoginAnswer(encoded_.text), REPLY_LOGGED_IN};
        }
        if (!errorAnswer_ || errorAnswered_) return std::nullopt;
        errorAnswered_ = true;
        return LoginStep{command::LoginAnswer(*errorAnswer_), REPLY_LOGGED_IN};
    }

  private:
    // "AUTH", the mechanism, the response and CR LF.
    static constexpr std::size_t LONGEST_COMMAND_LINE = 512;
    std::string_view mechanism_;
    SecretText encoded_;
    std::optional<std::string_view> errorAnswer_;
    bool responseSent_ = false;
    bool errorAnswered_ = false;
};

// RFC 7628's GS2 header names the user as a saslname: "," and "=" escaped.
void OAuthBearerResponse(std::string_view userName, std::string_view accessToken,
                         std::string& response) {
    std::string saslName;
    for (const char c : userName) {
        saslName += c == ',' ? "=2C" : c == '=' ? "=3D" : std::string(1, c);
    }
    constexpr std::string_view BEARER =
        ",\x01"
        "auth=Bearer ";
    constexpr std::string_view END = "\x01\x01";
    response.reserve(4 + saslName.size() + BEARER.size() + accessToken.size() + END.size());
    response.append("n,a=").append(saslName).append(BEARER).append(accessToken).append(END);
}

std::unique_ptr<LoginSteps> BearerSteps(SmtpAuthMethod method, std::string_view userName,
                                        std::string_view accessToken) {
    SecretText response;
    if (method == Auth_XOAuth2) {
        XOAuth2Response(userName, accessToken, response.text);
        // An empty line ends XOAUTH2's error exchange.
        return std::make_unique<InitialResponseSteps>("XOAUTH2", response.text, "");
    }
    OAuthBearerResponse(userName, accessToken, response.text);
    // RFC 7628 3.2.3: a single ^A (base64 "AQ==") ends it.
    return std::make_unique<InitialResponseSteps>("OAUTHBEARER", response.text, "AQ==");
}

}  // namespace

std::unique_ptr<LoginSteps> MakeLoginSteps(SmtpAuthMethod method, std::string_view userName,
                                           std::string_view password) {
    switch (method) {
        case Auth_CramMd5:
            return std::make_unique<CramMd5Steps>(userName, password);
        case Auth_Login:
            return std::make_unique<LoginPromptSteps>(userName, password);
        case Auth_LoginPlain:
            return std::make_unique<ClearTextLoginSteps>(userName, password);
        case Auth_Plain: {
            SecretText response;
            PlainResponse(userName, password, response.text);
            return std::make_unique<InitialResponseSteps>("PLAIN", response.text, std::nullopt);
        }
        case Auth_XOAuth2:
        case Auth_OAuthBearer:
            return BearerSteps(method, userName, password);
        default:
            return nullptr;
    }
}
