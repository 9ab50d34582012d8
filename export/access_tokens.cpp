#include "export/access_tokens.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "export/send_log_texts.h"
#include "platform/error_codes.h"
#include "platform/log_line.h"
#include "platform/secure_wipe.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A token is given up this long before the endpoint said it expires, so
// that none expires between the fetch and the login.
constexpr std::chrono::seconds EXPIRY_MARGIN{60};
// Of the endpoint's own words, as many as a sentence carries.
constexpr std::size_t LONGEST_QUOTED = 300;

// A map whose keys hold secrets: they are wiped as the entries go.
template <typename Value>
struct SecretKeyedMap {
    std::map<std::string, Value> entries;
    SecretKeyedMap() = default;
    SecretKeyedMap(const SecretKeyedMap&) = delete;
    SecretKeyedMap& operator=(const SecretKeyedMap&) = delete;
    ~SecretKeyedMap() { Clear(); }
    void Clear() {
        while (!entries.empty()) {
            auto node = entries.extract(entries.begin());
            SecureWipe(node.key());
        }
    }
};

struct CachedToken {
    std::string accessToken;
    Clock::time_point goodUntil;
    ~CachedToken() { SecureWipe(accessToken); }
};

// What one host refresh token (or one client's credentials) led to: the
// refresh token to spend next, the host's until the endpoint rotates it, and
// the access tokens fetched with it, one per client secret and scope. Its
// fetches go one at a time, so that a rotated refresh token is never spent
// twice.
struct TokenChain {
    std::mutex fetching;
    std::string refreshToken;
    bool rotated = false;
    SecretKeyedMap<CachedToken> tokens;
    ~TokenChain() { SecureWipe(refreshToken); }
};

struct TokenCache {
    std::mutex lock;
    // Keyed by the endpoint, the client, the grant and the host's refresh
    // token.
    SecretKeyedMap<std::shared_ptr<TokenChain>> chains;
    void Clear() {
        const std::lock_guard<std::mutex> held(lock);
        chains.Clear();
    }
};

TokenCache& Cache() {
    static TokenCache cache;
    return cache;
}

void AppendField(std::string& key, std::string_view field) {
    key.append(field);
    key += '\0';
}

std::string ChainKey(const TokenRequest& request) {
    std::string key;
    key.reserve(request.tokenUrl.size() + request.clientId.size() + request.refreshToken.size() +
                4);
    AppendField(key, request.tokenUrl);
    AppendField(key, request.clientId);
    AppendField(key, request.refreshToken);
    key += request.grant == OAuth2Grant::ClientCredentials ? 'c' : 'r';
    return key;
}

std::string TokenKey(const TokenRequest& request) {
    std::string key;
    key.reserve(request.clientSecret.size() + request.scope.size() + 2);
    AppendField(key, request.clientSecret);
    AppendField(key, request.scope);
    return key;
}


std::shared_ptr<TokenChain> ChainFor(const TokenRequest& request) {
    TokenCache& cache = Cache();
    SecretText key;
    key.text = ChainKey(request);
    const std::lock_guard<std::mutex> held(cache.lock);
    auto found = cache.chains.entries.find(key.text);
    if (found != cache.chains.entries.end()) return found->second;
    auto chain = std::make_shared<TokenChain>();
    chain->refreshToken = request.refreshToken;
    cache.chains.entries.emplace(key.text, chain);
    return chain;
}

// The endpoint as a sentence names it: without its query, which might carry
// anything.
std::string ShownUrl(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

// The endpoint's words for a sentence: one line, cut short.
std::string Quoted(const std::string& text) {
    std::string shown = text.substr(0, LONGEST_QUOTED);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return text.size() > LONGEST_QUOTED ? shown + "..." : shown;
}

TokenFailure Failure(std::uint32_t number, std::string sentence) {
    return TokenFailure{number, std::move(sentence)};
}

TokenFailure TransportFailure(const std::string& url, const platform::HttpsAnswer& answer,
                              std::uint32_t timeoutMs) {
    const std::string where = "token endpoint " + ShownUrl(url);
    switch (answer.failureNumber) {
        case WSAETIMEDOUT:
            return Failure(WSAETIMEDOUT,
                           where + " gave no answer within " + std::to_string(timeoutMs) + " ms");
        case QUENDO_ERROR_TLS_HANDSHAKE:
            return Failure(QUENDO_ERROR_TLS_HANDSHAKE,
                           "TLS handshake failed with " + where + ": " + Quoted(answer.failureReason));
        case WSAEMSGSIZE:
            return Failure(WSAEMSGSIZE, where + " answered more than 1 MiB");
        default:
            return Failure(answer.failureNumber,
                           "cannot reach " + where + ": " + Quoted(answer.failureReason));
    }
}

std::string StringField(const Json& answer, const char* name) {
    const auto found = answer.find(name);
    return found != answer.end() && found->is_string() ? found->get<std::string>() : "";
}

// Longer than any endpoint gives, short enough to add to the clock.
constexpr long long LONGEST_LIFETIME_S = 366LL * 24 * 3600;

// expires_in in seconds, as a number or (some endpoints) as digits in a
// string; 0 when absent or of no use.
long long ExpiresIn(const Json& answer) {
    const auto found = answer.find("expires_in");
    if (found == answer.end()) return 0;
    if (found->is_number_unsigned()) {
        return static_cast<long long>(
            std::min<std::uint64_t>(found->get<std::uint64_t>(), LONGEST_LIFETIME_S));
    }
    if (found->is_number_integer()) return 0;  // negative
    if (!found->is_string()) return 0;
    const std::string& digits = found->get_ref<const std::string&>();
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::min(std::stoll(digits), LONGEST_LIFETIME_S);
}

// The secrets the parsed answer holds, overwritten before it goes.
void WipeSecrets(Json& answer) {
    for (const char* name : {"access_token", "refresh_token", "id_token"}) {
        const auto found = answer.find(name);
        if (found != answer.end() && found->is_string()) {
            SecureWipe(found->get_ref<std::string&>());
        }
    }
}

TokenFailure Refusal(const std::string& url, const Json& answer, int status) {
    const std::string error = StringField(answer, "error");
    if (error.empty()) {
        return Failure(QUENDO_ERROR_TOKEN_UNUSABLE,
                       "token endpoint " + ShownUrl(url) + " answered HTTP " +
                           std::to_string(status) + " without an access token");
    }
    std::string sentence = "token endpoint " + ShownUrl(url) + " refused the token request: " +
                           Quoted(error);
    const std::string description = StringField(answer, "error_description");
    if (!description.empty()) sentence += " (" + Quoted(description) + ")";
    return Failure(QUENDO_ERROR_TOKEN_REFUSED, sentence);
}

// Takes the endpoint's answer into the entry; false, with the failure, when
// it brings no access token.
bool TakeAnswer(const std::string& url, platform::HttpsAnswer& answer, TokenChain& chain,
                CachedToken& entry, TokenFailure& failure) {
    Json parsed = Json::parse(answer.body, nullptr, false);
    SecureWipe(answer.body);
    if (parsed.is_discarded() || !parsed.is_object()) {
        failure = Failure(QUENDO_ERROR_TOKEN_UNUSABLE,
                          "token endpoint " + ShownUrl(url) + " answered HTTP " +
                              std::to_string(answer.status) + " with no JSON object");
        return false;
    }
    SecretText accessToken;
    accessToken.text = StringField(parsed, "access_token");
    if (answer.status != 200 || accessToken.text.empty()) {
        failure = Refusal(url, parsed, answer.status);
        WipeSecrets(parsed);
        return false;
    }
    SecretText rotated;
    rotated.text = StringField(parsed, "refresh_token");
    const long long lifetime = ExpiresIn(parsed);
    WipeSecrets(parsed);
    SecureWipe(entry.accessToken);
    entry.accessToken.swap(accessToken.text);
    // A token that expires within the margin serves this send only.
    entry.goodUntil = Clock::now() + std::chrono::seconds(lifetime) - EXPIRY_MARGIN;
    if (!rotated.text.empty() && rotated.text != chain.refreshToken) {
        SecureWipe(chain.refreshToken);
        chain.refreshToken.swap(rotated.text);
        chain.rotated = true;
    }
    platform::LogLine(SEND_LOG_SOURCE, "-----Access token fetched from %s, valid for %d s",
                      ShownUrl(url).c_str(), static_cast<int>(lifetime));
    return true;
}

bool Fetch(const TokenRequest& request, const platform::HttpsOptions& https, TokenChain& chain,
           CachedToken& entry, TokenFailure& failure) {
    TokenRequest spent = request;
    SecureWipe(spent.refreshToken);
    spent.refreshToken = chain.refreshToken;
    SecretText form;
    form.text = TokenRequestForm(spent);
    platform::HttpsAnswer answer = platform::PostForm(request.tokenUrl, form.text, https);
    if (answer.failureNumber != 0) {
        failure = TransportFailure(request.tokenUrl, answer, https.timeoutMs);
        return false;
    }
    return TakeAnswer(request.tokenUrl, answer, chain, entry, failure);
}

bool Fresh(const CachedToken& entry) {
    return !entry.accessToken.empty() && Clock::now() < entry.goodUntil;
}

}  // namespace

AccessToken::~AccessToken() {
    SecureWipe(text);
    SecureWipe(rotatedRefreshToken);
}

std::string FormEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0f];
        }
    }
    return encoded;
}

std::string TokenRequestForm(const TokenRequest& request) {
    const bool credentials = request.grant == OAuth2Grant::ClientCredentials;
    std::string form = credentials ? "grant_type=client_credentials" : "grant_type=refresh_token";
    const std::pair<const char*, const std::string*> fields[] = {
        {"client_id", &request.clientId},
        {"client_secret", &request.clientSecret},
        {"refresh_token", credentials ? nullptr : &request.refreshToken},
        {"scope", &request.scope},
    };
    std::size_t size = form.size();
    for (const auto& [name, value] : fields) {
        if (value) size += 16 + value->size() * 3;
    }
    // The whole room first, so that no block holding a secret is let go
    // unwiped as the form grows.
    form.reserve(size);
    for (const auto& [name, value] : fields) {
        if (!value || value->empty()) continue;
        SecretText encoded;
        encoded.text = FormEncoded(*value);
        form.append("&").append(name).append("=").append(encoded.text);
    }
    return form;
}

bool ObtainAccessToken(const TokenRequest& request, const platform::HttpsOptions& https,
                       const std::string* refused, AccessToken& token, TokenFailure& failure) {
    const std::shared_ptr<TokenChain> chain = ChainFor(request);
    const std::lock_guard<std::mutex> held(chain->fetching);
    SecretText key;
    key.text = TokenKey(request);
    CachedToken* entry = &chain->tokens.entries[key.text];
    if (refused && *refused == entry->accessToken) SecureWipe(entry->accessToken);
    if (Fresh(*entry)) {
        platform::LogLine(SEND_LOG_SOURCE, "-----Access token taken from the cache");
    } else if (!Fetch(request, https, *chain, *entry, failure)) {
        return false;
    }
    token.text = entry->accessToken;
    if (chain->rotated) token.rotatedRefreshToken = chain->refreshToken;
    return true;
}

std::string TokenSettingsKey(const TokenRequest& request) {
    SecretText chain;
    chain.text = ChainKey(request);
    SecretText rest;
    rest.text = TokenKey(request);
    std::string key;
    key.reserve(chain.text.size() + rest.text.size());
    key.append(chain.text).append(rest.text);
    return key;
}

void ForgetAccessTokens() {
    Cache().Clear();
}
