// The video area in headless frames: the picture fitted to the area, the
// well in its place outside the picture's span, the buttons, the load icon
// and the loading card.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "app/MainMenu.h"
#include "app/PictureOutputControl.h"
#include "app/ShellState.h"
#include "app/VideoArea.h"
#include "engine/AudioMixerState.h"
#include "platform/FileDialogHooks.h"
#include "project/Prefs.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/widgets/SmallWidgets.h"
#include "video/PictureOutput.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"
#include "video/VideoTextures.h"
#include "tests/common/TestProject.h"

namespace {

// Only the address matters: it marks the picture's draw commands so that TextureBox can find them.
// Nothing reads the value as an image.
int gFakeTexture = 0;
// Where the tests place the area in the host window, as the title bar would.
const ImVec2 kAreaAt(30.0f, 40.0f);

// Starts inside out, so the first vertex sets both corners. Until found is true the corners mean
// nothing, and callers must check it first.
struct Box {
    ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
    bool found = false;
};

// Where the vertices drawn with the texture lie.
Box TextureBox(const ImDrawList& dl, void* texture) {
    Box box;
    for (const ImDrawCmd& cmd : dl.CmdBuffer) {
        if (cmd.TextureId != texture) continue;
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            // A command's indices begin at its IdxOffset, and its VtxOffset is added to each index
            // to reach the vertex. Leaving out either would read another command's vertices once a
            // list holds several.
            const ImDrawVert& v = dl.VtxBuffer[dl.IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
            box.min = ImVec2(std::min(box.min.x, v.pos.x), std::min(box.min.y, v.pos.y));
            box.max = ImVec2(std::max(box.max.x, v.pos.x), std::max(box.max.y, v.pos.y));
            box.found = true;
        }
    }
    return box;
}

// Where the vertices of one colour lie.
Box ColourBox(const ImDrawList& dl, uint32_t colour) {
    Box box;
    for (const ImDrawVert& v : dl.VtxBuffer) {
        // The match is exact, alpha included. ImGui gives the outer rim of an anti-aliased shape
        // the same colour with zero alpha, so the rim is left out and such a shape measures half a
        // pixel smaller on each side.
        if (v.col != colour) continue;
        box.min = ImVec2(std::min(box.min.x, v.pos.x), std::min(box.min.y, v.pos.y));
        box.max = ImVec2(std::max(box.max.x, v.pos.x), std::max(box.max.y, v.pos.y));
        box.found = true;
    }
    return box;
}

// Draws the video area without a real window and reads the result back from ImGui's draw lists.
// The player, load state, hooks and preferences it depends on are global, so they are reset on
// both sides of a test.
class VideoAreaTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
        // A pointer over the area could bring up hover effects, so it stays away until a test
        // clicks.
        headless::MouseAway();
        Reset();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // Resetting afterwards also drops hooks that refer to a test's local variables, such as
        // the file dialog's, which would dangle once the test has returned.
        Reset();
    }
    static void Reset() {
        GetUIState() = UIState{};
        GetShellState() = ShellState{};
        GetVideoPlayer() = VideoPlayer{};
        GetVideoLoadThread().state.store(VideoLoadIdle);
        GetVideoLoadThread().path.clear();
        GetVideoLoadThread().progress.store(0.0f);
        GetOpenFileDialogHook() = nullptr;
        GetPictureOutput().displays.clear();
        GetPictureOutputControl() = PictureOutputControl{};
        PictureOutputSupport() = nullptr;
        GetPreferences().pictureEngineDisabled = false;
    }
    // A picture of the size with a frame, at 1280 x 720 with font size 18 and caption buttons.
    static UILayout ShowPicture(int width, int height) {
        // Gives the player and the layout inputs the same frame size. The two must agree, as the
        // area takes its width from the layout and the picture its shape from the player.
        VideoPlayer& player = GetVideoPlayer();
        player.exists = player.loaded = true;
        player.frameWidth = width;
        player.frameHeight = height;
        player.fps = 24.0;
        player.duration = 60.0;
        // With the 60 s duration the picture spans 10 to 70 s, so the tests use a playhead of 20
        // for inside and 5 or 70.5 for outside.
        player.startTime = 10.0f;
        player.frameTexture = &gFakeTexture;
        UILayoutInputs in;
        in.displayWidth = 1280.0f;
        in.displayHeight = 720.0f;
        in.fontSize = 18.0f;
        in.captionButtons = true;
        in.videoReady = true;
        in.frameWidth = width;
        in.frameHeight = height;
        return ComputeUILayout(in);
    }
    // One frame drawing the area at the top left of a host window; the host's draw
    // list and the area's own (its child window) come back through the callback.
    template <typename Check>
    void Frame(const UILayout& layout, Check check) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // Without padding and with the window at the origin, window and screen coordinates agree,
        // so expected positions can be written as kAreaAt plus an offset. It is popped right after
        // Begin so that child windows keep their normal padding.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        ImGui::SetCursorPos(kAreaAt);
        DrawVideoArea(TestProject(), layout);
        ImGui::End();
        ImGui::Render();
        const ImDrawData* data = ImGui::GetDrawData();
        // The check runs once for each draw list, and most lists may lack the shape sought.
        // Callers therefore keep a box only when it was found, or a later list would overwrite it
        // with an empty one.
        for (int i = 0; i < data->CmdListsCount; ++i) check(*data->CmdLists[i]);
    }
    // Draws frames with the pointer at p: pressed on one, released on the next.
    void Click(const UILayout& layout, ImVec2 p) {
        // The first frame only moves the pointer there. ImGui picks the hovered window from the
        // windows already laid out, so the area has to be drawn once under the pointer before a
        // press can count.
        headless::MouseAt(p, false);
        Frame(layout, [](const ImDrawList&) {});
        headless::MouseAt(p, true);
        Frame(layout, [](const ImDrawList&) {});
        headless::MouseAt(p, false);
        Frame(layout, [](const ImDrawList&) {});
        headless::MouseAway();
    }
};

TEST(FitPictureToAreaTest, WiderPicturesFillTheWidthNarrowerOnesTheHeight) {
    struct Case {
        // In an area of 672.64 x 273.6, a 4:3 picture fills the height and is 273.6 * 4 / 3 =
        // 364.8 wide, while a 3:1 picture fills the width and is 672.64 / 3 = 224.21 high. An
        // unknown aspect of 0 takes the whole area and so avoids a division by zero.
        float aspect, areaWidth, areaHeight, width, height;
    } cases[] = {
        {16.0f / 9.0f, 486.4f, 273.6f, 486.4f, 273.6f},
        {4.0f / 3.0f, 672.64f, 273.6f, 364.8f, 273.6f},
        {3.0f, 672.64f, 273.6f, 672.64f, 224.2133f},
        {0.0f, 300.0f, 200.0f, 300.0f, 200.0f},
    };
    for (const Case& c : cases) {
        ImVec2 size = FitPictureToArea(c.aspect, c.areaWidth, c.areaHeight);
        EXPECT_NEAR(size.x, c.width, 0.01f) << c.aspect;
        EXPECT_NEAR(size.y, c.height, 0.01f) << c.aspect;
    }
}

TEST(PlayheadInsidePictureTest, SpanIncludesBothEnds) {
    EXPECT_TRUE(PlayheadInsidePicture(10.0f, 10.0f, 5.0));
    EXPECT_TRUE(PlayheadInsidePicture(15.0f, 10.0f, 5.0));
    EXPECT_FALSE(PlayheadInsidePicture(9.99f, 10.0f, 5.0));
    EXPECT_FALSE(PlayheadInsidePicture(15.01f, 10.0f, 5.0));
}

// A 16:9 picture makes the area itself narrower, 273.6 * 16 / 9 = 486.4, so nothing is left over
// at the sides. The 4:3 picture gets an area of 672.64 but fills only 364.8 of it.
TEST_F(VideoAreaTest, WidePictureNarrowsTheAreaAndFourThreeIsLetterboxed) {
    const UILayout wide = ShowPicture(1920, 1080);
    EXPECT_NEAR(wide.videoWidth, 486.4f, 0.01f);
    GetUIState().playheadTime = 20.0f;
    Box box;
    Frame(wide, [&](const ImDrawList& dl) {
        Box b = TextureBox(dl, &gFakeTexture);
        if (b.found) box = b;
    });
    ASSERT_TRUE(box.found);
    EXPECT_NEAR(box.min.x, kAreaAt.x, 0.01f);
    EXPECT_NEAR(box.min.y, kAreaAt.y, 0.01f);
    EXPECT_NEAR(box.max.x - box.min.x, 486.4f, 0.01f);
    EXPECT_NEAR(box.max.y - box.min.y, 273.6f, 0.01f);

    const UILayout square = ShowPicture(1440, 1080);
    EXPECT_NEAR(square.videoWidth, 672.64f, 0.01f);
    // Cleared so that the first picture's box cannot pass for the second's if nothing is drawn.
    box = Box{};
    Frame(square, [&](const ImDrawList& dl) {
        Box b = TextureBox(dl, &gFakeTexture);
        if (b.found) box = b;
    });
    ASSERT_TRUE(box.found);
    EXPECT_NEAR(box.max.x - box.min.x, 364.8f, 0.01f);
    // The spare width is split evenly: (672.64 - 364.8) / 2 = 153.92 on each side.
    EXPECT_NEAR(box.min.x, kAreaAt.x + (672.64f - 364.8f) * 0.5f, 0.01f);
    EXPECT_NEAR(box.min.y, kAreaAt.y, 0.01f);
}

TEST_F(VideoAreaTest, PlayheadOutsideThePictureShowsTheWell) {
    const UILayout layout = ShowPicture(1440, 1080);
    // One time before the start at 10 s and one just past the end at 70 s.
    for (float playhead : {5.0f, 70.5f}) {
        GetUIState().playheadTime = playhead;
        bool drawn = false;
        Frame(layout, [&](const ImDrawList& dl) { drawn = drawn || TextureBox(dl, &gFakeTexture).found; });
        EXPECT_FALSE(drawn) << playhead;
    }
}

TEST_F(VideoAreaTest, PictureOutPinsTheMixerInsteadOfTheArea) {
    UILayout layout = ShowPicture(1920, 1080);
    GetUIState().pictureOut = true;
    bool well = false;
    // The well's background colour stands for the area as a whole: if no vertex has it, the area
    // was not drawn.
    Frame(layout, [&](const ImDrawList& dl) { well = well || ColourBox(dl, GetThemePalette().videoBg).found; });
    EXPECT_FALSE(well);
    bool pinned = false;
    // ImGui keeps windows from earlier frames in this list, so Active picks out those drawn in
    // this one. A child window's name also holds its parent's name and an id, hence the search for
    // a part of it.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        pinned = pinned || (w->Active && std::string(w->Name).find("##mixer_pinned") != std::string::npos);
    EXPECT_TRUE(pinned);
}

TEST_F(VideoAreaTest, UnloadButtonStopsPlaybackAndAsksForTheUnload) {
    const UILayout layout = ShowPicture(1920, 1080);
    GetUIState().playing = true;
    // Playback is recorded in both the UI state and the mixer, and the button has to stop both.
    TestProject().mixer.playing.store(true);
    // The button starts 22 px from the area's right edge and 4 px from its top; 5 px more in each
    // direction lands inside it. With the area 486.4 wide, that is the point (499.4, 49).
    Click(layout, ImVec2(kAreaAt.x + layout.videoWidth - 22.0f + 5.0f, kAreaAt.y + 4.0f + 5.0f));
    EXPECT_TRUE(GetVideoPlayer().unloadRequested);
    EXPECT_FALSE(GetUIState().playing);
    EXPECT_FALSE(TestProject().mixer.playing.load());
}

TEST_F(VideoAreaTest, PictureOutButtonShowsOnlyWhilePictureOutputIsAvailable) {
    const UILayout layout = ShowPicture(1920, 1080);
    // Left of the unload button, where the picture-out button sits.
    const ImVec2 spot(kAreaAt.x + layout.videoWidth - 22.0f - 4.0f - 8.0f, kAreaAt.y + 9.0f);
    // No displays are known yet and no support hook is set, so the click finds no button.
    Click(layout, spot);
    EXPECT_EQ(GetUIState().pendingCommand.command, Command::None);

    PictureOutputControl& control = GetPictureOutputControl();
    // From here each click but the last leaves just one condition unmet: first a display free of
    // the main window, then the enabled picture engine, then platform support. A failure thus
    // points to the condition that was ignored.
    control.displays[0] = {.id = 1, .width = 1920, .height = 1080, .hostsMainWindow = true, .primary = true};
    control.displays[1] = {.id = 2, .width = 1920, .height = 1080, .hostsMainWindow = true, .primary = false};
    control.displayCount = 2;
    PictureOutputSupport() = [] { return true; };
    Click(layout, spot);
    EXPECT_EQ(GetUIState().pendingCommand.command, Command::None) << "the main window spans both displays";

    control.displays[1].hostsMainWindow = false;
    GetPreferences().pictureEngineDisabled = true;
    Click(layout, spot);
    EXPECT_EQ(GetUIState().pendingCommand.command, Command::None);

    GetPreferences().pictureEngineDisabled = false;
    PictureOutputSupport() = [] { return false; };
    Click(layout, spot);
    EXPECT_EQ(GetUIState().pendingCommand.command, Command::None) << "windows cannot be placed on this platform";

    PictureOutputSupport() = [] { return true; };
    // With all three conditions met the button appears. The click only stores the command, so the
    // test reads it from the UI state and no output window opens.
    Click(layout, spot);
    EXPECT_EQ(GetUIState().pendingCommand.command, Command::PictureExternal);
}

TEST_F(VideoAreaTest, LoadIconAsksForAVideoAndACancelledDialogChangesNothing) {
    UILayout layout = ShowPicture(1920, 1080);
    // Drops the picture again, because the load icon takes its place only when there is none.
    GetVideoPlayer() = VideoPlayer{};
    // The values go by position, so they must follow the field order of UILayoutInputs. They
    // repeat the window and font size of ShowPicture but give a frame size of zero.
    layout = ComputeUILayout({1280.0f, 720.0f, 18.0f, true, false, false, 0, 0});
    // The hook holds this by reference, so changing it between clicks changes what the dialog
    // returns next.
    std::string answer;
    int asked = 0;
    GetOpenFileDialogHook() = [&](const std::string& title, const std::string&) {
        ++asked;
        EXPECT_EQ(title, kVideoOpenDialogTitle);
        return answer;
    };
    const ImVec2 centre(kAreaAt.x + layout.videoWidth * 0.5f, kAreaAt.y + layout.videoHeight * 0.5f);
    // An earlier request is already waiting, so a cancelled dialog that overwrote it would be
    // noticed.
    GetUIState().pendingUserVideo = "kept.mov";
    Click(layout, centre);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(GetUIState().pendingUserVideo, "kept.mov");
    answer = "/films/reel1.mov";
    Click(layout, centre);
    EXPECT_EQ(GetUIState().pendingUserVideo, "/films/reel1.mov");

    // While a load runs the icon gives way to the loading card.
    GetVideoLoadThread().state.store(VideoLoadRunning);
    // The click lands on the same spot as before, but the count stays at 2 because no icon is
    // there to take it.
    Click(layout, centre);
    EXPECT_EQ(asked, 2);
}

TEST_F(VideoAreaTest, LoadingTrackFillsOnlyFromHalfAPixel) {
    const UILayout layout = ComputeUILayout({1280.0f, 720.0f, 18.0f, true, false, false, 0, 0});
    GetVideoLoadThread().state.store(VideoLoadRunning);
    GetVideoLoadThread().path = "/films/reel1.mov";
    // The filled part is found by this exact colour and alpha, so the test has to follow if the
    // widget's shade changes.
    const uint32_t fill = ColorWithAlpha(GetThemePalette().accent, 200);
    const float track = 220.0f;  // 0.45 of the area is wider
    // 0.2 % is 0.44 px of the track: no fill yet.
    struct Case {
        // The width is the progress times the 220 px track: 0.003 gives 0.66 and 0.5 gives 110.
        // Progress above 1 is held at the full track, so 1.7 gives 220 and not 374.
        float progress, width;
    } cases[] = {{0.002f, 0.0f}, {0.003f, 0.66f}, {0.5f, 110.0f}, {1.7f, 220.0f}};
    for (const Case& c : cases) {
        GetVideoLoadThread().progress.store(c.progress);
        Box box;
        Frame(layout, [&](const ImDrawList& dl) {
            Box b = ColourBox(dl, fill);
            if (b.found) box = b;
        });
        EXPECT_EQ(box.found, c.width > 0.0f) << c.progress;
        if (c.width < 2.0f) continue;  // a sliver's rounding shapes it
        // The anti-aliased edge takes half a pixel off either side.
        EXPECT_NEAR(box.max.x - box.min.x, std::max(c.width - 1.0f, 0.0f), 0.01f) << c.progress;
        // The track and 40 px to its right are centred as one block, so the track starts 20 px
        // further left than it would alone. The last half pixel is the anti-aliased edge.
        EXPECT_NEAR(box.min.x, kAreaAt.x + (layout.videoWidth - track - 40.0f) * 0.5f + 0.5f, 0.01f);
        EXPECT_NEAR(box.min.y, kAreaAt.y + layout.videoHeight * 0.5f + 20.0f + 0.5f, 0.01f);
    }
}

TEST_F(VideoAreaTest, SoundtrackChipShowsWhileTheSoundtrackIsRead) {
    const UILayout layout = ShowPicture(1920, 1080);
    GetUIState().playheadTime = 20.0f;
    const uint32_t chip = ColorWithAlpha(0xFF000000u, 150);
    VideoPlayer& player = GetVideoPlayer();
    // A bare playback object is enough, since the chip depends only on the state and progress set
    // below.
    player.playback = std::make_unique<VideoPlayback>();
    // Marks the playback's textures as belonging to the current device, so that they are not taken
    // for leftovers of an earlier one.
    player.playback->textureGeneration = VideoDeviceGeneration();  // made on the device in use
    for (float progress : {-1.0f, 0.25f}) {
        // A soundtrack being read reports its progress; none reports -1.
        player.playback->refState.store(progress >= 0.0f ? ReferenceAudioReading : ReferenceAudioIdle);
        // The state and the progress are set together so that they agree: reading with 0.25, idle
        // with -1.
        player.playback->refProgress.store(progress);
        Box box;
        Frame(layout, [&](const ImDrawList& dl) {
            Box b = ColourBox(dl, chip);
            if (b.found) box = b;
        });
        EXPECT_EQ(box.found, progress >= 0.0f) << progress;
        if (box.found) {
            // The chip sits 8 px in from the area's left and bottom edges. The 0.6 px tolerance
            // leaves room for the half pixel that an anti-aliased edge takes off.
            EXPECT_NEAR(box.min.x, kAreaAt.x + 8.0f, 0.6f);
            EXPECT_NEAR(box.max.y, kAreaAt.y + layout.videoHeight - 8.0f, 0.6f);
        }
    }
}

TEST_F(VideoAreaTest, LoadingOverAShownFrameDimsTheWholeArea) {
    const UILayout layout = ShowPicture(1920, 1080);
    GetUIState().playheadTime = 20.0f;
    const uint32_t dim = ColorWithAlpha(0xFF000000u, 170);
    // The idle pass shows that nothing else in the area uses the dimming colour, so finding it in
    // the second pass can only come from the load.
    for (bool loading : {false, true}) {
        GetVideoLoadThread().state.store(loading ? VideoLoadRunning : VideoLoadIdle);
        Box box;
        Frame(layout, [&](const ImDrawList& dl) {
            Box b = ColourBox(dl, dim);
            if (b.found) box = b;
        });
        // An assertion, because the corners of a box that was not found are extreme values and the
        // comparisons below would only add noise.
        ASSERT_EQ(box.found, loading);
        if (!loading) continue;
        EXPECT_NEAR(box.min.x, kAreaAt.x, 0.01f);
        EXPECT_NEAR(box.min.y, kAreaAt.y, 0.01f);
        // The overlay is measured against the layout's area and not the picture. For this 16:9
        // frame the two coincide, at 486.4 x 273.6.
        EXPECT_NEAR(box.max.x, kAreaAt.x + layout.videoWidth, 0.01f);
        EXPECT_NEAR(box.max.y, kAreaAt.y + layout.videoHeight, 0.01f);
    }
}

}  // namespace
