/*
 * Fills the gaps in a send's OAuth 2.0 options from presets for Microsoft and Google.
 * ResolveTokenRequest takes an explicit token URL or scope as it stands and asks the preset
 * helpers only for an empty one, each on its own, so a custom URL can go with a preset scope.
 * DeviceCodeUrl works from the same provider choice. Nothing is sent here and no state is kept.
 */
#include "export/oauth2_options.h"

#include "platform/secure_wipe.h"

namespace {

constexpr const char* MICROSOFT_LOGIN = "https://login.microsoftonline.com/";
constexpr const char* GOOGLE_TOKEN_URL = "https://oauth2.googleapis.com/token";
constexpr const char* GOOGLE_DEVICE_CODE_URL = "https://oauth2.googleapis.com/device/code";
constexpr const char* GOOGLE_SCOPE = "https://mail.google.com/";
// An application's own permissions (client credentials) are asked for as the
// resource's ".default"; a user's delegated ones by name, with the refresh
// token that keeps them.
constexpr const char* MICROSOFT_APPLICATION_SCOPE = "https://outlook.office365.com/.default";
constexpr const char* MICROSOFT_USER_SCOPE = "https://outlook.office.com/SMTP.Send offline_access";

// With no tenant and the endpoint "token", the path becomes common/oauth2/v2.0/token.
std::string MicrosoftUrl(const OAuth2Options& options, const char* endpoint) {
    return MICROSOFT_LOGIN + (options.tenant.empty() ? std::string("common") : options.tenant) +
           "/oauth2/v2.0/" + endpoint;
}

std::string PresetTokenUrl(const OAuth2Options& options) {
    switch (options.provider) {
        case OAuth2Provider::Microsoft:
            return MicrosoftUrl(options, "token");
        case OAuth2Provider::Google:
            return GOOGLE_TOKEN_URL;
        default:
            return "";
    }
}

std::string PresetScope(const OAuth2Options& options) {
    switch (options.provider) {
        case OAuth2Provider::Microsoft:
            return options.grant == OAuth2Grant::ClientCredentials ? MICROSOFT_APPLICATION_SCOPE
                                                                   : MICROSOFT_USER_SCOPE;
        case OAuth2Provider::Google:
            return GOOGLE_SCOPE;
        default:
            return "";
    }
}

}  // namespace

// A token URL alone is enough, without a provider; the client id and the secrets are not looked
// at.
bool OAuth2Options::Configured() const {
    return !tokenUrl.empty() || provider != OAuth2Provider::None;
}

// The request holds plain copies of both secrets, so every copy of it wipes its own.
TokenRequest::~TokenRequest() {
    SecureWipe(clientSecret);
    SecureWipe(refreshToken);
}

TokenRequest ResolveTokenRequest(const OAuth2Options& options) {
    TokenRequest request;
    request.tokenUrl = options.tokenUrl.empty() ? PresetTokenUrl(options) : options.tokenUrl;
    request.clientId = options.clientId;
    // Either secret may be unset; its field then stays empty.
    if (options.clientSecret) request.clientSecret = options.clientSecret->text;
    if (options.refreshToken) request.refreshToken = options.refreshToken->text;
    request.scope = options.scope.empty() ? PresetScope(options) : options.scope;
    request.grant = options.grant;
    return request;
}

// Goes by the provider alone: a token URL set in the options changes nothing here.
std::string DeviceCodeUrl(const OAuth2Options& options) {
    switch (options.provider) {
        case OAuth2Provider::Microsoft:
            return MicrosoftUrl(options, "devicecode");
        case OAuth2Provider::Google:
            return GOOGLE_DEVICE_CODE_URL;
        default:
            return "";
    }
}
