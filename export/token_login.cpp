/*
 * Decides from a send's snapshot whether it logs in with a token of its own, gets that token and
 * reports the outcome to the host. Obtain comes first and Renew after the mail server has refused
 * the token; both go through Take, which differs only in whether it is given a refused token.
 */
#include "export/token_login.h"

#include "export/kept_sessions.h"
#include "export/send_log_texts.h"
#include "export/send_result.h"
#include "platform/error_codes.h"
#include "platform/log_line.h"

namespace {

// All three must hold: a token method without configured oauth2 options, or any login flag but 1,
// fetches nothing.
bool WantsToken(const SendSnapshot& snapshot) {
    const SmtpAuthMethod auth = snapshot.options.auth;
    return snapshot.settings.loginFlag == 1 &&
           (auth == Auth_XOAuth2 || auth == Auth_OAuthBearer) &&
           snapshot.options.oauth2.Configured();
}

// The kind a failure to get a token is, for the host and quendo-send's exit
// status: the endpoint's refusal is the login's, a refused certificate is
// TLS, anything else is no connection.
FailureKind KindOfTokenFailure(std::uint32_t number) {
    switch (number) {
        case QUENDO_ERROR_TOKEN_REFUSED:
        case QUENDO_ERROR_TOKEN_UNUSABLE:
            return FailureKind::Login;
        case QUENDO_ERROR_TLS_HANDSHAKE:
            return FailureKind::Tls;
        default:
            return FailureKind::Connect;
    }
}

}  // namespace

// Everything needed is taken from the snapshot here, so the later calls do not look at the options
// again. The token endpoint gets the same certificate settings and timeout as the send.
TokenLogin::TokenLogin(const SendSnapshot& snapshot)
    : wanted_(WantsToken(snapshot)), request_(ResolveTokenRequest(snapshot.options.oauth2)) {
    https_.verifyPeer = snapshot.options.verifyPeer;
    https_.caFile = snapshot.options.caFile;
    https_.timeoutMs = snapshot.options.timeoutMs;
}

bool TokenLogin::Obtain() {
    // Null says that no token has been refused yet.
    return Take(nullptr);
}

bool TokenLogin::Renew() {
    platform::LogLine(SEND_LOG_SOURCE,
                      "-----The server refused the access token; a new one is fetched");
    SecretText refused;
    // Moves the refused text out of token_, so that ObtainAccessToken can read it while filling
    // token_ with the new one.
    refused.text.swap(token_.text);
    return Take(&refused.text);
}

bool TokenLogin::Take(const std::string* refused) {
    TokenFailure failure;
    if (!ObtainAccessToken(request_, https_, refused, token_, failure)) {
        platform::LogLine(SEND_LOG_SOURCE, platform::LogFormat(SEND_ERROR_TEXT),
                          failure.sentence.c_str());
        ReportFailureBeforeSession(KindOfTokenFailure(failure.number), failure.number,
                                   failure.sentence);
        return false;
    }
    ReportRefreshToken(token_.rotatedRefreshToken);
    return true;
}

// Built from the request alone, so the digest is the same before Obtain and after Renew.
std::array<unsigned char, 16> TokenLogin::AccountDigest() const {
    SecretText settings;
    settings.text = TokenSettingsKey(request_);
    return PasswordDigest(settings.text);
}
