/*
 * The constructor makes the key and certificate, opens the socket and starts a thread that accepts
 * connections, each of which is served on a thread of its own. That thread reads one request,
 * looks its path up and then answers or stalls, and closes. Respond and Stall share their tables
 * with these threads under a mutex, so they may be called while the server runs. The destructor
 * raises a flag that every wait polls, then joins all threads before it frees what they use.
 */
#pragma once
// An HTTPS server on 127.0.0.1 for the HTTP client's tests. It makes its own
// self-signed certificate (for 127.0.0.1 and localhost) and writes it where
// the client can be told to trust it. Each path answers with a fixed
// response (others 404); a path marked stalled takes the request and never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class LoopbackTlsServer {
public:
    explicit LoopbackTlsServer(const std::string& folder) {
        std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
        certFile = folder + "/loopback-cert.pem";
        key_ = EVP_EC_gen("P-256");
        cert_ = MakeCertificate(key_);
        if (FILE* f = std::fopen(certFile.c_str(), "w")) {
            PEM_write_X509(f, cert_);
            std::fclose(f);
        }
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert_);
        SSL_CTX_use_PrivateKey(ctx_, key_);

        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the system picks a free one; getsockname then tells
        // which.
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 16);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    // The acceptor is joined first, so the list of connection threads can no longer grow while it
    // is walked. The TLS context goes after them, since they use it.
    ~LoopbackTlsServer() {
        stop_ = true;
        acceptor_.join();
        for (std::thread& t : connections_) t.join();
        close(listener_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }

    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

    // Builds the whole response ahead, with the length taken from the body: "not here" gives
    // Content-Length: 8. Each line in `headers` must end in \r\n, because the \r\n after it closes
    // the header block. A second call for a path replaces the first.
    void Respond(const std::string& path, int status, const std::string& body, const std::string& headers = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        responses_[path] = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
    }
    void Stall(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        stalled_.insert(path);
    }

    int port = 0;
    std::string certFile;

private:
    static X509* MakeCertificate(EVP_PKEY* key) {
        X509* x = X509_new();
        // Versions count from zero, so 2 means X.509 version 3, the one that allows extensions.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Valid from an hour ago until a day from now.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        // A client checks the URL's host against the alternative names, hence the IP entry.
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(x, ext, -1);
            // Adding the extension copied it, so this one is still ours to free.
            X509_EXTENSION_free(ext);
        }
        // Comes last because the signature covers everything set above.
        X509_sign(x, key, EVP_sha256());
        return x;
    }

    // Waits for fd to become readable, giving up when the server stops.
    bool WaitReadable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // Wakes every 20 ms to look at the stop flag. A hang-up also counts as readable, and
            // the read that follows reports it.
            if (poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void AcceptLoop() {
        while (WaitReadable(listener_)) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        std::string request;
        if (SSL_accept(ssl) == 1) {
            char buf[4096];
            // Bytes already decrypted inside the TLS layer do not show on the socket, so polling
            // alone could wait for data that has long arrived.
            while (request.find("\r\n\r\n") == std::string::npos && (SSL_pending(ssl) > 0 || WaitReadable(fd))) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
        }
        // Without a space, find gives npos and adding 1 wraps to 0, which the next line tests.
        // "GET /ok HTTP/1.1" gives start 4 and end 7, so the path is "/ok".
        size_t start = request.find(' ') + 1, end = request.find(' ', start);
        std::string path = start == 0 || end == std::string::npos ? "" : request.substr(start, end - start);
        std::string response;
        bool stalled = false;
        {
            // Held only for the lookup; the response is copied out so that sending it blocks
            // nobody.
            std::lock_guard<std::mutex> lock(mutex_);
            stalled = stalled_.count(path) > 0;
            auto it = responses_.find(path);
            response = it != responses_.end() ? it->second
                                              : "HTTP/1.1 404 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        if (stalled) {
            // Keeps reading so that it notices the client closing; the server stopping ends the
            // wait too.
            while (WaitReadable(fd)) {
                char buf[256];
                if (SSL_read(ssl, buf, sizeof buf) <= 0) break;  // the client gave up
            }
        } else {
            SSL_write(ssl, response.data(), static_cast<int>(response.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
    }

    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    std::mutex mutex_;
    std::map<std::string, std::string> responses_;
    std::set<std::string> stalled_;
};
