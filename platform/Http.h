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
// Errors: "Bad URL", "could not start the network library", "Connection
// failed", "Request timed out", "Response too large", or what the transfer
// failed on in plain words (TransferFailureText). The status is not judged here.
HttpResult HttpRequest(const std::string& url, int connectMs, int receiveMs);
HttpResult HttpGet(const std::string& url);
// A transfer library failure code in words a user understands, such as
// "no network: could not resolve the server".
std::string TransferFailureText(int code);

// Certificate file that replaces the system's trust store, for tests that
// run their own server; empty (the default) trusts the system's authorities.
std::string& HttpTrustedCertificatesFile();
