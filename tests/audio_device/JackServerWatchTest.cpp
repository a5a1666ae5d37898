#include "audio_device/JackServerWatch.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kHourMs = 3'600'000;  // a wait only its event ends

// A server folder of the test's own, and a server name of its own.
class JackServerWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("tl-jackwatch-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        const char* previous = std::getenv("JACK_DEFAULT_SERVER");
        saved = previous ? previous : "";
        hadServer = previous != nullptr;
        setenv("JACK_DEFAULT_SERVER", "watched", 1);
    }
    void TearDown() override {
        if (hadServer)
            setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
        else
            unsetenv("JACK_DEFAULT_SERVER");
        fs::remove_all(folder);
    }

    // Binds a Unix socket under `name`, as jackd makes its own.
    bool MakeSocket(const std::string& name) const {
        const std::string path = (folder / name).string();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }

    fs::path folder;
    std::string saved;
    bool hadServer = false;
};

TEST_F(JackServerWatchTest, TheServersSocketNameCarriesItsNameAndTheUser) {
    EXPECT_EQ(rt::audio::JackDefaultServerName(), "watched");
    EXPECT_EQ(rt::audio::JackServerSocketName("watched"), "jack_watched_" + std::to_string(getuid()) + "_0");
    unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(rt::audio::JackDefaultServerName(), "default");
    setenv("JACK_DEFAULT_SERVER", "", 1);
    EXPECT_EQ(rt::audio::JackDefaultServerName(), "default");
}

// Only the watched server's socket ends a wait: other files of the folder,
// another server's socket and the server's semaphores do not.
TEST_F(JackServerWatchTest, AWaitEndsWhenTheServersSocketIsMade) {
    struct Case {
        std::string made;
        bool ends;
    };
    const std::string uid = std::to_string(getuid());
    const Case cases[] = {{"jack_watched_" + uid + "_0", true},
                          {"jack_watched_0", true},  // a server started for every user
                          {"jack_other_" + uid + "_0", false},
                          {"jack_sem." + uid + "_watched_system", false},
                          {"jack_watched_" + uid + "_01", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        rt::audio::JackServerWatch watch(folder.string());
        ASSERT_TRUE(watch.watching());
        std::thread server([&] {
            std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(MakeSocket(c.made));
        });
        EXPECT_EQ(watch.waitForStart(c.ends ? kHourMs : 500), c.ends);
        server.join();
        fs::remove(folder / c.made);
    }
}

// The server makes its semaphores beside its socket: the socket is found
// among the events of one read, and a wait whose time is up on other files
// says no server started.
TEST_F(JackServerWatchTest, TheSocketIsFoundAmongOtherFilesMadeAtOnce) {
    const std::string uid = std::to_string(getuid());
    {
        rt::audio::JackServerWatch watch(folder.string());
        for (const char* other : {"one", "two", "three"}) std::ofstream(folder / other) << "x";
        ASSERT_TRUE(MakeSocket(rt::audio::JackServerSocketName("watched")));
        EXPECT_TRUE(watch.waitForStart(0));
    }
    rt::audio::JackServerWatch watch(folder.string());
    std::ofstream(folder / ("jack_sem." + uid + "_watched_system")) << "x";
    EXPECT_FALSE(watch.waitForStart(0));
}

TEST_F(JackServerWatchTest, AFileMovedInUnderTheSocketsNameEndsAWait) {
    rt::audio::JackServerWatch watch(folder.string());
    std::ofstream(folder / "staged") << "x";
    std::thread server([&] {
        std::this_thread::sleep_for(50ms);
        fs::rename(folder / "staged", folder / rt::audio::JackServerSocketName("watched"));
    });
    EXPECT_TRUE(watch.waitForStart(kHourMs));
    server.join();
}

// A stop from another thread ends a wait under way and every later one.
TEST_F(JackServerWatchTest, AStopEndsTheWait) {
    rt::audio::JackServerWatch watch(folder.string());
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        watch.stop();
    });
    EXPECT_FALSE(watch.waitForStart(kHourMs));
    stopper.join();
    EXPECT_TRUE(watch.stopped());
    EXPECT_TRUE(MakeSocket(rt::audio::JackServerSocketName("watched")));
    EXPECT_FALSE(watch.waitForStart(kHourMs));
}

// A folder that cannot be watched leaves only the timeout, and the stop.
TEST_F(JackServerWatchTest, AFolderThatCannotBeWatchedOnlyTimesOut) {
    rt::audio::JackServerWatch watch((folder / "missing").string());
    EXPECT_FALSE(watch.watching());
    EXPECT_FALSE(watch.waitForStart(20));
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        watch.stop();
    });
    EXPECT_FALSE(watch.waitForStart(kHourMs));
    stopper.join();
}

}  // namespace
