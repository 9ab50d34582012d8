// quendo-send doctor: what a server offers on 25, 465 and 587 (or the port
// given): the TCP connection, TLS with the certificate check, the greeting,
// the EHLO extensions and the login methods, with a hint for known replies;
// where TLS is possible, the versions it takes and the certificates it sends
// with their expiry; with --login, whether the password is taken.
#pragma once

#include <string>
#include <vector>

// arguments[0] is "doctor"; the rest are quendo-send's options. Returns the
// exit status: 0 when a port answered with a greeting, 3 when none did.
int RunDoctor(const std::vector<std::string>& arguments);
