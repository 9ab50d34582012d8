#include "tools/quendo_send_oauth.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "export/access_tokens.h"
#include "export/oauth2_options.h"
#include "platform/error_codes.h"
#include "platform/https_client.h"
#include "platform/platform.h"
#include "tools/send_exit_status.h"

namespace {

using Json = nlohmann::json;

constexpr const char* DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";
constexpr const char* DEFAULT_SECRET_VARIABLE = "QUENDO_OAUTH2_CLIENT_SECRET";
// RFC 8628: the poll interval when the server names none, and how much
// longer each "slow_down" makes it.
constexpr int DEFAULT_INTERVAL_S = 5;
constexpr int SLOW_DOWN_S = 5;
constexpr int DEFAULT_CODE_LIFETIME_S = 900;


const char* const OAUTH2_USAGE = R"(Usage: quendo-send oauth2 login --client-id ID [OPTION]...
Sign in once with a browser on any device (the device-code flow) and print
the refresh token the configuration's oauth2_refresh_token takes.

  --provider NAME         microsoft or google: their endpoints and the scope
                          for sending mail
  --tenant TENANT         Microsoft's directory (default common)
  --client-id ID          the application's client id
  --client-secret-env VAR take the client secret, where the provider wants
                          one, from the environment variable VAR (default
                          QUENDO_OAUTH2_CLIENT_SECRET; none when unset)
  --scope SCOPE           instead of the provider's
  --device-code-url URL   the device authorisation endpoint, instead of the
                          provider's
  --token-url URL         the token endpoint, instead of the provider's
  --ca-file PATH          trust this PEM file's certificates instead of the
                          system's store
  --timeout SECONDS       longest wait for one answer, 1 to 600 (default 60)
)";

struct Settings {
    OAuth2Options oauth2;
    std::string deviceCodeUrl;
    std::string secretVariable = DEFAULT_SECRET_VARIABLE;
    platform::HttpsOptions https;
};

struct Failure {
    int status;
    std::string text;
};

bool TakeProvider(const std::string& value, Settings& settings) {
    if (value == "microsoft") {
        settings.oauth2.provider = OAuth2Provider::Microsoft;
    } else if (value == "google") {
        settings.oauth2.provider = OAuth2Provider::Google;
    } else {
        return false;
    }
    return true;
}

bool TakeTimeout(const std::string& value, Settings& settings) {
    char* end = nullptr;
    const long seconds = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || seconds < 1 || seconds > 600) return false;
    settings.https.timeoutMs = static_cast<std::uint32_t>(seconds * 1000);
    return true;
}

bool TakeFlag(const std::string& flag, const std::string& value, Settings& settings) {
    if (flag == "--provider") return TakeProvider(value, settings);
    if (flag == "--timeout") return TakeTimeout(value, settings);
    std::string* field = flag == "--tenant"              ? &settings.oauth2.tenant
                         : flag == "--client-id"         ? &settings.oauth2.clientId
                         : flag == "--client-secret-env" ? &settings.secretVariable
                         : flag == "--scope"             ? &settings.oauth2.scope
                         : flag == "--device-code-url"   ? &settings.deviceCodeUrl
                         : flag == "--token-url"         ? &settings.oauth2.tokenUrl
                         : flag == "--ca-file"           ? &settings.https.caFile
                                                         : nullptr;
    if (!field) throw Failure{EXIT_USAGE, "unknown option " + flag};
    *field = value;
    return !value.empty();
}

Settings ParseLogin(const std::vector<std::string>& arguments) {
    Settings settings;
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        const std::string& flag = arguments[i];
        if (i + 1 >= arguments.size()) throw Failure{EXIT_USAGE, flag + " needs a value"};
        if (!TakeFlag(flag, arguments[i + 1], settings)) {
            throw Failure{EXIT_USAGE, "refused value for " + flag};
        }
    }
    if (settings.oauth2.clientId.empty()) throw Failure{EXIT_USAGE, "--client-id is needed"};
    if (settings.deviceCodeUrl.empty()) settings.deviceCodeUrl = DeviceCodeUrl(settings.oauth2);
    if (settings.deviceCodeUrl.empty() || !settings.oauth2.Configured()) {
        throw Failure{EXIT_USAGE, "--provider, or --device-code-url and --token-url, is needed"};
    }
    if (const char* secret = std::getenv(settings.secretVariable.c_str())) {
        settings.oauth2.clientSecret = std::make_shared<const SecretText>(secret);
    }
    return settings;
}

// A text from the server, as one line on the terminal.
std::string Printable(const std::string& text) {
    std::string shown = text.substr(0, 300);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return shown;
}

std::string StringField(const Json& answer, const char* name) {
    const auto found = answer.find(name);
    return found != answer.end() && found->is_string() ? found->get<std::string>() : "";
}

int IntegerField(const Json& answer, const char* name, int fallback) {
    const auto found = answer.find(name);
    if (found == answer.end() || !found->is_number_integer()) return fallback;
    const long long value = found->get<long long>();
    return value > 0 && value < 86400 ? static_cast<int>(value) : fallback;
}

// The answer of `url` to `form` as JSON; a failure to talk, or an answer that
// is no JSON object, is thrown.
Json Post(const std::string& url, const std::string& form, const Settings& settings) {
    platform::HttpsAnswer answer = platform::PostForm(url, form, settings.https);
    if (answer.failureNumber != 0) {
        const int status =
            answer.failureNumber == QUENDO_ERROR_TLS_HANDSHAKE ? EXIT_TLS : EXIT_CANNOT_CONNECT;
        throw Failure{status, url + ": " + Printable(answer.failureReason)};
    }
    Json parsed = Json::parse(answer.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw Failure{EXIT_OTHER_FAILURE, url + " answered HTTP " + std::to_string(answer.status) +
                                              " with no JSON object"};
    }
    return parsed;
}

Failure Refusal(const std::string& url, const Json& answer) {
    std::string text = url + " refused: " + Printable(StringField(answer, "error"));
    const std::string description = StringField(answer, "error_description");
    if (!description.empty()) text += " (" + Printable(description) + ")";
    return Failure{EXIT_LOGIN_REFUSED, text};
}

std::string Field(const char* name, const std::string& value) {
    return std::string("&") + name + "=" + FormEncoded(value);
}

struct DeviceCode {
    std::string code;
    int intervalS = DEFAULT_INTERVAL_S;
    int lifetimeS = DEFAULT_CODE_LIFETIME_S;
};

DeviceCode AskForDeviceCode(const Settings& settings, const TokenRequest& request,
                            std::ostream& messages) {
    std::string form = "client_id=" + FormEncoded(request.clientId);
    if (!request.scope.empty()) form += Field("scope", request.scope);
    const Json answer = Post(settings.deviceCodeUrl, form, settings);
    DeviceCode device;
    device.code = StringField(answer, "device_code");
    const std::string userCode = StringField(answer, "user_code");
    // Google names it verification_url.
    std::string uri = StringField(answer, "verification_uri");
    if (uri.empty()) uri = StringField(answer, "verification_url");
    if (device.code.empty() || userCode.empty() || uri.empty()) {
        throw Refusal(settings.deviceCodeUrl, answer);
    }
    device.intervalS = IntegerField(answer, "interval", DEFAULT_INTERVAL_S);
    device.lifetimeS = IntegerField(answer, "expires_in", DEFAULT_CODE_LIFETIME_S);
    messages << "To sign in, open " << Printable(uri) << " and enter the code "
             << Printable(userCode) << "\n"
             << std::flush;
    return device;
}

// Polls until the user has signed in; the refresh token.
std::string AwaitSignIn(const Settings& settings, const TokenRequest& request,
                        DeviceCode device) {
    std::string form = std::string("grant_type=") + FormEncoded(DEVICE_GRANT) +
                       Field("client_id", request.clientId) + Field("device_code", device.code);
    if (!request.clientSecret.empty()) form += Field("client_secret", request.clientSecret);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(device.lifetimeS);
    while (std::chrono::steady_clock::now() < giveUp) {
        platform::Sleep(static_cast<std::uint32_t>(device.intervalS) * 1000);
        Json answer = Post(request.tokenUrl, form, settings);
        const std::string error = StringField(answer, "error");
        if (error == "authorization_pending") continue;
        if (error == "slow_down") {
            device.intervalS += SLOW_DOWN_S;
            continue;
        }
        if (!error.empty()) throw Refusal(request.tokenUrl, answer);
        const std::string refreshToken = StringField(answer, "refresh_token");
        if (refreshToken.empty()) {
            throw Failure{EXIT_LOGIN_REFUSED, request.tokenUrl +
                                       " gave no refresh token (does the scope ask for "
                                       "offline access?)"};
        }
        return refreshToken;
    }
    throw Failure{EXIT_LOGIN_REFUSED, "the code expired before the sign-in"};
}

int Login(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& messages) {
    const Settings settings = ParseLogin(arguments);
    if (!settings.https.caFile.empty()) {
        platform::InputFile file;
        if (!file.Open(settings.https.caFile)) {
            throw Failure{EXIT_LOCAL_FILE,
                          "the CA file " + settings.https.caFile + " cannot be read"};
        }
    }
    const TokenRequest request = ResolveTokenRequest(settings.oauth2);
    const DeviceCode device = AskForDeviceCode(settings, request, messages);
    const std::string refreshToken = AwaitSignIn(settings, request, device);
    out << "oauth2_refresh_token = " << refreshToken << "\n";
    return EXIT_SENT;
}

}  // namespace

int RunOAuth2Command(const std::vector<std::string>& arguments, std::ostream& out,
                     std::ostream& messages) {
    if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
        (arguments.empty() ? messages : out) << OAUTH2_USAGE;
        return arguments.empty() ? EXIT_USAGE : EXIT_SENT;
    }
    try {
        if (arguments[0] != "login")
            throw Failure{EXIT_USAGE, "unknown command oauth2 " + arguments[0]};
        return Login(arguments, out, messages);
    } catch (const Failure& failure) {
        messages << "quendo-send oauth2: " << failure.text << "\n";
        return failure.status;
    }
}
