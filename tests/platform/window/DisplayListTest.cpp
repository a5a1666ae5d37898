// The displays the window system reports, as the picture output lists them.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/platform/window/WindowTestSupport.h"

// The machine's displays are unknown, so this checks rules that hold for any set of them: the
// primary one comes first and numbers count from 1.
TEST(DisplayListTest, ListsTheWindowsDisplayWithItsRectangle) {
    if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(SmallHiddenWindow("Tessaloom display list"), &window, &error)) << error;
    const std::vector<PlatformWindow::DisplayDescription> displays = PlatformWindow::ListDisplays(window);
    ASSERT_FALSE(displays.empty());
    // Exactly one display may claim the window, even when several are connected.
    EXPECT_EQ(std::count_if(displays.begin(), displays.end(), [](const auto& d) { return d.hostsWindow; }), 1);
    EXPECT_TRUE(displays[0].primary);
    for (size_t i = 0; i < displays.size(); ++i) {
        EXPECT_EQ(displays[i].number, static_cast<int>(i) + 1);
        EXPECT_GT(displays[i].width, 0);
        EXPECT_GT(displays[i].height, 0);
        // Zero is accepted as a rate, unlike for the width and height.
        EXPECT_GE(displays[i].refreshRate, 0.0);
    }
    PlatformWindow::Close(window);
}
