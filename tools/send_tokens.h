// quendo-send's accounts whose OAuth 2.0 access tokens the library fetches
// itself: their settings as the library's options, and the rotated refresh
// token read back after the send.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/library_loader.h"
#include "tools/send_options.h"

// The account names a token endpoint (oauth2_provider or oauth2_token_url):
// the library fetches its access tokens, and no password is asked for.
bool FetchesTokens(const AccountSettings& account);

// The library's options for the account's token settings, in order, the
// refresh token from its oauth2_refresh_token_command (throws
// LocalFileError when that fails); auth xoauth2 unless the account names
// another method.
std::vector<std::pair<std::string, std::string>> TokenOptions(const AccountSettings& account);

// After a send: when the token endpoint rotated the refresh token, says so
// and prints the new one for the store the refresh-token command reads.
void ReportRotatedRefreshToken(const LibraryLoader& library, std::ostream& messages);
