// The Mixer tab in headless frames of the whole window: faders, mutes and
// solos, sends, renaming and scrolling strips, the meters and the reverb
// card, driven with the pointer; the pinned panel's picture controls.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "DrawnText.h"
#include "MainWindowFixture.h"
#include "app/CommandInput.h"
#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "edits/ProjectContext.h"
#include "tests/ui/DrawRecording.h"
#include "ui/AppState.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/events/LevelMeter.h"
#include "ui/events/MixerPanel.h"
#include "ui/events/MixerReverb.h"
#include "ui/widgets/SmallWidgets.h"
#include "video/PictureOutputControlState.h"
#include "video/ReferenceAudio.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {


// Plays the pointer on the Mixer tab and compares what the panel draws and stores with the mixer
// state. Each frame the panel records where it put its strips; the helpers turn that layout into
// pointer positions, move the mouse over several frames, and the tests then read gains, mutes,
// sends and drawn text. A frame must therefore have run after a change before positions are taken
// from the layout. Drag and DoubleClick return with the button still down, and Release ends them.
// Other tests call the meter and reverb functions directly, or draw the pinned panel in a window
// of its own.
class MixerPanelTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        ResetMixer();
        ClearUndoHistory(TestProject());
        GetUIState().currentTab = TabMixer;
        // The reset emptied the recorded layout, and these frames fill it again. Without them the
        // helpers would aim at blank positions.
        Frames(4);
    }
    void TearDown() override {
        // Without fonts, or after a skip, there may be no ImGui to clean up, so this part is left
        // out. The base tear-down runs in either case.
        if (fontsBuilt_ && !IsSkipped()) {
            ResetMixer();
            // A test may end with a fader still held. Letting go of the active item keeps it from
            // catching the next test's pointer.
            ImGui::ClearActiveID();
            ClearUndoHistory(TestProject());
        }
        MainWindowFixture::TearDown();
    }
    static void ResetMixer() {
        AudioMixerState& mixer = TestProject().mixer;
        mixer.groupGains.fill(1.0f);
        mixer.groupMute.fill(false);
        mixer.groupSolo.fill(false);
        mixer.masterGain = mixer.refGain = 1.0f;
        mixer.masterMuted = mixer.referenceMuted = false;
        mixer.reverb = ReverbParams{};
        mixer.meters = OutputMeters{};
        mixer.playing.store(false);
        // Clears the recorded layout along with the scroll, rename and latch values, so Layout()
        // means nothing until the next frame.
        GetMixerPanelState() = MixerPanelState{};
        GetOutputMeterState() = OutputMeterState{};
        GetBusMeterState() = BusMeterState{};
        TestProject().model.trackLayout = TrackLayout();
        GetVideoPlayer() = VideoPlayer{};
        GetPictureOutputControl() = PictureOutputControl{};
    }
    static void WithVideo() {
        // Changes the player only; the Reference strip appears in the layout with the next frame.
        GetVideoPlayer().loaded = true;
        GetVideoPlayer().refStrip = true;
    }
    // Refers to the live layout, which later frames rewrite. Tests that compare two moments copy
    // the values they need first.
    static const MixerPanelLayout& Layout() { return GetMixerPanelState().layout; }
    static int Ordinal(int index) {
        // The busses come first, then Reference, then Master: four busses with both make six
        // strips, Reference at 4 and Master at 5. Asking for Reference makes sense only after
        // WithVideo() and a frame, because otherwise that place belongs to a bus.
        const MixerPanelLayout& L = Layout();
        if (index == kMasterStripIndex) return L.stripCount - 1;
        if (index == kReferenceStripIndex) return L.stripCount - 2;
        return index;  // the default layout shows its busses in order
    }
    static float StripCentre(int ordinal) {
        return Layout().strips[ordinal].x + Layout().stripWidth * 0.5f;
    }
    static float CapY(int ordinal, float gain, float topGain) {
        const MixerStripPlace& p = Layout().strips[ordinal];
        // Position 1 is the top of the track and 0 the bottom. On a track from 100 to 300 a bus
        // gain of 1.0 has position 0.8 and gives 140. The cap stays 14 units clear of both ends,
        // so a gain of 0 gives 286 and not 300.
        const float y = p.trackTop + (1.0f - MixerGainToPosition(gain, topGain)) * (p.trackBottom - p.trackTop);
        return std::clamp(y, p.trackTop + 14.0f, p.trackBottom - 14.0f);
    }
    // Presses at from, moves to each point with the button held, then releases there.
    static void Drag(ImVec2 from, ImVec2 to, int steps = 4) {
        // The pointer rests on the spot for a frame before the press, so that ImGui already sees
        // the item as hovered when the button goes down.
        headless::MouseAt(from, false);
        Frame();
        headless::MouseAt(from, true);
        Frame();
        // The path is cut into equal steps, and the last one has t = 1 and lands exactly on the
        // target. The button is still down afterwards, so a test can look at the state in the
        // middle of a drag.
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            headless::MouseAt(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t), true);
            Frame();
        }
    }
    static void Release() {
        // Lets go where the pointer is and only then takes it away, so the release does not add a
        // last movement to the drag.
        headless::MouseAt(ImGui::GetIO().MousePos, false);
        Frame();
        headless::MouseAway();
        Frame();
    }
    static void DoubleClick(ImVec2 at) {
        // The two presses are two frames apart, about 33 ms, well within ImGui's double-click
        // time. The button stays down after the second, so Release() has to follow.
        for (bool down : {false, true, false, true}) {
            headless::MouseAt(at, down);
            Frame();
        }
    }
    static bool TooltipShows() {
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip && tip->Active;
    }
    static ImGuiWindow* Panel() {
        // The name of a child window also contains its parent's name, hence the search for a part
        // of it. Inactive windows are left over from earlier frames and are passed over.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find("##mixer_panel") != std::string::npos) return w;
        return nullptr;
    }
};

TEST_F(MixerPanelTest, FaderLawMatchesTheScalePoints) {
    // The points fit a scale that is linear in decibels: on a bus -60 dB lies at 0, -30 dB at 0.4
    // and 0 dB at 0.8. Reference ends at 0 dB, so everything is divided by 0.8 and -30 dB lies at
    // 0.4 / 0.8 = 0.5.
    struct Case {
        float gain, top, position;
    } cases[] = {{1.0f, kBusTopGain, 0.8f},  {2.0f, kBusTopGain, 1.0f},    {1.5f, kMasterTopGain, 1.0f},
                 {1.0f, kMasterTopGain, 0.8f}, {1.0f, kReferenceTopGain, 1.0f}, {0.001f, kBusTopGain, 0.0f},
                 {0.0f, kBusTopGain, 0.0f},  {std::pow(10.0f, -30.0f / 20.0f), kBusTopGain, 0.4f},
                 {std::pow(10.0f, -30.0f / 20.0f), kReferenceTopGain, 0.5f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(MixerGainToPosition(c.gain, c.top), c.position, 1e-4) << c.gain << " " << c.top;
        // Gains of 0.001 and below all share position 0, which turns back into silence, so the way
        // back cannot be checked for them.
        if (c.gain > 0.001f) { EXPECT_NEAR(MixerPositionToGain(c.position, c.top), c.gain, 1e-4) << c.gain; }
    }
    // Just above the bottom the fader already gives true silence and not a very small gain.
    EXPECT_EQ(MixerPositionToGain(0.001f, kBusTopGain), 0.0f);
    EXPECT_EQ(MixerPositionToGain(0.0f, kMasterTopGain), 0.0f);
}

TEST_F(MixerPanelTest, FadersAtTheTopAndBottom) {
    WithVideo();
    Frames(2);
    AudioMixerState& mixer = TestProject().mixer;
    struct Case {
        int index;
        float* gain;
        float top;
    } cases[] = {{0, &mixer.groupGains[0], 2.0f}, {kMasterStripIndex, &mixer.masterGain, 1.5f},
                 {kReferenceStripIndex, &mixer.refGain, 1.0f}};
    for (const Case& c : cases) {
        const int o = Ordinal(c.index);
        // A copy, because the drags below run frames that write the layout again.
        const MixerStripPlace p = Layout().strips[o];
        const ImVec2 cap(StripCentre(o), CapY(o, *c.gain, c.top));
        // Goes 200 units beyond the end of the track, so the gain has to stop at the strip's own
        // top value instead of running on.
        Drag(cap, ImVec2(cap.x, p.trackTop - 200.0f));
        EXPECT_NEAR(*c.gain, c.top, 1e-4) << c.index;
        Release();
        Frames(30);  // the next press is a click of its own, not the second of a double-click
        // The cap has moved to the top of the track in the meantime, so its place is worked out
        // again from the new gain.
        Drag(ImVec2(cap.x, CapY(o, *c.gain, c.top)), ImVec2(cap.x, p.trackBottom + 200.0f));
        EXPECT_EQ(*c.gain, 0.0f) << c.index;
        // Read while the button is still down: the readout has to follow the drag and not wait for
        // the release.
        EXPECT_TRUE(DrewText("-inf")) << c.index;
        Release();
        EXPECT_TRUE(ProjectModified());
    }
}

TEST_F(MixerPanelTest, DoubleClickResetsAndTheSameClickDoesNotDrag) {
    float& gain = TestProject().mixer.groupGains[1];
    gain = 0.25f;
    Frame();
    const ImVec2 cap(StripCentre(1), CapY(1, gain, kBusTopGain));
    DoubleClick(cap);
    EXPECT_EQ(gain, 1.0f);
    // The button is still down from the second press. Without the latch these movements would drag
    // the fader off the value it was just reset to.
    for (float dy : {20.0f, 60.0f}) {
        headless::MouseAt(ImVec2(cap.x, cap.y + dy), true);
        Frame();
        EXPECT_EQ(gain, 1.0f) << dy;
    }
    Release();
    // Letting go clears the latch, which is what allows the next press to drag again.
    EXPECT_EQ(GetMixerPanelState().faderResetLatch, -1);
    // A fresh drag moves it again.
    const ImVec2 at(StripCentre(1), CapY(1, gain, kBusTopGain));
    Drag(at, ImVec2(at.x, at.y + 30.0f));
    EXPECT_LT(gain, 1.0f);
    Release();
}

TEST_F(MixerPanelTest, ZeroTickSitsAtEightyPercentOfABusTrackAndNotOnReference) {
    WithVideo();
    Frame();
    const MixerStripPlace& p = Layout().strips[0];
    float y = 0.0f;
    ASSERT_TRUE(MixerTickY(kBusTopGain, 0.0f, p.trackTop, p.trackBottom, &y));
    // A gain of 1.0 has position 0.8 on a bus, measured from the bottom, so the tick lies 0.2 of
    // the track's length below its top.
    EXPECT_NEAR(y, p.trackTop + 0.2f * (p.trackBottom - p.trackTop), 0.5f);
    // On Reference 0 dB is the very end of the scale, and no tick is drawn there.
    EXPECT_FALSE(MixerTickY(kReferenceTopGain, 0.0f, p.trackTop, p.trackBottom, &y));
    for (float db : {-6.0f, -12.0f, -24.0f, -48.0f})
        EXPECT_TRUE(MixerTickY(kReferenceTopGain, db, p.trackTop, p.trackBottom, &y)) << db;
    // Nothing above the top of the scale.
    EXPECT_FALSE(MixerTickY(kReferenceTopGain, 6.0f, p.trackTop, p.trackBottom, &y));
}

TEST_F(MixerPanelTest, SixteenBussesScrollInANarrowPanel) {
    TrackLayout& layout = TestProject().model.trackLayout;
    layout.busCount = 16;
    // The order is set as well as the names, so that strip i on the screen shows bus i.
    for (int i = 0; i < 16; ++i) {
        layout.busOrder[i] = i;
        std::snprintf(layout.groups[i].name, sizeof layout.groups[i].name, "Bus %d", i + 1);
    }
    Frames(2);
    // A reference to the live layout, while masterX and firstX below are copies from before the
    // scrolling. That is why the two can be compared.
    const MixerPanelLayout& L = Layout();
    EXPECT_EQ(L.stripWidth, kMixerStripMinWidth);
    ASSERT_TRUE(L.scrolling);
    EXPECT_GT(L.maxScroll, 100.0f);
    const float masterX = L.strips[L.stripCount - 1].x;
    const float firstX = L.strips[0].x;
    headless::MouseAt(ImVec2(L.busLeft + 20.0f, L.strips[0].trackTop + 40.0f), false);
    ImGui::GetIO().MouseWheel = -1.0f;
    Frame();
    ImGui::GetIO().MouseWheel = 0.0f;
    // One notch moves by a strip and its gap of 3 units, so the strips stay lined up. The state
    // changes in the same frame, but the strips are checked a frame later, when they have been
    // laid out with it.
    EXPECT_FLOAT_EQ(GetMixerPanelState().busScroll, kMixerStripMinWidth + 3.0f);
    Frame();
    EXPECT_NEAR(L.strips[0].x, firstX - (kMixerStripMinWidth + 3.0f), 1.0f);
    EXPECT_EQ(L.strips[L.stripCount - 1].x, masterX) << "Master stays";
    // The wheel stops at the ends.
    for (int i = 0; i < 40; ++i) {
        ImGui::GetIO().MouseWheel = -1.0f;
        Frame();
    }
    ImGui::GetIO().MouseWheel = 0.0f;
    EXPECT_FLOAT_EQ(GetMixerPanelState().busScroll, L.maxScroll);
    // A stray value is put right.
    GetMixerPanelState().busScroll = NAN;
    Frame();
    EXPECT_EQ(GetMixerPanelState().busScroll, 0.0f);
}

TEST_F(MixerPanelTest, WithoutAVideoThereIsNoReferenceStrip) {
    Frame();
    // Copied, because the next frame writes the same object and the two layouts are compared side
    // by side.
    const MixerPanelLayout without = Layout();
    EXPECT_FALSE(without.reference);
    EXPECT_EQ(without.stripCount, without.busCount + 1);
    WithVideo();
    Frame();
    const MixerPanelLayout with = Layout();
    EXPECT_TRUE(with.reference);
    EXPECT_EQ(with.stripCount, with.busCount + 2);
    EXPECT_LT(with.stripWidth, without.stripWidth);
    // The strip area ends 8 px left of the reverb card.
    const float S = with.reverbMin.x - with.busLeft - 8.0f;
    const float b = static_cast<float>(with.busCount);
    // With Reference there are b + 2 strips sharing S less their gaps, without it b + 1. For S =
    // 400 and five busses this gives (400 - 24) / 7 = 53.7 against (400 - 21) / 6 = 63.2. No strip
    // grows beyond 76.
    EXPECT_NEAR(with.stripWidth, std::min(76.0f, (S - (3.0f * b + 9.0f)) / (b + 2.0f)), 0.01f);
    EXPECT_NEAR(without.stripWidth, std::min(76.0f, (S - (3.0f * (b - 1.0f) + 9.0f)) / (b + 1.0f)), 0.01f);
}

TEST_F(MixerPanelTest, SoloDimsTheOtherBusStrips) {
    TestProject().mixer.groupSolo[2] = true;
    Frame();
    const MixerPanelLayout& L = Layout();
    for (int i = 0; i < L.busCount; ++i) {
        // Solo silences the others without touching their mute flags, so their own mutes are still
        // right once the solo is taken back. Master is never dimmed by it.
        EXPECT_EQ(L.strips[i].silenced, i != 2) << i;
        EXPECT_FALSE(TestProject().mixer.groupMute[static_cast<size_t>(i)]) << i;
    }
    EXPECT_FALSE(L.strips[L.stripCount - 1].silenced) << "Master";
    // Clicking solo again clears it.
    const float m = L.stripWidth;
    // Mute and solo are 18 wide with 2 between them, 38 in all, centred in the strip. In a strip
    // of 76 they begin at 19, so the centre of mute is at 28 and that of solo at 48.
    const ImVec2 solo(L.strips[2].x + std::floor((m - 38.0f) * 0.5f) + 20.0f + 9.0f, L.strips[2].trackBottom + 16.0f + 9.0f);
    Click(solo);
    EXPECT_FALSE(TestProject().mixer.groupSolo[2]);
    EXPECT_FALSE(Layout().strips[0].silenced);
    // Same row as solo, but the first of the two buttons, so the 20 units for mute and the gap are
    // left out.
    const ImVec2 mute(L.strips[0].x + std::floor((m - 38.0f) * 0.5f) + 9.0f, solo.y);
    Click(mute);
    EXPECT_TRUE(TestProject().mixer.groupMute[0]);
    EXPECT_TRUE(Layout().strips[0].silenced);
}

TEST_F(MixerPanelTest, SendsFollowTheReverbSwitch) {
    AudioMixerState& mixer = TestProject().mixer;
    // The filled part of a send is the accent colour at this alpha. Finding that colour in the
    // panel shows that the sends are drawn as active.
    const uint32_t fill = ColorWithAlpha(GetThemePalette().accent, 0xA0);
    auto drewFill = [&] {
        ImGuiWindow* w = Panel();
        return w && drawrec::Find(drawrec::ShapesFrom(*w->DrawList, 0), fill) != nullptr;
    };
    const MixerPanelLayout& L = Layout();
    const float m = L.stripWidth;
    // The margin on each side of the slider. A strip 76 wide has a margin of round(15.2) = 15 and
    // a slider of 76 - 30 = 46; neither goes below 12.
    const float k = std::max(12.0f, std::round(0.2f * m));
    const float U = std::max(12.0f, m - 2.0f * k);
    Frame();
    EXPECT_TRUE(drewFill());
    mixer.reverb.enabled = false;
    Frame();
    EXPECT_FALSE(drewFill());
    const float sendTop = L.strips[0].trackBottom + 36.0f + 8.0f;
    // With the reverb off the drag must change nothing, so the send keeps its default.
    Drag(ImVec2(L.strips[0].x + k + 1.0f, sendTop), ImVec2(L.strips[0].x + k + U, sendTop));
    Release();
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[0], kDefaultReverbSend);
    // Enabled, the same drag takes the send to the end of the slider, with one undo step.
    mixer.reverb.enabled = true;
    Frame();
    // Empties the history so that the count at the end belongs to this one drag, which must leave
    // a single step however many frames it took.
    ClearUndoHistory(TestProject());
    Drag(ImVec2(L.strips[0].x + k + 1.0f, sendTop), ImVec2(L.strips[0].x + k + U + 4.0f, sendTop));
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[0], 1.0f);
    EXPECT_TRUE(DrewText("Reverb: 100%"));
    Release();
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

TEST_F(MixerPanelTest, RenamingKeepsAnEmptyNameAndCommitsOnAClickElsewhere) {
    TrackLayout& layout = TestProject().model.trackLayout;
    const std::string before = layout.groups[0].name;
    const MixerStripPlace p = Layout().strips[0];
    const ImVec2 name(p.x + Layout().stripWidth * 0.5f, p.top + 12.0f);
    DoubleClick(name);
    headless::MouseAway();
    Frames(2);
    ASSERT_EQ(GetMixerPanelState().renameIndex, 0);
    // Empties the edit buffer directly. Committing an empty name has to keep the old one, so a bus
    // cannot end up without a name.
    GetMixerPanelState().renameBuffer[0] = '\0';
    Click(ImVec2(Layout().reverbMin.x + 20.0f, Layout().reverbMin.y + 10.0f));
    EXPECT_EQ(GetMixerPanelState().renameIndex, -1);
    EXPECT_EQ(std::string(layout.groups[0].name), before);

    // The project is marked as saved so that the check at the end shows the rename itself marking
    // it as changed.
    MarkTestProjectSaved();
    DoubleClick(name);
    headless::MouseAway();
    Frames(2);
    ASSERT_EQ(GetMixerPanelState().renameIndex, 0);
    // All three letters arrive in one frame without anything being deleted first. They can replace
    // the name only because the whole of it is selected when the edit opens.
    for (char c : std::string("Dia")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    Frames(2);
    Click(ImVec2(Layout().reverbMin.x + 20.0f, Layout().reverbMin.y + 10.0f));
    EXPECT_EQ(GetMixerPanelState().renameIndex, -1);
    EXPECT_EQ(std::string(layout.groups[0].name), "Dia") << "the whole name was selected and replaced";
    EXPECT_TRUE(ProjectModified());
}

TEST_F(MixerPanelTest, MeterScaleAndBallistics) {
    // The points fit a scale that is linear over 48 dB: 0.5 is -6.02 dB and gives 1 - 6.02 / 48 =
    // 0.875. A peak of 0.0039 is just under -48 dB and gives 0, as does NaN, so a bad sample
    // cannot draw a bar.
    EXPECT_NEAR(MeterFraction(0.5f), 0.875f, 1e-3);
    EXPECT_EQ(MeterFraction(0.0039f), 0.0f);
    EXPECT_EQ(MeterFraction(0.0f), 0.0f);
    EXPECT_EQ(MeterFraction(1.0f), 1.0f);
    EXPECT_EQ(MeterFraction(NAN), 0.0f);

    // A spike on the left alone: the shared timer is counted down twice per frame.
    AudioMixerState& mixer = TestProject().mixer;
    mixer.playing.store(true);
    // Steps of 10 ms make the hold easy to count. The value belongs to the shared ImGui state and
    // is put back at the end.
    ImGui::GetIO().DeltaTime = 0.01f;
    mixer.meters.groupPeakLeft[0] = 0.9f;
    UpdateBusMeters(TestProject(), 1);
    mixer.meters.groupPeakLeft[0] = 0.0f;
    const BusMeterState& b = GetBusMeterState();
    EXPECT_FLOAT_EQ(b.heldL[0], 0.9f);
    float fellAfter = -1.0f;
    // The hold of 1.5 s loses 2 * 0.01 s on each call, so the peak starts to fall after about 75
    // calls, at 0.75 s. The limit of 200 ends the loop if it never falls.
    for (int i = 1; i < 200 && fellAfter < 0.0f; ++i) {
        UpdateBusMeters(TestProject(), 1);
        if (b.heldL[0] < 0.9f) fellAfter = 0.01f * static_cast<float>(i);
    }
    EXPECT_NEAR(fellAfter, 0.75f, 0.02f);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    mixer.playing.store(false);
}

TEST_F(MixerPanelTest, TheReferenceMeterShowsThePicturesSoundtrackWhilePlaying) {
    auto tone = std::make_shared<VideoRefAudio>();
    // Samples are 16-bit with left and right in turn, hence two for each frame; 16384 / 32768 is
    // the 0.5 expected below.
    tone->frames = 480;
    tone->samples.assign(2 * 480, 16384);  // half scale on both sides
    PublishReferenceAudio(tone);
    SetReferenceAudioGain(1.0f);
    AudioMixerState& mixer = TestProject().mixer;
    mixer.playing.store(true);
    float left[64] = {}, right[64] = {};
    // Mixing is what measures the peak for the meter, so it has to run before the meters are
    // updated. The mixed samples themselves are not looked at.
    MixReferenceAudio(left, right, 64, 0.0, 48000);  // as the audio thread does
    UpdateBusMeters(TestProject(), 0);
    const BusMeterState& b = GetBusMeterState();
    EXPECT_NEAR(b.heldL[kReferenceMeter], 0.5f, 1e-3f);
    EXPECT_GT(b.levelR[kReferenceMeter], 0.0f);
    mixer.playing.store(false);
    // Takes the tone away again, since a published track would stay in place for later tests.
    PublishReferenceAudio(nullptr);
}

TEST_F(MixerPanelTest, FramesKeepComingUntilTheMetersRest) {
    AudioMixerState& mixer = TestProject().mixer;
    mixer.playing.store(true);
    mixer.meters.channelCount = 2;
    mixer.meters.channels[0] = mixer.meters.channels[1] = 1.0f;
    mixer.meters.gainReduction = 0.5f;
    // Gives the levels and held peaks time to rise, so that there is something to fall once
    // playback stops.
    Frames(30);
    mixer.playing.store(false);  // stopped: every target is 0
    int frames = 0;
    for (; frames < 2000; ++frames) {
        // Clears requests from before, so that the answer read after Frame() comes from this frame
        // alone.
        TakeRedrawRequested();
        Frame();
        const OutputMeterState& s = GetOutputMeterState();
        // The limits below which a meter counts as at rest. As long as one value is above its
        // limit the frame must ask for another, or the bars would freeze halfway down.
        bool awake = s.reduction > 0.01f;
        for (int c = 0; c < 2; ++c) awake = awake || s.level[c] > 0.0005f || s.held[c] > 0.0005f;
        const bool asked = TakeRedrawRequested();
        if (!awake) break;
        ASSERT_TRUE(asked) << frames;
    }
    EXPECT_LT(frames, 2000);
    // A hold of 1.5 s is 90 frames, so resting within 60 would mean that the peak was not held.
    EXPECT_GT(frames, 60) << "the held peak waits 1.5 s";
}

TEST_F(MixerPanelTest, FiveOneBarsAreGroupedWithGaps) {
    MeterBar bars[kChannelMeters];
    const int n = LayoutMeterBars(6, 0.0f, 40.0f, bars);
    ASSERT_EQ(n, 6);
    const char* names[] = {"L", "C", "R", "Ls", "Rs", "LFE"};
    // Bars of one group are 1 unit apart and the groups 3: the three front channels, the two
    // surrounds, then the LFE by itself.
    const float gaps[] = {1.0f, 1.0f, 3.0f, 1.0f, 3.0f};
    for (int k = 0; k < n; ++k) {
        EXPECT_STREQ(MeterChannelName(bars[k].channel), names[k]);
        if (k > 0) { EXPECT_NEAR(bars[k].from - bars[k - 1].to, gaps[k - 1], 1e-4) << k; }
    }
    EXPECT_NEAR(bars[0].from - 0.0f, 40.0f - bars[5].to, 1e-4) << "centred";
    // Stereo: a 2 px gap; mono: one bar.
    ASSERT_EQ(LayoutMeterBars(2, 0.0f, 9.0f, bars), 2);
    EXPECT_NEAR(bars[1].from - bars[0].to, 2.0f, 1e-4);
    // Even with no channels there is one bar, so the meter does not vanish.
    EXPECT_EQ(LayoutMeterBars(0, 0.0f, 9.0f, bars), 1);
    int order[kChannelMeters], group[kChannelMeters];
    ASSERT_EQ(MeterChannelOrder(12, order, group), 12);
    // Centre, channel 2, moves between left and right, and the LFE, channel 3, comes after the
    // surrounds 4 to 7. The remaining channels follow in their own order.
    const int expected[] = {0, 2, 1, 4, 5, 6, 7, 3, 8, 9, 10, 11};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(order[k], expected[k]) << k;
}

TEST_F(MixerPanelTest, HoveringTheLfeBarNamesIt) {
    AudioMixerState& mixer = TestProject().mixer;
    mixer.meters.channelCount = 8;
    Frames(2);
    const MixerPanelLayout& L = Layout();
    const MixerStripPlace& p = L.strips[L.stripCount - 1];
    const float cx = std::round(p.x + L.stripWidth * 0.5f);
    // Repeats the panel's own sum for the meter's width, kept between 24 and 46: a strip of 76
    // leaves 56 and gets 46. If the panel's sum changes, the pointer here misses the bar.
    const float w = std::min(46.0f, std::max(24.0f, L.stripWidth - 20.0f));
    const float left = std::round(cx - w * 0.5f);
    MeterBar bars[kChannelMeters];
    const int n = LayoutMeterBars(8, left, w, bars);
    ASSERT_EQ(n, 8);
    ASSERT_STREQ(MeterChannelName(bars[7].channel), "LFE");
    headless::MouseAt(ImVec2((bars[7].from + bars[7].to) * 0.5f, (p.trackTop + p.trackBottom) * 0.5f), false);
    Frames(2);
    EXPECT_TRUE(TooltipShows());
    EXPECT_TRUE(DrewText("LFE"));
    // The pointer stays where it is, so only the change to stereo can make the tooltip go away.
    mixer.meters.channelCount = 2;
    Frames(2);
    EXPECT_FALSE(TooltipShows()) << "a stereo meter names no bar";
}

TEST_F(MixerPanelTest, ReverbSpacesBlendFromOneControl) {
    ReverbParams params;
    struct Case {
        float macro;
        int row;
    } exact[] = {{0.0f, 0}, {0.25f, 1}, {1.0f, 4}};
    // The five rows lie 0.25 apart, so macro 0.25 is row 1 and 1.0 is row 4. On a row the values
    // must be exactly the preset's, without a trace of blending.
    for (const Case& c : exact) {
        ApplyReverbMacro(params, c.macro);
        const ReverbSpacePreset& r = ReverbSpace(c.row);
        EXPECT_EQ(params.size, r.size) << c.macro;
        EXPECT_EQ(params.decay, r.decay) << c.macro;
        EXPECT_EQ(params.damping, r.damping) << c.macro;
        EXPECT_EQ(params.preDelay, r.preDelay) << c.macro;
        EXPECT_EQ(params.diffusion, r.diffusion) << c.macro;
        EXPECT_EQ(params.modulation, r.modulation) << c.macro;
    }
    // Between rows the values are blended: (0.3 - 0.25) / 0.25 = 0.2 of the way from row 1 to row
    // 2. At 0.9 it is 0.15 / 0.25 = 0.6 of the way from row 3 to row 4, which gives a size of 0.9.
    ApplyReverbMacro(params, 0.3f);
    EXPECT_NEAR(params.size, 0.44f, 1e-5);
    EXPECT_NEAR(params.decay, 0.15f, 1e-5);
    EXPECT_NEAR(params.damping, 0.36f, 1e-5);
    char label[48];
    params.macro = 0.3f;
    FormatReverbSpaceLabel(params, label, sizeof label);
    EXPECT_STREQ(label, "Room  30%");
    params.macro = 0.9f;
    FormatReverbSpaceLabel(params, label, sizeof label);
    EXPECT_STREQ(label, "Sky  90%");
    ApplyReverbMacro(params, 0.9f);
    EXPECT_NEAR(params.size, 0.75f + 0.25f * 0.6f, 1e-5);
    params.enabled = false;
    FormatReverbSpaceLabel(params, label, sizeof label);
    EXPECT_STREQ(label, "Off");
}

TEST_F(MixerPanelTest, ReverbKnobsAndSpaceControl) {
    ReverbParams& reverb = TestProject().mixer.reverb;
    Frame();
    // Refers to the places of the last drawn card, so a frame must have run before it is used.
    const ReverbCardPlaces& places = LastReverbCardPlaces();
    // Damp (knob 2) and Pre-Dly (knob 3) return to their own centres.
    DoubleClick(places.knobCentre[2]);
    Release();
    EXPECT_EQ(reverb.damping, 0.5f);
    reverb.preDelay = 0.1f;
    DoubleClick(places.knobCentre[3]);
    Release();
    EXPECT_EQ(reverb.preDelay, 0.015f);
    // 250 px upward take Size from 0 to the top; more has no effect.
    reverb.size = 0.0f;
    // Whole pixels: the toolkit floors the pointer.
    const ImVec2 c(std::floor(places.knobCentre[0].x), std::floor(places.knobCentre[0].y));
    // The full travel is 250 units, so each of the ten steps of 25 adds 0.1.
    Drag(c, ImVec2(c.x, c.y - 250.0f), 10);
    EXPECT_NEAR(reverb.size, 1.0f, 1e-5);
    headless::MouseAt(ImVec2(c.x, c.y - 300.0f), true);
    Frame();
    EXPECT_NEAR(reverb.size, 1.0f, 1e-5);
    Release();
    EXPECT_NEAR(reverb.macro, 0.65f, 1e-6) << "one knob leaves the space where it is";
    // The space control: a drag of R px moves macro by a half and sets all six.
    reverb.macro = 0.25f;
    // The width of the control is worth 0.5 of macro, so a tenth of it adds 0.05 and takes 0.25 to
    // 0.3. That is 0.2 of the way between two rows, where size is 0.44. The looser tolerances
    // allow for the pointer's whole pixels.
    const float R = places.spaceSize.x;
    const ImVec2 s(places.spaceMin.x + 10.0f, places.spaceMin.y + places.spaceSize.y * 0.5f);
    Drag(s, ImVec2(s.x + R * 0.1f, s.y), 2);
    EXPECT_NEAR(reverb.macro, 0.3f, 1e-3);
    EXPECT_NEAR(reverb.size, 0.44f, 2e-3);
    Release();
    EXPECT_TRUE(DrewText("Room  30%"));
    // Off: nothing reacts and the label says so.
    reverb.enabled = false;
    // A copy of the values from before, to compare with after both kinds of drag and a
    // double-click have been tried on the switched-off card.
    const ReverbParams frozen = reverb;
    Drag(s, ImVec2(s.x + 60.0f, s.y));
    Release();
    Drag(c, ImVec2(c.x, c.y + 100.0f));
    Release();
    DoubleClick(places.knobCentre[2]);
    Release();
    EXPECT_EQ(reverb.macro, frozen.macro);
    EXPECT_EQ(reverb.size, frozen.size);
    EXPECT_EQ(reverb.damping, frozen.damping);
    EXPECT_TRUE(DrewText("Off"));
}

// The pinned panel in a host window, as the video area draws it while the picture is out.
class PinnedMixerTest : public MixerPanelTest {
protected:
    // Draws the panel alone, with no main window around it. Click() and Drag() would bring the
    // main window back through Frame(), so tests of the pinned panel move the mouse themselves and
    // call this after each step.
    static void PinnedFrame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        UILayout layout;
        layout.videoHeight = 400.0f;
        DrawMixerPanel(TestProject(), ImGui::GetWindowDrawList(), layout, 900.0f, true);
        ImGui::End();
        ImGui::Render();
    }
    static ImGuiWindow* Pinned() {
        // The pinned panel has a window name of its own, so Panel() would not find it.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find("##mixer_pinned") != std::string::npos) return w;
        return nullptr;
    }
};

TEST_F(PinnedMixerTest, PictureControlsInTheHeader) {
    GetUIState().pictureOut = true;
    PinnedFrame();
    ImGuiWindow* w = Pinned();
    ASSERT_NE(w, nullptr);
    const ImVec2 o = w->Pos;
    // The quality toggles and is saved.
    EXPECT_TRUE(DrewText("NATIVE"));
    // Positions count from the right end of the 900 wide header: the display button takes the last
    // 36 units, and the quality text ends 12 further left, at 852. Its centre depends on the width
    // of the word shown.
    const ImVec2 back(o.x + 900.0f - 36.0f + 10.0f, o.y + 16.0f);
    const float qualityWidth = ImGui::CalcTextSize("NATIVE").x;
    const ImVec2 quality(o.x + 900.0f - 36.0f - 12.0f - qualityWidth * 0.5f, o.y + 14.0f);
    // Up, down, up over three frames makes one complete click.
    for (bool down : {false, true, false}) {
        headless::MouseAt(quality, down);
        PinnedFrame();
    }
    EXPECT_EQ(GetPreferences().pictureQuality, 1);
    PinnedFrame();
    EXPECT_TRUE(DrewText("DRAFT"));
    // The display button asks for the picture back.
    GetUIState().pendingCommand = {};
    for (bool down : {false, true, false}) {
        headless::MouseAt(back, down);
        PinnedFrame();
    }
    EXPECT_EQ(GetUIState().pendingCommand.command, Command::PictureExternal);
    // The command waits in the shared state until something takes it, so it is cleared before the
    // next step and before later tests.
    GetUIState().pendingCommand = {};
    headless::MouseAway();
    // The mixer command outlines the pinned panel for 0.3 s instead of switching tabs.
    GetUIState().currentTab = TabEvents;
    DispatchCommand(TestProject(), Command::MixerTab);
    EXPECT_EQ(GetUIState().currentTab, TabEvents);
    const uint32_t accent = GetThemePalette().accent;
    auto outlined = [&] {
        PinnedFrame();
        return drawrec::Find(drawrec::ShapesFrom(*Pinned()->DrawList, 0), accent) != nullptr;
    };
    EXPECT_TRUE(outlined());
    // One frame has passed since the command, so 0.3 - 0.0167 = 0.283 s of the outline are left.
    EXPECT_NEAR(GetUIState().mixerFlashUntil - ImGui::GetTime(), 0.3 - 1.0 / 60.0, 0.02);
    // Twenty frames are 0.33 s, just longer than the outline lasts.
    for (int i = 0; i < 20; ++i) PinnedFrame();
    EXPECT_FALSE(outlined());
    GetUIState().pictureOut = false;
}

}  // namespace
