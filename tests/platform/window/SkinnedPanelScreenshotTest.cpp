// A test panel in the start-up palette (skinned buttons, a drag field, a
// card, a progress ring, glyphs centred in boxes) drawn in the real window
// and compared with a stored screenshot. Set TL_UPDATE_SCREENSHOTS=1 to
// write the reference again after a deliberate change of the look.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/BusyWork.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/Images.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/StyleScopes.h"

namespace {

// The stored picture has exactly this size. Changing either number calls for a new reference,
// because the test asserts equal sizes before it compares a pixel.
constexpr int kWidth = 320, kHeight = 200;
// A channel may be 8 levels off and still count as equal; at 9 the pixel counts as differing.
constexpr int kChannelTolerance = 8;
// A share of pixels, not of channels: 320 x 200 is 64000 pixels, so 640 may differ and the 641st
// fails the test.
constexpr double kMaxDifferingShare = 0.01;

// Writes into the current ImGui context's style, so it has to run after the window is open. Roles
// not set here keep the colours the context already had.
void StyleFromPalette() {
    const ThemePalette& p = GetThemePalette();
    ImGuiStyle& style = ImGui::GetStyle();
    auto set = [&style](ImGuiCol role, uint32_t c) { style.Colors[role] = ImGui::ColorConvertU32ToFloat4(c); };
    set(ImGuiCol_WindowBg, p.panelBg);
    set(ImGuiCol_Text, p.text);
    set(ImGuiCol_Button, p.button);
    set(ImGuiCol_ButtonHovered, p.buttonHovered);
    set(ImGuiCol_ButtonActive, p.accentActive);
    set(ImGuiCol_FrameBg, p.frameBg);
    style.WindowBorderSize = 0;
    style.WindowPadding = ImVec2(10, 10);
    style.FramePadding = ImVec2(6, 3);
    style.FrameRounding = 3;
}

// Belongs between BeginFrame and DrawFrame. Positions and values are constants, so that two runs
// give the same picture; moving anything here needs a new reference.
void DrawTestPanel() {
    const ThemePalette& p = GetThemePalette();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    // No mouse input: nothing may look hovered whatever the pointer does.
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoInputs);
    // The widgets and the direct drawing below share this list, which paints in call order: later
    // shapes cover earlier ones.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    {
        WidgetSkinScope skin(0);
        ImGui::Button("Play", ImVec2(60, 24));
        ImGui::SameLine();
        {
            // The inner braces limit the flag to this one button; "Off" is drawn without it.
            SkinFlagScope pressed(true);
            ImGui::Button("Tone", ImVec2(60, 24));
        }
        ImGui::SameLine();
        ImGui::BeginDisabled();
        ImGui::Button("Off", ImVec2(50, 24));
        ImGui::EndDisabled();
        // Starts afresh each frame, so no edit could carry over from one frame to the next.
        float value = 0.25f;
        ImGui::SetNextItemWidth(120);
        ImGui::DragFloat("##level", &value, 0.01f, 0.0f, 1.0f, "");
    }
    // The mask sets the alpha bits to 255 whatever the palette holds, so the window's background
    // cannot show through the card.
    DrawCard(dl, ImVec2(10, 80), ImVec2(150, 150), p.cardBg | IM_COL32_A_MASK, 6.0f, false);
    DrawFocusRing(dl, ImVec2(10, 80), ImVec2(150, 150), true);
    ImVec2 innerMin, innerMax;
    // Must come before the well: it fills in innerMin and innerMax, the rectangle the well is
    // drawn into.
    DrawRaisedFace(dl, ImVec2(20, 160), ImVec2(140, 185), 3.0f, p.frameBg, false, &innerMin, &innerMax);
    DrawInsetWell(dl, innerMin, innerMax, true);

    // The ring's easing and pulse follow the clock: fix both.
    GImGui->Time = 1.0;
    // Set inside the frame, because NewFrame has just advanced the time by its own delta. Values
    // set once before the loop would have moved on by the second frame.
    ImGui::GetIO().DeltaTime = 0.1f;
    GetBusyWork().startTime = 42.0;
    DrawProgressRing(dl, ImVec2(200, 115), 30, 0.75f, 1.0f);
    DrawPill(dl, ImVec2(260, 60), 12, 22, false, false, false, true, -1, true);

    // The last entry is one character of three UTF-8 bytes. The loop's count of 4 is written
    // separately and must follow this list.
    const char* glyphs[] = {"A", "g", "+", "\xE2\x80\xA2"};
    for (int i = 0; i < 4; ++i) {
        // Boxes start at x = 170, 200, 230 and 260, with 8 pixels between them; the last ends at
        // 282, inside the 320 wide panel.
        const ImVec2 box(170 + i * 30.0f, 160), size(22, 22);
        dl->AddRect(box, ImVec2(box.x + size.x, box.y + size.y), p.border);
        DrawIconGlyph(dl, box, size, glyphs[i], p.text, 0.0f);
    }
    // Lies on the card drawn earlier, so it has to come after it.
    DrawTextInkCentred(dl, ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(40, 95), ImVec2(80, 30), "Ink", p.text);
    ImGui::End();
}

// Draws the panel twice in a hidden window, reads the second frame back, turns it upright and
// counts the pixels that are off from the reference.
TEST(SkinnedPanelScreenshotTest, MatchesTheStoredReference) {
    if (!DisplayAvailable())
        GTEST_SKIP() << "no display: " << SDL_GetError();
    PlatformWindow::WindowOptions options = SmallHiddenWindow("Tessaloom skin test");
    options.width = kWidth;
    options.height = kHeight;
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;
    int width = 0, height = 0;
    // Asks for real pixels, which outnumber the window's units on a scaled display.
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    ASSERT_EQ(width, kWidth);   // the reference is of an unscaled display
    ASSERT_EQ(height, kHeight);

    StyleFromPalette();
    const uint32_t clearColour = GetThemePalette().windowBg;
    // The palette colour has red in its lowest byte, so each shift brings the next channel down;
    // alpha is fixed at 1.
    const float clear[4] = {(clearColour & 0xFF) / 255.0f, ((clearColour >> 8) & 0xFF) / 255.0f,
                            ((clearColour >> 16) & 0xFF) / 255.0f, 1.0f};
    std::vector<unsigned char> pixels(size_t(width) * height * 4);
    // The second frame has the widgets' sizes settled.
    for (int frame = 0; frame < 2; ++frame) {
        PlatformWindow::PumpEvents(window);
        PlatformWindow::BeginFrame(window);
        DrawTestPanel();
        PlatformWindow::DrawFrame(window, clear);
        // Read before PresentFrame: after a buffer swap the back buffer's content is undefined.
        if (frame == 1) {
            ASSERT_TRUE(PlatformWindow::ReadPixels(window, 0, 0, width, height, pixels.data()));
        }
        PlatformWindow::PresentFrame(window);
    }
    PlatformWindow::Close(window);
    frameHook = nullptr;

    // Rows top to bottom, as the PNG stores them.
    std::vector<uint8_t> shot(pixels.size());
    // OpenGL's first row is the bottom one, so row 0 of the shot is taken from row 199 of the
    // pixels.
    for (int y = 0; y < height; ++y)
        std::copy_n(&pixels[size_t(height - 1 - y) * width * 4], size_t(width) * 4, &shot[size_t(y) * width * 4]);
    // Alpha sits at every fourth byte from index 3. It is made opaque for the saved PNG; the
    // comparison below looks at red, green and blue only.
    for (size_t i = 3; i < shot.size(); i += 4) shot[i] = 255;

    const std::string reference = std::string(TL_WINDOW_TEST_DATA) + "/skinned_panel.png";
    // Only the variable's presence counts, so a value of 0 writes the reference too.
    if (std::getenv("TL_UPDATE_SCREENSHOTS")) {
        ASSERT_TRUE(SavePngRgba(reference, shot.data(), width, height));
        // Reported as skipped, since nothing was compared in such a run.
        GTEST_SKIP() << "reference written: " << reference;
    }
    std::vector<uint8_t> expected;
    int w = 0, h = 0;
    ASSERT_TRUE(DecodeImageFileRgba(reference, &expected, &w, &h)) << reference;
    // Both sizes are asserted first because the loop indexes the two pictures with the same
    // offsets.
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    int differing = 0;
    for (size_t px = 0; px < size_t(width) * height; ++px)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(shot[px * 4 + c]) - int(expected[px * 4 + c])) > kChannelTolerance) {
                // The break after it makes a pixel count once, however many of its channels are
                // off.
                ++differing;
                break;
            }
    const double share = double(differing) / (double(width) * height);
    if (share > kMaxDifferingShare) {
        const std::string actual = ::testing::TempDir() + "skinned_panel_actual.png";
        SavePngRgba(actual, shot.data(), width, height);
        ADD_FAILURE() << differing << " pixels differ (" << share * 100 << " %); this run's picture: " << actual;
    }
}

}  // namespace
