#pragma once
// HTTPS GET for the update check: certificates verified, redirects followed
// only to https, the body capped at 1 MiB. Blocks its caller; any thread.
#include <string>

inline constexpr size_t kHttpMaxBody = 1048576;
inline constexpr size_t kHttpMaxUrlLength = 1024;
inline constexpr int kHttpConnectTimeoutMs = 5000;
inline constexpr int kHttpReceiveTimeoutMs = 10000;

struct HttpResult {
    int status = 0;      // HTTP status; 0 without a response or when the body was too large
    std::string body;    // at most kHttpMaxBody bytes
    std::string error;   // empty on success
};

// GET of an https URL. connectMs bounds resolving, connecting and sending;
// receiveMs is the longest the server may stay silent once connected.
// Errors: "Bad URL", "WinHttpOpen failed", "Connection failed",
// "Request timed out", "Response too large", or "WinHTTP error N" with the
// transfer library's code. The status is not judged here.
HttpResult HttpRequest(const std::string& url, int connectMs, int receiveMs);
HttpResult HttpGet(const std::string& url);

// Certificate file that replaces the system's trust store, for tests that
// run their own server; empty (the default) trusts the system's authorities.
std::string& HttpTrustedCertificatesFile();
