/*
 * Runs the HTTP client against a TLS server in the same process and checks the status, body and
 * error text of each outcome. A test first registers what a path answers, then requests it through
 * the server's Url. The fixture starts a new server for each test and names its certificate in a
 * process-wide setting, so teardown has to clear that setting again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Http.h"
#include "platform/LoopbackTlsServer.h"

namespace {

namespace fs = std::filesystem;

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("no_proxy", "*", 1);
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::path(::testing::TempDir()) / ("http-test-" + std::to_string(::getpid()));
        // The folder must exist before the server starts, because the server's constructor writes
        // its certificate there.
        fs::create_directories(dir);
        server = std::make_unique<LoopbackTlsServer>(dir.string());
        HttpTrustedCertificatesFile() = server->certFile;
    }
    void TearDown() override {
        // The setting outlives the fixture and would otherwise still name a file that is about to
        // be deleted.
        HttpTrustedCertificatesFile().clear();
        server.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::unique_ptr<LoopbackTlsServer> server;
};

TEST_F(HttpTest, BodiesUpToTheCapArriveLargerOnesAreRefused) {
    const std::string manifest = R"({"schemaVersion":1,"releases":[]})";
    server->Respond("/releases/changelog.json", 200, manifest);
    server->Respond("/missing", 404, "not here");
    // The two sides of the limit: exactly kHttpMaxBody bytes arrive, one more is refused although
    // the server sent a 200.
    server->Respond("/cap", 200, std::string(kHttpMaxBody, 'a'));
    server->Respond("/over", 200, std::string(kHttpMaxBody + 1, 'b'));
    server->Respond("/big", 200, std::string(2 * kHttpMaxBody, 'c'));
    struct Case {
        const char* path;
        int status;
        size_t bodySize;
        const char* error;
    } cases[] = {
        {"/releases/changelog.json", 200, manifest.size(), ""},
        {"/missing", 404, 8, ""},  // the status is the caller's to judge
        {"/cap", 200, kHttpMaxBody, ""},
        {"/over", 0, 0, "Response too large"},
        {"/big", 0, 0, "Response too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpResult r = HttpGet(server->Url(c.path));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.size(), c.bodySize);
        EXPECT_EQ(r.error, c.error);
    }
    EXPECT_EQ(HttpGet(server->Url("/releases/changelog.json")).body, manifest);
}

TEST_F(HttpTest, OnlyHttpsIsFollowed) {
    server->Respond("/ok", 200, "fine");
    // The extra header goes into the response as it stands, so it brings its own line end.
    server->Respond("/to-https", 302, "", "Location: " + server->Url("/ok") + "\r\n");
    server->Respond("/to-http", 302, "", "Location: http://127.0.0.1:" + std::to_string(server->port) + "/ok\r\n");
    HttpResult followed = HttpGet(server->Url("/to-https"));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "fine");
    EXPECT_EQ(followed.error, "");

    // A refused redirect reads like a bad address given directly: status 0, and no trace of the
    // 302.
    HttpResult refused = HttpGet(server->Url("/to-http"));
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(refused.error, "Bad URL");

    // The path here is only "/ok"; the query alone fills kHttpMaxUrlLength, so the whole URL is
    // over it.
    std::string tail = "/ok?" + std::string(kHttpMaxUrlLength, 'q');
    for (std::string url : {"http://127.0.0.1:" + std::to_string(server->port) + "/ok", std::string("ftp://127.0.0.1/ok"),
                            std::string("https://"), std::string("not a url"), std::string(""),
                            server->Url("/" + std::string(768, 'p')), server->Url(tail)}) {
        SCOPED_TRACE(url.substr(0, 60));
        HttpResult r = HttpGet(url);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "Bad URL");
    }
    // The longest path still goes out (and finds nothing).
    EXPECT_EQ(HttpGet(server->Url("/" + std::string(766, 'p'))).error, "");
}

TEST_F(HttpTest, AnUntrustedCertificateIsRefused) {
    server->Respond("/ok", 200, "fine");
    HttpTrustedCertificatesFile().clear();  // the system's authorities do not know the test's certificate
    HttpResult r = HttpGet(server->Url("/ok"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.error, "the server's certificate is not trusted");
}

TEST_F(HttpTest, ASilentServerTimesOut) {
    server->Stall("/silent");
    // Passes a limit of 300 in place of the ten seconds that HttpGet waits, which keeps this test
    // quick.
    HttpResult r = HttpRequest(server->Url("/silent"), kHttpConnectTimeoutMs, 300);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.error, "Request timed out");
}

}  // namespace
