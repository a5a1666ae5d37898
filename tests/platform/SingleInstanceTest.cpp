// The hand-off between two starts over the private socket, and the hit test
// of the borderless window.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SingleInstance.h"
#include "platform/window/MainWindow.h"

namespace fs = std::filesystem;
using namespace SingleInstance;

namespace {

// Gives each test its own folder and socket path. The server's callback appends to received_ under
// mutex_, and tests read the list through Received(), so the two may run on different threads.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters, so it needs a string it can
        // change.
        std::string tmpl = (fs::temp_directory_path() / "tl-instance-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        socket_ = root_ + "/instance.sock";
    }
    void TearDown() override {
        // The server stops first: its callback holds this fixture's pointer, and its socket lies
        // in the folder removed next. Tests that never started a server come through here too.
        StopServer();
        fs::remove_all(root_);
    }

    bool Serve(int readTimeoutMs = kHandOffTimeoutMs) {
        return StartServer(
            socket_,
            [this](const std::string& path) {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(path);
            },
            nullptr, readTimeoutMs);
    }

    // Hands out a copy made under the lock, so a caller can compare it while the server goes on.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    // Connects and sends raw bytes; the answer byte count within 3 s.
    int SendRaw(const std::string& bytes) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        // If the server has already closed the connection, a plain send would raise SIGPIPE and
        // end the test program; with this flag it returns an error.
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char ack;
        // recv gives 1 for an answer byte, 0 when the server closes without one, and -1 on an
        // error or when the 3 s run out.
        int n = static_cast<int>(recv(fd, &ack, 1, 0));
        close(fd);
        return n;
    }

    std::string root_, socket_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

// The list is read straight after the hand-offs with no wait, so the server has to run its
// callback before it answers Delivered.
TEST_F(SingleInstanceTest, PathIsHandedOverWithSpacesAndUtf8) {
    ASSERT_TRUE(Serve());
    const std::string path = "/work/Reel 2 \xC3\xA9t\xC3\xA9.qxproj";
    EXPECT_EQ(HandOffPath(socket_, path), HandOffResult::Delivered);
    EXPECT_EQ(HandOffPath(socket_, "C:\\Work\\Reel 2.qxproj"), HandOffResult::Delivered);
    EXPECT_EQ(Received(), (std::vector<std::string>{path, "C:\\Work\\Reel 2.qxproj"}));
}

TEST_F(SingleInstanceTest, NobodyListeningMeansStartNormally) {
    EXPECT_EQ(HandOffPath(socket_, "/a.qxproj"), HandOffResult::NoInstance);
    // A socket left behind by an ended instance is taken over.
    ASSERT_TRUE(Serve());
    StopServer();
    // Binding creates the socket file and closing the descriptor leaves it on disk, which is the
    // state after a crash: the path exists but a connection to it is refused.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    // bind fails on a path that exists, so its success also shows that StopServer removed the
    // server's own socket file.
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    EXPECT_EQ(HandOffPath(socket_, "/a.qxproj"), HandOffResult::NoInstance);
    EXPECT_TRUE(Serve());
    EXPECT_EQ(HandOffPath(socket_, "/a.qxproj"), HandOffResult::Delivered);
}

// A socket file alone does not block a start, as the test above shows; one with a live server
// behind it does, and that server still answers afterwards.
TEST_F(SingleInstanceTest, SecondServerDoesNotTakeOverALiveOne) {
    ASSERT_TRUE(Serve());
    std::string error;
    EXPECT_FALSE(StartServer(socket_, [](const std::string&) {}, &error));
    EXPECT_EQ(HandOffPath(socket_, "/b.qxproj"), HandOffResult::Delivered);
}

TEST_F(SingleInstanceTest, MalformedAndOversizedMessagesAreRefused) {
    // The 300 ms must stay well below the 3 s in SendRaw. Otherwise the unterminated message would
    // end in the sender's own timeout, -1, and not in the server's close, 0.
    ASSERT_TRUE(Serve(300));
    // The length is given because a string built from the literal alone would stop at the NUL: 4 +
    // 9 characters and the NUL make 14. The message is complete, so the wrong first four bytes are
    // what gets it refused.
    EXPECT_EQ(SendRaw(std::string("XXXX/a.qxproj\0", 14)), 0);
    // Both 0 and -1 count as no answer: a server that closes with bytes still unread can make recv
    // fail with a reset.
    EXPECT_LE(SendRaw(std::string("QXFL") + std::string(kMaxPathBytes + 10, 'a')), 0);   // no answer
    EXPECT_EQ(SendRaw("QXFL/never/terminated"), 0);   // read gives up after its time
    EXPECT_TRUE(Received().empty());
    // The path is the text up to the first NUL.
    EXPECT_EQ(SendRaw(std::string("QXFL/c.qxproj\0tail", 18)), 1);
    EXPECT_EQ(Received(), (std::vector<std::string>{"/c.qxproj"}));
}

TEST_F(SingleInstanceTest, SilentReceiverIsGivenUpOn) {
    // Someone listens but never answers.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections into the backlog without an accept, so HandOffPath connects
    // and sends, then waits in vain. That is Failed, as opposed to NoInstance, where the
    // connection itself is refused.
    ASSERT_EQ(listen(fd, 1), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HandOffPath(socket_, "/a.qxproj", 200), HandOffResult::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    close(fd);
}

TEST_F(SingleInstanceTest, FolderIsPrivate) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the text getenv pointed to; afterwards old serves only
    // as a was-it-set flag.
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    std::string folder = SocketFolder();
    ASSERT_EQ(folder, root_ + "/tessaloom");
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(SocketFolder(), "");   // opened up by someone: not trusted
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// Points and button rectangles are in window pixels, while the bar height and drag range are
// multiplied by uiScale. The bar is thus 32 x 1.5 = 48 pixels high, so y 47 is caption and y 48 is
// client.
TEST(WindowHitTest, TitleBarEdgesButtonsAndPopups) {
    using PlatformWindow::HitResult;
    PlatformWindow::TitleBarGeometry g;
    g.uiScale = 1.5f;
    g.titleBarHeight = 32;
    g.dragStartX = 60;
    g.dragEndX = 500;
    // Lies partly inside the scaled drag range of 90 to 750, so the point at x 720 shows that a
    // button wins over dragging.
    g.captionButtons[2] = {700, 0, 769, 48};
    g.popups.push_back({100, 10, 300, 200});
    const int w = 800, h = 600;
    struct Case {
        float x, y;
        bool maximized;
        HitResult expected;
    };
    const Case cases[] = {
        {400, 3, false, HitResult::Top},        // band of round(6 x 1.5) = 9 px
        {400, 9, false, HitResult::Caption},
        {400, 3, true, HitResult::Caption},      // maximised: no sizing band
        {2, 300, false, HitResult::Left},       {795, 300, false, HitResult::Right},
        {400, 595, false, HitResult::Bottom},   {2, 2, false, HitResult::TopLeft},
        {795, 595, false, HitResult::BottomRight},
        {150, 20, false, HitResult::Client},     // a popup over the title bar
        {720, 20, false, HitResult::Client},     // a caption button
        {80, 20, false, HitResult::Client},      // left of the drag area (60 x 1.5 = 90)
        {95, 47, false, HitResult::Caption},     {95, 48, false, HitResult::Client},
        {749, 20, false, HitResult::Client},     // right of the drag area (500 x 1.5 = 750)
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlatformWindow::HitTest(g, c.x, c.y, w, h, c.maximized), c.expected) << c.x << "," << c.y;
}

}  // namespace
