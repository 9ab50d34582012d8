// The OAuth 2.0 options of a send (oauth2_*): where the access token for an
// XOAUTH2 or OAUTHBEARER login comes from. Set, they take the place of the
// password.
#pragma once

#include <string>

#include "platform/secure_wipe.h"

enum class OAuth2Grant { RefreshToken, ClientCredentials };
enum class OAuth2Provider { None, Microsoft, Google };

struct OAuth2Options {
    OAuth2Provider provider = OAuth2Provider::None;
    // Microsoft's directory: a tenant id or domain ("common" when empty).
    std::string tenant;
    // Empty: the provider's.
    std::string tokenUrl;
    std::string clientId;
    SharedSecret clientSecret;
    SharedSecret refreshToken;
    // Empty: the provider's, else none.
    std::string scope;
    OAuth2Grant grant = OAuth2Grant::RefreshToken;

    // A token endpoint is known: the options ask for tokens.
    bool Configured() const;
};

// What is POSTed to the token endpoint, the provider's presets filled in
// where the options leave a field empty.
struct TokenRequest {
    std::string tokenUrl;
    std::string clientId;
    std::string clientSecret;
    std::string refreshToken;
    std::string scope;
    OAuth2Grant grant = OAuth2Grant::RefreshToken;

    TokenRequest() = default;
    TokenRequest(const TokenRequest&) = default;
    TokenRequest& operator=(const TokenRequest&) = delete;
    ~TokenRequest();
};

TokenRequest ResolveTokenRequest(const OAuth2Options& options);

// The device-authorisation endpoint of a provider's token endpoint, for the
// device-code login of quendo-send; empty for no provider.
std::string DeviceCodeUrl(const OAuth2Options& options);
