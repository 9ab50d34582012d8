// The login a session performs after its greeting.
#pragma once

#include <cstdint>

enum SmtpAuthMethod : std::int32_t {
    Auth_None = 0,  // HELO, no login
    Auth_CramMd5 = 1,
    Auth_Login = 2,
    // LOGIN with clear-text prompts and answers ("AUTH LOGIN PLAIN"), not
    // the PLAIN mechanism (that is Auth_Plain).
    Auth_LoginPlain = 3,
    Auth_Plain = 4,     // AUTH PLAIN (RFC 4616)
    Auth_XOAuth2 = 5,   // AUTH XOAUTH2: the user name and an access token
    Auth_Auto = 6,      // the best the server offers (see the session)
    // AUTH OAUTHBEARER (RFC 7628): the user name and an access token. Never
    // chosen by Auth_Auto.
    Auth_OAuthBearer = 7,
};
