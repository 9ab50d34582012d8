// The login a session performs after its greeting.
#pragma once

#include <cstdint>

enum SmtpAuthMethod : std::int32_t {
    Auth_None = 0,  // HELO, no login
    Auth_CramMd5 = 1,
    Auth_Login = 2,
    Auth_LoginPlain = 3,
};
