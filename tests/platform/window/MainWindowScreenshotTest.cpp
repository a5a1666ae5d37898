// The main window drawn through DrawUI into a real window on the virtual
// display, with the program's fonts and theme, and read back pixel by pixel:
// the menu rows, the transport bar at 760 px and the Build button. Set
// TL_KEEP_SCREENSHOTS=1 to keep the pictures in the test's temporary folder.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ui/AppState.h"
#include "app/DrawUI.h"
#include "app/MainMenu.h"
#include "app/ShellState.h"
#include "app/Theme.h"
#include "core/ProjectModel.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "imgui_internal.h"
#include "platform/Images.h"
#include "platform/window/MainWindow.h"
#include "tests/app/AppTestSupport.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

namespace {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

Rgb Unpack(uint32_t colour) {
    return {static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
            static_cast<int>((colour >> 16) & 0xFF)};
}

int Distance(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// The window's frames as the program draws them, with the pointer where
// the test puts it, and the last frame read back top row first.
class Screen {
public:
    Screen(int width, int height) : width_(width), height_(height) {
        PlatformWindow::WindowOptions options = SmallHiddenWindow("Tessaloom window test");
        options.width = width;
        options.height = height;
        std::string error;
        open_ = PlatformWindow::Open(options, &window_, &error);
        if (!open_) ADD_FAILURE() << error;
        int w = 0, h = 0;
        if (open_) SDL_GL_GetDrawableSize(window_.sdl, &w, &h);
        unscaled_ = w == width && h == height;
    }
    ~Screen() {
        if (open_) PlatformWindow::Close(window_);
    }
    bool Usable() const { return open_ && unscaled_; }

    void Frame(ImVec2 mouse = ImVec2(-FLT_MAX, -FLT_MAX)) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        DrawUI(TestProject());
        const float clear[4] = {0, 0, 0, 1};
        PlatformWindow::DrawFrame(window_, clear);
        pixels_.assign(size_t(width_) * height_ * 4, 0);
        std::vector<unsigned char> raw(pixels_.size());
        if (!PlatformWindow::ReadPixels(window_, 0, 0, width_, height_, raw.data())) ADD_FAILURE() << "no pixels";
        for (int y = 0; y < height_; ++y)
            std::copy_n(&raw[size_t(height_ - 1 - y) * width_ * 4], size_t(width_) * 4,
                        &pixels_[size_t(y) * width_ * 4]);
        PlatformWindow::PresentFrame(window_);
    }
    Rgb At(int x, int y) const {
        const unsigned char* p = &pixels_[(size_t(y) * width_ + x) * 4];
        return {p[0], p[1], p[2]};
    }
    void Keep(const std::string& name) {
        if (!std::getenv("TL_KEEP_SCREENSHOTS")) return;
        std::vector<unsigned char> opaque = pixels_;
        for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
        SavePngRgba(::testing::TempDir() + name + ".png", opaque.data(), width_, height_);
    }

private:
    int width_, height_;
    bool open_ = false, unscaled_ = false;
    PlatformWindow::MainWindow window_;
    std::vector<unsigned char> pixels_;
};

class MainWindowScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
        ResetAppStates();
        GetUIState() = UIState{};
        GetUIState().launcherDismissed = true;
        GetShellState() = ShellState{};
        TestProject().model.events.clear();
    }
    void TearDown() override {
        ResetAppStates();
        GetUIState() = UIState{};
        GetShellState() = ShellState{};
        GetFontSet() = FontSet{};
    }
};

}  // namespace

TEST_F(MainWindowScreenshotTest, MenuRowsKeepTheirArrowsInAColumnOfTheirOwnOnAnOpaqueFill) {
    Screen screen(1280, 720);
    if (!screen.Usable()) GTEST_SKIP() << "no unscaled window";
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    screen.Frame();
    RequestMainMenu(8.0f, 40.0f);
    screen.Frame();
    ImGuiWindow* menu = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) && !(w->Flags & ImGuiWindowFlags_ChildMenu)) menu = w;
    ASSERT_NE(menu, nullptr);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    auto rowY = [line](const ImGuiWindow* w, int n) {
        return static_cast<int>(w->Pos.y + w->WindowPadding.y + line * (n + 0.5f));
    };
    // Resting on "Edit" opens its column.
    for (int i = 0; i < 6; ++i) screen.Frame(ImVec2(menu->Pos.x + 20.0f, static_cast<float>(rowY(menu, 1))));
    screen.Keep("menu_edit");
    ImGuiWindow* edit = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_ChildMenu)) edit = w;
    ASSERT_NE(edit, nullptr);
    ASSERT_GT(edit->Pos.x, menu->Pos.x + 40.0f) << "the column opens beside the menu";

    const Rgb text = Unpack(GetThemePalette().text), fill = Unpack(PopupFill());
    auto inked = [&](int x, int y) { return Distance(screen.At(x, y), text) < 150; };
    // Each row of the menu: the label, a clear gap, then the arrow inside the padding.
    const int right = static_cast<int>(menu->Pos.x + menu->Size.x);
    for (int n = 0; n < 5; ++n) {
        const int y = rowY(menu, n);
        int lastInk = -1, gapEnd = -1, widestGap = 0, run = 0;
        for (int x = static_cast<int>(menu->Pos.x) + 2; x < right - 1; ++x) {
            if (inked(x, y)) {
                if (lastInk >= 0) widestGap = std::max(widestGap, run);
                lastInk = x;
                run = 0;
                gapEnd = x;
            } else {
                ++run;
            }
        }
        EXPECT_GE(widestGap, 8) << "row " << n << ": the arrow stands apart from the label";
        EXPECT_LE(gapEnd, right - 6) << "row " << n << ": the arrow keeps off the edge";
    }
    // The first rows of the column ("Undo", "Redo") start on the popup's own fill:
    // no arrow of the menu beside it lies over their first letters.
    for (int n = 0; n < 2; ++n) {
        const int y = rowY(edit, n);
        for (int x = static_cast<int>(edit->Pos.x) + 5; x < static_cast<int>(edit->Pos.x + edit->WindowPadding.x) - 1; ++x)
            EXPECT_LT(Distance(screen.At(x, y), fill), 6) << "row " << n << " x " << x;
        // A blank stretch at the row's far end, over the black picture area, shows the fill exactly.
        const int blank = static_cast<int>(edit->Pos.x + edit->Size.x) - 6;
        EXPECT_EQ(Distance(screen.At(blank, y), fill), 0) << "row " << n << ": the fill is opaque";
    }
}

TEST_F(MainWindowScreenshotTest, AtSevenHundredSixtyPixelsTheTimecodeStandsClearOnTheBar) {
    Screen screen(760, 560);
    if (!screen.Usable()) GTEST_SKIP() << "no unscaled window";
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    for (int i = 0; i < 40; ++i) screen.Frame();  // the toolbar labels settle
    screen.Keep("transport_760");
    const UILayout& l = GetUILayout();
    const int top = static_cast<int>(l.titleHeight + l.videoHeight) + 2;
    const int bottom = static_cast<int>(l.titleHeight + l.videoHeight + l.transportHeight) - 2;
    const Rgb bar = Unpack(GetThemePalette().barBg);
    // Columns of the bar with anything drawn on them, left to right.
    std::vector<bool> drawn(760, false);
    for (int x = 0; x < 760; ++x)
        for (int y = top; y < bottom && !drawn[x]; ++y) drawn[x] = Distance(screen.At(x, y), bar) > 24;
    const float lockLeft =
        760.0f - std::max(l.fontSize * 7.5f, 80.0f) - 12.0f - (l.fontSize + 2.0f * ImGui::GetStyle().FramePadding.y);
    // No level meter is left to lie over the timecode: none of its trough shows on the bar.
    const Rgb trough = Unpack(GetThemePalette().troughBg);
    int troughPixels = 0;
    for (int x = 0; x < static_cast<int>(lockLeft); ++x)
        for (int y = top; y < bottom; ++y) troughPixels += Distance(screen.At(x, y), trough) < 4 ? 1 : 0;
    EXPECT_EQ(troughPixels, 0);
    // The last thing drawn before the lock (the forward glyph) ends a clear gap before it.
    int lastDrawn = -1, nextDrawn = -1;
    for (int x = 0; x < 760; ++x) {
        if (!drawn[x]) continue;
        if (x < static_cast<int>(lockLeft) - 3) lastDrawn = x;
        else if (nextDrawn < 0) nextDrawn = x;
    }
    EXPECT_LT(lastDrawn, static_cast<int>(lockLeft) - 8);
    EXPECT_GE(nextDrawn, static_cast<int>(lockLeft) - 3);
}

TEST_F(MainWindowScreenshotTest, TheBuildButtonIsFilledWithTheAccent) {
    Screen screen(1280, 720);
    if (!screen.Usable()) GTEST_SKIP() << "no unscaled window";
    if (!LoadProgramFonts()) GTEST_SKIP() << "fonts missing";
    for (int i = 0; i < 3; ++i) screen.Frame();
    screen.Keep("build_button");
    const UILayout& l = GetUILayout();
    const float width = std::max(l.fontSize * 7.5f, 80.0f);
    const int y = static_cast<int>(l.titleHeight + l.videoHeight + l.transportHeight * 0.5f);
    const int left = static_cast<int>(1280.0f - 12.0f - width) + 3;
    const Rgb accent = Unpack(GetThemePalette().accent), bar = Unpack(GetThemePalette().barBg);
    int accentPixels = 0;
    for (int x = left; x < left + 12; ++x) accentPixels += Distance(screen.At(x, y), accent) < 12 ? 1 : 0;
    EXPECT_EQ(accentPixels, 12) << "the button's face left of its label is the accent";
    EXPECT_GT(Distance(accent, bar), 120) << "the accent stands out from the bar";
}
