// The access tokens of the process: fetched from the token endpoint when
// none is at hand, kept until a minute before they expire, one per set of
// token settings. Safe to use from any thread; one fetch at a time for the
// same settings, so that a refresh token the endpoint rotates is never
// spent twice.
#pragma once

#include <cstdint>
#include <string>

#include "export/oauth2_options.h"
#include "platform/https_client.h"

// A token the send logs in with, and the refresh token the endpoint rotated
// to (empty when it never rotated it). Wiped when it goes.
struct AccessToken {
    std::string text;
    std::string rotatedRefreshToken;

    AccessToken() = default;
    AccessToken(const AccessToken&) = delete;
    AccessToken& operator=(const AccessToken&) = delete;
    ~AccessToken();
};

struct TokenFailure {
    std::uint32_t number = 0;
    // For the host; holds no secret.
    std::string sentence;
};

// The cached token for `request`, or a fresh one. With `refused` (a token
// the mail server refused) that token is never given again: a cached one
// equal to it is dropped and a new one fetched.
bool ObtainAccessToken(const TokenRequest& request, const platform::HttpsOptions& https,
                       const std::string* refused, AccessToken& token, TokenFailure& failure);

// Every setting of `request`, secrets included, as one text: what tells one
// cached token from another.
std::string TokenSettingsKey(const TokenRequest& request);

// Every cached token and refresh token, wiped.
void ForgetAccessTokens();

// The form of a token request, application/x-www-form-urlencoded.
std::string TokenRequestForm(const TokenRequest& request);
// A text as a form value: every byte but the unreserved ones as %XX.
std::string FormEncoded(const std::string& text);
