// The Settings tab's page in headless toolkit frames: what the Audio section
// shows for the device in use and what its routing grid stores.
#include "app/AudioSettings.h"
#include "app/SettingsTab.h"
#include "tests/app/AudioSettingsFixture.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/UILayout.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

using enginetest::FakeDevices;
using enginetest::FakeOutput;

namespace {

// Draws the whole Settings page over a fake audio output and checks its text, its stored routing
// and its device list. The audio fixture supplies the output and the saved preferences, while this
// class adds the ImGui context and a fixed layout. Tests hand their fake output to Use before
// drawing, then change its fields directly to imitate a driver's state. Popups are opened by
// computed ID, which needs one earlier frame so that the scrolling area exists.
class SettingsTabTest : public AudioSettingsTest {
protected:
    void SetUp() override {
        AudioSettingsTest::SetUp();
        headless::CreateContext();
        headless::MouseAway();
        layout_.panelWidth = 520.0f;
        layout_.videoHeight = 580.0f;
        layout_.fontSize = 13.0f;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        AudioSettingsTest::TearDown();
    }

    // One frame of the page; returns the text it drew. openPopup, when set,
    // is opened first, as a click on its combo would.
    std::string Frame(ImGuiID openPopup = 0) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        // Has to run between NewFrame and the drawing of the page, so that the combo finds its
        // popup open in this same frame.
        if (openPopup) ImGui::OpenPopupEx(openPopup);
        ImGui::LogToBuffer();
        DrawSettingsTab(TestProject(), layout_);
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }

    // Matches part of the name, since ImGui builds child window names from the parent's name and
    // an ID. A window stays in the list after it is no longer drawn, so a match needn't be
    // visible.
    static ImGuiWindow* WindowNamed(const char* part) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find(part) != std::string::npos) return w;
        return nullptr;
    }

    // The popup id of the routing combo of a role inside the scrolling area.
    static ImGuiID MapPopupId(int role) {
        ImGuiWindow* scroll = WindowNamed("##settingsscroll");
        if (!scroll) return 0;
        // Repeats ImGui's own ID chain: the scrolling area's ID seeds the role number, as PushID
        // would, that seeds "##map", and the combo's ID seeds its popup. Changing the nesting or a
        // label on the page breaks this lookup.
        const ImGuiID combo = ImHashStr("##map", 0, ImHashData(&role, sizeof role, scroll->ID));
        return ImHashStr("##ComboPopup", 0, combo);
    }

    UILayout layout_;
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(SettingsTabTest, JackWithoutDriversNamesJackAndOffersItsButtons) {
    FakeOutput fake(FakeDevices({{"Built-in", 2}}));
    Use(fake.out);
    fake.out.apiKind = kAudioApiJack;
    // Emptied after Use, so the page sees Jack selected with no drivers to list.
    fake.out.devices.clear();
    const std::string text = Frame();
    for (const char* part : {"SETTINGS", "Audio", "Driver", "Jack", "No Jack drivers installed", "Driver Settings",
                             "Rescan", "Format", "Stereo", "Picture", "Updates"})
        EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    EXPECT_FALSE(Has(text, "Buffer Size"));
    EXPECT_FALSE(Has(text, "ASIO"));
}

TEST_F(SettingsTabTest, UnderJackTheBufferIsTheDriversAndNotWarnedAbout) {
    FakeOutput fake(FakeDevices({{"JACK", 2}}));
    Use(fake.out);
    fake.out.apiKind = kAudioApiJack;
    // The stream runs at 1024 while 512 was asked for. Under Jack the page shows 1024 and doesn't
    // mention the request; with only the API changed to ALSA, the same numbers bring the warning.
    fake.out.bufferFrames = 1024;
    fake.out.requestedBufferFrames = 512;
    fake.out.streamBufferRequest = 512;
    std::string text = Frame();
    EXPECT_TRUE(Has(text, "1024")) << text;
    EXPECT_FALSE(Has(text, "512"));
    EXPECT_FALSE(Has(text, "device is using"));

    fake.out.apiKind = kAudioApiAlsa;
    text = Frame();
    EXPECT_TRUE(Has(text, "512")) << text;
    EXPECT_TRUE(Has(text, "device is using 1024 samples, not 512"));
    EXPECT_FALSE(Has(text, "Rescan"));
}

TEST_F(SettingsTabTest, SixOutputsShowTheDeviceAndAnLAndRRoutingGrid) {
    FakeOutput fake(FakeDevices({{"Six", 6}}));
    Use(fake.out);
    ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[0]);
    Frame();  // the scrolling area exists from the first frame on
    std::string text = Frame();
    for (const char* part : {"ALSA", "Six", "48000 Hz", "Sample Rate", "Buffer Size", "Output routing", "Reset map"})
        EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    EXPECT_FALSE(Has(text, "LFE"));

    // The first role's combo offers outputs 1 to 6; choosing 3 routes and saves.
    const ImGuiID combo = MapPopupId(0);
    ASSERT_NE(combo, 0u);
    Frame(combo);
    Frame();  // a new popup measures its items on its second frame
    ImGuiWindow* popup = WindowNamed("##Combo_");
    ASSERT_NE(popup, nullptr);
    // Being listed isn't enough: Active tells that the popup was drawn in the latest frame.
    ASSERT_TRUE(popup->Active);
    const float pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    // Six rows have five gaps, so one spacing is added before dividing by the pitch. With a 13
    // high font and a spacing of 4, (98 + 4) / 17 gives 6.
    const float items = (popup->ContentSize.y + ImGui::GetStyle().ItemSpacing.y) / pitch;
    EXPECT_EQ(std::lround(items), 6);
    // 2.5 pitches down lands in the third row, output 3, which is stored counting from zero as 2.
    // The second role keeps 1.
    const ImVec2 at(popup->DC.CursorStartPos.x + 8.0f, popup->DC.CursorStartPos.y + 2.5f * pitch);
    headless::Click(at, [this] { Frame(); });
    EXPECT_EQ(TestProject().mixer.activeRouting[0], 2);
    EXPECT_EQ(GetPreferences().outputRouting["Six|6"], (std::vector<int>{2, 1}));
    // The newline in the search ends the value, so a longer list starting with 2,1 wouldn't match.
    EXPECT_NE(SavedPrefs().find("chmap.Six|6=2,1\n"), std::string::npos);
}

TEST_F(SettingsTabTest, TwoChannelsShowNoGrid) {
    FakeOutput fake(FakeDevices({{"Built-in", 2}}));
    Use(fake.out);
    const std::string text = Frame();
    EXPECT_TRUE(Has(text, "Device")) << text;
    EXPECT_TRUE(Has(text, "Built-in"));
    // Two outputs are enough for the stereo pair, so the page offers no grid.
    EXPECT_FALSE(Has(text, "Output routing"));
}

TEST_F(SettingsTabTest, TheDeviceListIsRefreshedEveryThreeSecondsOfPage) {
    FakeOutput fake(FakeDevices({{"Built-in", 2}}));
    Use(fake.out);
    ImGuiIO& io = ImGui::GetIO();
    // Above three seconds on its own, so this frame refreshes whatever time had built up before.
    io.DeltaTime = 3.5f;
    fake.Fake()->addDevice(rt::audio::fake::MakeFakeDevice("Second", 2));
    Frame();  // over three seconds in any case
    ASSERT_EQ(fake.out.devices.size(), 2u);

    fake.Fake()->addDevice(rt::audio::fake::MakeFakeDevice("Third", 2));
    // The wait starts again from zero at a refresh: 2.9 s is too short, and 0.2 s more makes 3.1
    // and finds the third device. Carrying over the earlier 0.5 s would have refreshed here
    // already.
    io.DeltaTime = 2.9f;
    Frame();
    EXPECT_EQ(fake.out.devices.size(), 2u);
    io.DeltaTime = 0.2f;
    Frame();
    EXPECT_EQ(fake.out.devices.size(), 3u);
}

}  // namespace
