#include "export/access_tokens.h"

#include <chrono>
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

// A text that holds a secret, wiped when it goes.
struct Secret {
    std::string text;
    Secret() = default;
    explicit Secret(std::string value) : text(std::move(value)) {}
    ~Secret() { SecureWipe(text); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
};

// What the cache holds for one set of settings.
struct CachedToken {
    std::mutex fetching;
    std::string accessToken;
    Clock::time_point goodUntil;
    // The refresh token to spend next: the host's, until the endpoint
    // rotates it.
    std::string refreshToken;
    bool rotated = false;
    ~CachedToken() {
        SecureWipe(accessToken);
        SecureWipe(refreshToken);
    }
};

struct TokenCache {
    std::mutex lock;
    // Keyed by every setting of the request, secrets included (so two
    // refresh tokens of one client never share a token); the keys are
    // wiped with the entries.
    std::map<std::string, std::shared_ptr<CachedToken>> entries;

    ~TokenCache() { Clear(); }
    void Clear() {
        const std::lock_guard<std::mutex> held(lock);
        while (!entries.empty()) {
            auto node = entries.extract(entries.begin());
            SecureWipe(node.key());
        }
    }
};

TokenCache& Cache() {
    static TokenCache cache;
    return cache;
}

std::string CacheKey(const TokenRequest& request) {
    std::string key;
    key.reserve(request.tokenUrl.size() + request.clientId.size() + request.clientSecret.size() +
                request.refreshToken.size() + request.scope.size() + 8);
    for (const std::string* field : {&request.tokenUrl, &request.clientId, &request.clientSecret,
                                     &request.refreshToken, &request.scope}) {
        key.append(*field);
        key += '\0';
    }
    key += request.grant == OAuth2Grant::ClientCredentials ? 'c' : 'r';
    return key;
}

std::shared_ptr<CachedToken> EntryFor(const TokenRequest& request) {
    TokenCache& cache = Cache();
    Secret key(CacheKey(request));
    const std::lock_guard<std::mutex> held(cache.lock);
    auto found = cache.entries.find(key.text);
    if (found != cache.entries.end()) return found->second;
    auto entry = std::make_shared<CachedToken>();
    entry->refreshToken = request.refreshToken;
    cache.entries.emplace(key.text, entry);
    return entry;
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
        default:
            return Failure(answer.failureNumber,
                           "cannot reach " + where + ": " + Quoted(answer.failureReason));
    }
}

std::string StringField(const Json& answer, const char* name) {
    const auto found = answer.find(name);
    return found != answer.end() && found->is_string() ? found->get<std::string>() : "";
}

// expires_in in seconds, as a number or (some endpoints) as digits in a
// string; 0 when absent or of no use.
long long ExpiresIn(const Json& answer) {
    const auto found = answer.find("expires_in");
    if (found == answer.end()) return 0;
    if (found->is_number_integer()) return found->get<long long>();
    if (!found->is_string()) return 0;
    const std::string& digits = found->get_ref<const std::string&>();
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoll(digits);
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
bool TakeAnswer(const std::string& url, platform::HttpsAnswer& answer, CachedToken& entry,
                TokenFailure& failure) {
    Json parsed = Json::parse(answer.body, nullptr, false);
    SecureWipe(answer.body);
    if (parsed.is_discarded() || !parsed.is_object()) {
        failure = Failure(QUENDO_ERROR_TOKEN_UNUSABLE,
                          "token endpoint " + ShownUrl(url) + " answered HTTP " +
                              std::to_string(answer.status) + " with no JSON object");
        return false;
    }
    Secret accessToken(StringField(parsed, "access_token"));
    if (answer.status != 200 || accessToken.text.empty()) {
        failure = Refusal(url, parsed, answer.status);
        WipeSecrets(parsed);
        return false;
    }
    Secret rotated(StringField(parsed, "refresh_token"));
    const long long lifetime = ExpiresIn(parsed);
    WipeSecrets(parsed);
    SecureWipe(entry.accessToken);
    entry.accessToken.swap(accessToken.text);
    // A token that expires within the margin serves this send only.
    entry.goodUntil = Clock::now() + std::chrono::seconds(lifetime) - EXPIRY_MARGIN;
    if (!rotated.text.empty() && rotated.text != entry.refreshToken) {
        SecureWipe(entry.refreshToken);
        entry.refreshToken.swap(rotated.text);
        entry.rotated = true;
    }
    platform::LogLine(SEND_LOG_SOURCE, "-----Access token fetched from %s, valid for %d s",
                      ShownUrl(url).c_str(), static_cast<int>(lifetime));
    return true;
}

bool Fetch(const TokenRequest& request, const platform::HttpsOptions& https, CachedToken& entry,
           TokenFailure& failure) {
    TokenRequest spent = request;
    SecureWipe(spent.refreshToken);
    spent.refreshToken = entry.refreshToken;
    const Secret form(TokenRequestForm(spent));
    platform::HttpsAnswer answer = platform::PostForm(request.tokenUrl, form.text, https);
    if (answer.failureNumber != 0) {
        failure = TransportFailure(request.tokenUrl, answer, https.timeoutMs);
        return false;
    }
    return TakeAnswer(request.tokenUrl, answer, entry, failure);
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
        const Secret encoded(FormEncoded(*value));
        form.append("&").append(name).append("=").append(encoded.text);
    }
    return form;
}

bool ObtainAccessToken(const TokenRequest& request, const platform::HttpsOptions& https,
                       const std::string* refused, AccessToken& token, TokenFailure& failure) {
    const std::shared_ptr<CachedToken> entry = EntryFor(request);
    const std::lock_guard<std::mutex> held(entry->fetching);
    if (refused && *refused == entry->accessToken) SecureWipe(entry->accessToken);
    if (Fresh(*entry)) {
        platform::LogLine(SEND_LOG_SOURCE, "-----Access token taken from the cache");
    } else if (!Fetch(request, https, *entry, failure)) {
        return false;
    }
    token.text = entry->accessToken;
    if (entry->rotated) token.rotatedRefreshToken = entry->refreshToken;
    return true;
}

void ForgetAccessTokens() {
    Cache().Clear();
}
