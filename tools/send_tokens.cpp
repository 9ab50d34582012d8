#include "tools/send_tokens.h"

#include <cstdlib>

#include "tools/send_password.h"

namespace {

constexpr const char* CLIENT_SECRET_VARIABLE = "QUENDO_OAUTH2_CLIENT_SECRET";

}  // namespace

bool FetchesTokens(const AccountSettings& account) {
    return account.oauth2Provider || account.oauth2TokenUrl;
}

std::vector<std::pair<std::string, std::string>> TokenOptions(const AccountSettings& account) {
    std::vector<std::pair<std::string, std::string>> options;
    if (!FetchesTokens(account)) return options;
    const std::pair<const char*, const std::optional<std::string>*> settings[] = {
        {"oauth2_provider", &account.oauth2Provider}, {"oauth2_tenant", &account.oauth2Tenant},
        {"oauth2_token_url", &account.oauth2TokenUrl}, {"oauth2_client_id", &account.oauth2ClientId},
        {"oauth2_scope", &account.oauth2Scope},       {"oauth2_grant", &account.oauth2Grant},
    };
    if (!account.auth) options.emplace_back("auth", "xoauth2");
    for (const auto& [name, value] : settings) {
        if (*value) options.emplace_back(name, **value);
    }
    if (account.oauth2RefreshTokenCommand) {
        options.emplace_back("oauth2_refresh_token",
                             FirstLineOfCommand(*account.oauth2RefreshTokenCommand,
                                                "oauth2_refresh_token_command"));
    }
    if (const char* secret = std::getenv(CLIENT_SECRET_VARIABLE)) {
        options.emplace_back("oauth2_client_secret", secret);
    }
    return options;
}

void ReportRotatedRefreshToken(const LibraryLoader& library, std::ostream& messages) {
    const QuendoGetLastResultFunction lastResult = library.GetLastResult();
    if (!lastResult) return;
    const std::int32_t length = lastResult("oauth2_refresh_token", nullptr, 0);
    if (length <= 0) return;
    std::string rotated(static_cast<std::size_t>(length) + 1, '\0');
    lastResult("oauth2_refresh_token", rotated.data(), length + 1);
    rotated.resize(static_cast<std::size_t>(length));
    messages << "quendo-send: the token endpoint replaced the refresh token; keep the new one "
                "where oauth2_refresh_token_command reads it:\n"
             << "oauth2_refresh_token = " << rotated << "\n";
}
