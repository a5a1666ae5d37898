#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Http.h"
#include "platform/LoopbackTlsServer.h"

// HttpGet's own receive limit: a server that takes the request and never
// answers ends the call after ten silent seconds.
TEST(HttpSlowTest, HttpGetGivesUpOnASilentServer) {
    namespace fs = std::filesystem;
    setenv("no_proxy", "*", 1);
    fs::path dir = fs::path(::testing::TempDir()) / ("http-slow-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        LoopbackTlsServer server(dir.string());
        server.Stall("/silent");
        HttpTrustedCertificatesFile() = server.certFile;
        HttpResult r = HttpGet(server.Url("/silent"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "Request timed out");
        HttpTrustedCertificatesFile().clear();
    }
    fs::remove_all(dir);
}
