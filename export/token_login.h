// The access token of a send that logs in with XOAUTH2 or OAUTHBEARER while
// the oauth2_* options say where tokens come from: taken from the cache or
// fetched, and renewed once when the mail server refuses it.
#pragma once

#include <array>
#include <string>

#include "export/access_tokens.h"
#include "export/host_state.h"

class TokenLogin {
  public:
    explicit TokenLogin(const SendSnapshot& snapshot);
    TokenLogin(const TokenLogin&) = delete;
    TokenLogin& operator=(const TokenLogin&) = delete;

    // The send logs in with a token of its own fetching.
    bool Wanted() const { return wanted_; }
    // A token to log in with; false, with the failure logged and reported to
    // the host, when none can be had.
    bool Obtain();
    // Another token in the place of the one the mail server refused.
    bool Renew();
    const std::string& Token() const { return token_.text; }
    // Stands for the token settings in a kept connection's key: the same
    // account whatever access token it logged in with.
    std::array<unsigned char, 16> AccountDigest() const;

  private:
    bool Take(const std::string* refused);

    const bool wanted_;
    const TokenRequest request_;
    platform::HttpsOptions https_;
    AccessToken token_;
};
