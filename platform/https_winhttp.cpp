// HTTPS on WinHTTP. WinHTTP is told to accept any certificate, and the
// server's is checked here, as the SChannel channel checks an SMTP server's,
// after the request's header has gone and before its form (the secrets) is
// written: WinHTTP's own check would ignore the CA file.

// The library's numbers first: the system's headers then define the same
// names as macros of the same values.
#include "platform/error_codes.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <memory>

#include "platform/https_client.h"
#include "platform/platform.h"
#include "platform/secure_wipe.h"
#include "platform/windows_certificate_check.h"

namespace platform {

namespace {

struct InternetClose {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetClose>;

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};

// One UTF-8 byte gives at most one UTF-16 unit, so the buffer is large enough. Empty text, or a
// failed conversion, gives an empty string.
std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return wide;
}

// A UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two units.
std::string Narrow(const std::wstring& wide) {
    std::string text(wide.size() * 3 + 1, '\0');
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

HttpsAnswer Failure(std::uint32_t number, std::string reason) {
    HttpsAnswer answer;
    answer.failureNumber = number;
    answer.failureReason = std::move(reason);
    return answer;
}

// The failure of the WinHTTP call that just failed.
HttpsAnswer SystemFailure() {
    // Has to be read before another system call replaces it, so callers return SystemFailure
    // straight after the failing step.
    const DWORD error = ::GetLastError();
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // Wine leaves the socket's own number
            return Failure(WSAETIMEDOUT, "no answer in time");
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return Failure(WSAECONNREFUSED, "the connection was refused");
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return Failure(WSAEHOSTUNREACH, "the name does not resolve");
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return Failure(QUENDO_ERROR_TLS_HANDSHAKE, "the TLS handshake failed");
        case ERROR_NOT_ENOUGH_MEMORY:
            return Failure(ERROR_OUTOFMEMORY, "out of memory");
        default:
            return Failure(WSAECONNABORTED, "WinHTTP error " + std::to_string(error));
    }
}

// The parts of an https URL WinHTTP asks for one by one.
struct UrlParts {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;
};

bool SplitUrl(const std::wstring& url, UrlParts& parts) {
    URL_COMPONENTS components = {};
    components.dwStructSize = sizeof components;
    // A length of -1 with a null pointer asks for a pointer into `url` instead of a copy. Those
    // parts are not null-terminated, so they are copied out below by their lengths while `url`
    // still lives.
    components.dwHostNameLength = static_cast<DWORD>(-1);
    components.dwUrlPathLength = static_cast<DWORD>(-1);
    components.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &components)) return false;
    if (components.nScheme != INTERNET_SCHEME_HTTPS) return false;
    parts.host.assign(components.lpszHostName, components.dwHostNameLength);
    parts.port = components.nPort;
    parts.pathAndQuery.assign(components.lpszUrlPath, components.dwUrlPathLength);
    parts.pathAndQuery.append(components.lpszExtraInfo, components.dwExtraInfoLength);
    // A request needs a path even where the URL ends after its host.
    if (parts.pathAndQuery.empty()) parts.pathAndQuery = L"/";
    return true;
}

// WinHTTP bounds each wait on its own: every wait is given what is left of
// the exchange's time.
class Deadline {
  public:
    explicit Deadline(std::uint32_t timeoutMs) : start_(GetTickCount()), timeoutMs_(timeoutMs) {}
    // Call it again before a step that waits, as the limits set earlier do not shrink by
    // themselves. With a time-out of 60000 and 45000 ms spent, each wait gets 15000.
    bool Bound(HINTERNET request) const {
        const std::uint32_t spent = TicksBetween(start_, GetTickCount());
        // Stopping at equality keeps `left` at 1 or more, which matters because WinHTTP takes a
        // time-out of 0 as no limit. The error set here becomes WSAETIMEDOUT in SystemFailure.
        if (spent >= timeoutMs_) {
            ::SetLastError(ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        const int left = static_cast<int>(timeoutMs_ - spent);
        // The wait for the answer's header has a time-out of its own.
        DWORD headerWait = static_cast<DWORD>(left);
        return WinHttpSetTimeouts(request, left, left, left, left) &&
               WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait,
                                sizeof headerWait);
    }

  private:
    std::uint32_t start_;
    std::uint32_t timeoutMs_;
};

// Has to run before the request is sent. Redirects are off because WinHTTP would otherwise follow
// them by itself, to a server whose certificate has not been checked here; a 302 comes back as the
// answer's status instead.
bool IgnoreWinHttpCertificateCheck(HINTERNET request) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    return WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags) &&
           WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                            sizeof noRedirects);
}

TlsFailure CheckCertificate(HINTERNET request, const std::wstring& host, const HttpsOptions& options) {
    const CERT_CONTEXT* certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        certificate == nullptr) {
        return TlsFailure{TlsFailureKind::Rejected, "the server's certificate could not be read"};
    }
    // The query hands over a certificate context that the caller must free; `held` does so on
    // return.
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> held(certificate);
    TlsClientOptions check;
    check.serverName = Narrow(host);
    // Fixed to true, as PostForm calls this function only when the caller's verifyPeer is set.
    check.verifyPeer = true;
    check.caFile = options.caFile;
    return CheckServerCertificate(held.get(), check);
}

// Appends chunks until a read yields 0 bytes, the end of the answer, and renews the time limit
// before each one. The stack buffer is wiped on each way out, since the answer may hold a token.
// After false, `body` may hold a part of it, which PostForm wipes.
bool ReadBody(HINTERNET request, const Deadline& deadline, std::string& body) {
    char chunk[8192];
    for (;;) {
        DWORD got = 0;
        if (!deadline.Bound(request) || !WinHttpReadData(request, chunk, sizeof chunk, &got)) {
            SecureWipe(chunk, sizeof chunk);
            return false;
        }
        if (got == 0) break;
        // Tested before appending, so `body` does not grow past the limit; an answer of exactly
        // that length passes. The error number set below is how PostForm tells this case from a
        // failed read.
        if (body.size() + got > LONGEST_HTTPS_ANSWER) {
            SecureWipe(chunk, sizeof chunk);
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        body.append(chunk, got);
    }
    SecureWipe(chunk, sizeof chunk);
    return true;
}

int StatusOf(HINTERNET request) {
    // Stays 0 if the header cannot be read.
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return static_cast<int>(status);
}

// Each header line, the last included, ends in a line break, as WinHTTP expects of added headers.
constexpr const wchar_t* FORM_HEADERS =
    L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";

}  // namespace

// The order of steps protects the form: send the header, check the certificate, write the form,
// then read the answer. The check needs the connection that sending sets up, and moving it below
// the write would give the form to an unchecked server.
HttpsAnswer PostForm(const std::string& url, const std::string& form, const HttpsOptions& options) {
    UrlParts parts;
    if (url.rfind("https://", 0) != 0 || !SplitUrl(Wide(url), parts)) {
        return Failure(ERROR_INVALID_DATA, "not an https URL");
    }
    // Starts before the session is opened, so that connecting counts against the time as well.
    const Deadline deadline(options.timeoutMs);
    // The handles close in reverse order of their making on every return: request, connection,
    // session.
    const InternetHandle session(WinHttpOpen(L"quendo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session || !deadline.Bound(session.get())) return SystemFailure();
    const InternetHandle connection(WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0));
    if (!connection) return SystemFailure();
    const InternetHandle request(WinHttpOpenRequest(
        connection.get(), L"POST", parts.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    // Sends the header alone but announces form.size() as the body's length, so the server waits
    // for the form. The TLS handshake takes place in this call. The -1 lets WinHTTP measure the
    // null-terminated headers.
    if (!request || !IgnoreWinHttpCertificateCheck(request.get()) || !deadline.Bound(request.get()) ||
        !WinHttpSendRequest(request.get(), FORM_HEADERS, static_cast<DWORD>(-1),
                            WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(form.size()), 0)) {
        return SystemFailure();
    }
    // With verifyPeer off nothing checks the certificate, as WinHTTP was told to accept any.
    if (options.verifyPeer) {
        const TlsFailure refused = CheckCertificate(request.get(), parts.host, options);
        if (refused.kind != TlsFailureKind::None) {
            return Failure(QUENDO_ERROR_TLS_HANDSHAKE, refused.reason);
        }
    }
    DWORD written = 0;
    // The limit is renewed between writing the form and waiting for the answer, so that this wait
    // gets just the time left.
    if (!WinHttpWriteData(request.get(), form.data(), static_cast<DWORD>(form.size()), &written) ||
        !deadline.Bound(request.get()) || !WinHttpReceiveResponse(request.get(), nullptr)) {
        return SystemFailure();
    }
    HttpsAnswer answer;
    answer.status = StatusOf(request.get());
    if (!ReadBody(request.get(), deadline, answer.body)) {
        // Read before the wipe and before any other call can change the last error.
        const bool tooLong = ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
        SecureWipe(answer.body);
        return tooLong ? Failure(WSAEMSGSIZE, "the answer is too long") : SystemFailure();
    }
    return answer;
}

}  // namespace platform
