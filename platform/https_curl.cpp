// HTTPS on libcurl, one easy handle per request, so that threads never share
// one.

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/error_codes.h"
#include "platform/https_client.h"
#include "platform/secure_wipe.h"

namespace platform {

namespace {

// Sets libcurl up once per process. Threads arriving together wait for the first, and its result
// is kept: after a failure later calls return false without a new try.
bool StartCurl() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return started;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Keeps what the server sends, up to the longest answer taken in.
struct Collected {
    std::string body;
    bool tooLong = false;
};

// libcurl calls this for each piece of the body. Returning fewer bytes than offered makes it abort
// the transfer, and tooLong records that the size was the reason. A body of exactly
// LONGEST_HTTPS_ANSWER bytes still fits.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* target) {
    Collected& collected = *static_cast<Collected*>(target);
    const std::size_t length = size * count;
    if (collected.body.size() + length > LONGEST_HTTPS_ANSWER) {
        collected.tooLong = true;
        return 0;
    }
    collected.body.append(data, length);
    return length;
}

std::uint32_t NumberOf(CURLcode code, bool tooLong) {
    // Tested first: the abort from Collect reaches here as a write error, which the default case
    // would report as WSAECONNABORTED.
    if (tooLong) return WSAEMSGSIZE;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return WSAETIMEDOUT;
        case CURLE_COULDNT_CONNECT:
            return WSAECONNREFUSED;
        case CURLE_COULDNT_RESOLVE_HOST:
            return WSAEHOSTUNREACH;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return QUENDO_ERROR_TLS_HANDSHAKE;
        case CURLE_OUT_OF_MEMORY:
            return ERROR_OUTOFMEMORY;
        default:
            return WSAECONNABORTED;
    }
}

HttpsAnswer Failure(std::uint32_t number, std::string reason) {
    HttpsAnswer answer;
    answer.failureNumber = number;
    answer.failureReason = std::move(reason);
    return answer;
}

void SetCertificateCheck(CURL* easy, const HttpsOptions& options) {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options.verifyPeer ? 1L : 0L);
    // VERIFYPEER checks the chain, VERIFYHOST the name; 2 demands that the certificate names the
    // host.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options.verifyPeer ? 2L : 0L);
    if (!options.caFile.empty()) {
        // That file's roots alone, as for the SMTP channel.
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
        // Without this, libcurl's default certificate folder could add roots beside caFile's.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
}

}  // namespace

HttpsAnswer PostForm(const std::string& url, const std::string& form, const HttpsOptions& options) {
    if (url.rfind("https://", 0) != 0) return Failure(ERROR_INVALID_DATA, "not an https URL");
    if (!StartCurl()) return Failure(ERROR_OUTOFMEMORY, "libcurl could not be set up");
    const std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return Failure(ERROR_OUTOFMEMORY, "libcurl could not be set up");
    // libcurl keeps pointers to this list, the form's bytes, `collected` and `error` without
    // copying them, so all must outlive curl_easy_perform.
    const std::unique_ptr<curl_slist, ListFree> headers(
        curl_slist_append(nullptr, "Accept: application/json"));
    Collected collected;
    char error[CURL_ERROR_SIZE] = {};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, form.c_str());
    // With the length given, a null byte inside the form does not cut it short.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    SetCertificateCheck(handle, options);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        // Part of an answer may already hold a token, so it is wiped before it is dropped.
        SecureWipe(collected.body);
        // The error buffer has the more precise phrase but may stay empty; then the code's general
        // text serves.
        return Failure(NumberOf(code, collected.tooLong),
                       error[0] != '\0' ? error : curl_easy_strerror(code));
    }
    // An HTTP error such as 400 also arrives here, since libcurl is not told to fail on it: the
    // caller judges the status.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    HttpsAnswer answer;
    answer.status = static_cast<int>(status);
    answer.body = std::move(collected.body);
    return answer;
}

}  // namespace platform
