/*
 * Performs one blocking HTTPS GET on a libcurl handle that lives only for the call. The URL is
 * checked first, then the handle gets callbacks that share one Transfer on the caller's stack.
 * They gather the body, note the last activity and stop the transfer through their return values.
 * Afterwards the flags in Transfer are consulted along with libcurl's code, because a stop by a
 * callback comes back only as a generic failure.
 */
#include "platform/Http.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include <curl/curl.h>

#include "platform/Utf16Units.h"

namespace {

using Clock = std::chrono::steady_clock;

// These limits apply to the parts of the URL the caller passes in; redirect targets are not
// measured against them.
constexpr size_t kMaxHostLength = 255;
constexpr size_t kMaxPathLength = 767;
constexpr size_t kMaxQueryLength = 255;
constexpr long kMaxRedirects = 10;
constexpr const char* kUserAgent = "Tessaloom/1.0";

// libcurl runs the callbacks inside curl_easy_perform on the calling thread, so these fields need
// no lock. result is borrowed and must outlive the transfer.
struct Transfer {
    HttpResult* result = nullptr;
    Clock::time_point lastActivity = Clock::now();
    Clock::duration idleLimit{};
    bool bodyStarted = false;
    bool tooLarge = false;
    bool timedOut = false;
};

std::string UrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string text = value;
    curl_free(value);
    return text;
}

// An absolute https URL whose parts fit the request's limits.
bool UrlAccepted(const std::string& text) {
    if (Utf16Units(text) > kHttpMaxUrlLength) return false;
    CURLU* url = curl_url();
    if (!url) return false;
    // Without flags libcurl wants a scheme in the text, so a bare host name fails here instead of
    // being completed by a guess.
    bool ok = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    ok = ok && UrlPart(url, CURLUPART_SCHEME) == "https";
    if (ok) {
        std::string host = UrlPart(url, CURLUPART_HOST);
        ok = !host.empty() && host.size() <= kMaxHostLength && UrlPart(url, CURLUPART_PATH).size() <= kMaxPathLength &&
             UrlPart(url, CURLUPART_QUERY).size() <= kMaxQueryLength;
    }
    curl_url_cleanup(url);
    return ok;
}

// Returning anything but n makes libcurl abort. The size is checked before the append, so a body
// of exactly 1048576 bytes passes and one byte more ends the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    t.lastActivity = Clock::now();
    t.bodyStarted = true;
    if (t.result->body.size() + n > kHttpMaxBody) {
        t.tooLarge = true;
        return 0;  // ends the transfer
    }
    t.result->body.append(data, n);
    return n;
}

// Header content is ignored; its arrival only counts as a sign of life. The full size must be
// returned or libcurl treats it as an error.
size_t OnHeader(char*, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->lastActivity = Clock::now();
    return size * count;
}

// The silence limit counts from the moment the connection stands.
int OnConnected(void* user, char*, char*, int, int) {
    // Runs before each request goes out, so a followed redirect restarts the clock too.
    static_cast<Transfer*>(user)->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this regularly even when no data moves, which is how silence gets noticed. With a
// limit of 10 s and the last byte at 3 s, the first call from 13 s on returns 1 and aborts;
// timedOut records the reason.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer& t = *static_cast<Transfer*>(user);
    if (Clock::now() - t.lastActivity < t.idleLimit) return 0;
    t.timedOut = true;
    return 1;
}

// Must run before the first handle is made. call_once makes threads that arrive together wait
// until the one initialisation is done.
void StartLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Each option is set only while all earlier ones succeeded, so one refused option fails the whole
// setup and no request goes out half configured. libcurl copies the strings but keeps the pointer
// t, which must stay valid until the transfer ends.
bool Configure(CURL* curl, const std::string& url, int connectMs, Transfer* t) {
    const std::string& trusted = HttpTrustedCertificatesFile();
    bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!trusted.empty()) ok = ok && curl_easy_setopt(curl, CURLOPT_CAINFO, trusted.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs)) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, t) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERDATA, t) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnConnected) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_PREREQDATA, t) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t) == CURLE_OK;
    // Progress reports are off by default; without this line OnProgress would not run and the
    // silence limit would have no effect.
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    return ok;
}

}  // namespace

// Each request reads this string without a lock, so change it only while no request is running.
std::string& HttpTrustedCertificatesFile() {
    static std::string path;
    return path;
}

// Taking an int keeps libcurl's types out of the header. Codes without a case of their own use
// libcurl's text after a prefix.
std::string TransferFailureText(int code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "no network: could not resolve the server";
        case CURLE_COULDNT_CONNECT:
            return "could not connect to the server";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return "the server's certificate is not trusted";
        case CURLE_SSL_CONNECT_ERROR:
            return "the secure connection to the server failed";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return "the connection to the server broke off";
        default:
            return std::string("network error: ") + curl_easy_strerror(static_cast<CURLcode>(code));
    }
}

HttpResult HttpRequest(const std::string& url, int connectMs, int receiveMs) {
    HttpResult result;
    if (!UrlAccepted(url)) {
        result.error = "Bad URL";
        return result;
    }
    StartLibrary();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "could not start the network library";
        return result;
    }
    Transfer t;
    t.result = &result;
    t.idleLimit = std::chrono::milliseconds(receiveMs);
    if (!Configure(curl, url, connectMs, &t)) {
        curl_easy_cleanup(curl);
        result.error = "Connection failed";
        return result;
    }
    // Restarts the clock so that the time spent on setup does not count as silence.
    t.lastActivity = Clock::now();
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Has to come before the cleanup, which destroys the handle; status stays 0 when no response
    // arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // Tested first because libcurl reports the refused chunk as a mere write error. The status
    // stays 0 here.
    if (t.tooLarge) {
        result.body.clear();
        result.error = "Response too large";
        return result;
    }
    // A failure before the body leaves no response; one during the body
    // keeps what came and says it is incomplete.
    if (code == CURLE_OK || t.bodyStarted) result.status = static_cast<int>(status);
    // A connection lost after 4000 bytes of a 200 response returns status 200, those bytes and an
    // error, so callers must look at error as well as status.
    if (code == CURLE_OK) return result;
    // A stop by OnProgress arrives as an abort by callback, a connect timeout as
    // CURLE_OPERATION_TIMEDOUT; both get the same text.
    if (t.timedOut || code == CURLE_OPERATION_TIMEDOUT) {
        result.error = "Request timed out";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
        result.error = "Bad URL";  // a redirect away from https
    } else {
        result.error = TransferFailureText(code);
    }
    return result;
}

HttpResult HttpGet(const std::string& url) { return HttpRequest(url, kHttpConnectTimeoutMs, kHttpReceiveTimeoutMs); }
