// The single-event inspector's Clip lines, Bed layers card, recipes popup and
// tool column in headless frames through DrawUI.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DrawnText.h"
#include "TimelineFixture.h"
#include "build/RecipeFiles.h"
#include "build/RecipeSave.h"
#include "library/ClipEventSource.h"
#include "library/ClipMetadata.h"
#include "tests/library/WavFixture.h"
#include "ui/FontSet.h"
#include "ui/events/EventInspector.h"
#include "ui/events/RecipesPopup.h"
#include "tests/common/TestProject.h"

namespace {

// Draws the whole window in headless frames with one event selected, then finds the inspector's
// controls by computing their positions and works them with a simulated mouse. Results are read
// from the drawn text, the project model, the mixer voices and the undo count. A test selects its
// event first and draws a frame before it asks for geometry, since the positions come from live
// windows. The sound files are written into a temporary folder that belongs to the test.
class InspectorColumnTest : public TimelineFixture {
protected:
    void SetUp() override {
        TimelineFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be asked
        // for again before the project is touched.
        if (IsSkipped()) return;
        ClearClipFileMetadataCache();
        TestProject().mixer.voices.clear();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            ResetEventRenderQueue(TestProject().mixer);
            TestProject().mixer.voices.clear();
        }
        // The metadata cache outlives a test, so it is emptied even after a skip; otherwise facts
        // about one test's files could be found by the next.
        ClearClipFileMetadataCache();
        TimelineFixture::TearDown();
    }
    // Appends the event and makes it both the whole selection and the current event. The index is
    // also the event's place in the model, which is 0 for the first event a test adds.
    static int Select(const SyncEvent& e) {
        TestProject().model.events.push_back(e);
        const int idx = static_cast<int>(TestProject().model.events.size()) - 1;
        GetUIState().selectedEvents = {idx};
        GetUIState().currentEvent = idx;
        return idx;
    }
    // Matches a part of the name, because the toolkit builds a child window's name from its
    // parent's name and an id. Only windows active in the latest frame count, so draw one first.
    static ImGuiWindow* WindowNamed(const char* name) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find(name) != std::string::npos) return w;
        return nullptr;
    }
    // Repeats the layout computation from the scroll window's present position and size. The
    // result is out of date once the display changes size. A missing window fails the test and
    // gives an empty geometry.
    static InspectorGeometry Geometry() {
        ImGuiWindow* w = WindowNamed("##inspscroll");
        EXPECT_NE(w, nullptr);
        if (!w) return InspectorGeometry{};
        const ImGuiIO& io = ImGui::GetIO();
        const ImFont* font = io.FontDefault ? io.FontDefault : io.Fonts->Fonts[0];
        const float fh = font->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
        return ComputeInspectorGeometry(w->Pos, w->Size.x, w->Size.y, ImGui::GetStyle().WindowPadding.x, fh);
    }
    // The frame height inside the inspector, in its small font.
    static float SmallFrame() {
        const ImFont* small = GetFontSet().fontSmall;
        const float size = small ? small->FontSize : ImGui::GetFontSize();
        return size + 2.0f * ImGui::GetStyle().FramePadding.y;
    }
    // The text is read while the pointer still rests on the spot; the last frame then draws
    // without the pointer, so a tooltip left over cannot satisfy a later check.
    static bool TooltipShows(ImVec2 at, const char* text) {
        headless::MouseAt(at, false);
        Frame();
        Frame();
        const bool shown = DrewText(text);
        headless::MouseAway();
        Frame();
        return shown;
    }
    std::string Wav(const std::string& name, float seconds, int rate = 8000, int channels = 1,
                    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
        wavfixture::WavSpec spec;
        spec.sampleRate = rate;
        spec.channels = channels;
        spec.format = format;
        spec.frames = static_cast<int>(std::lround(static_cast<double>(seconds) * rate));
        const std::string path = dir_.File(name);
        EXPECT_TRUE(wavfixture::WriteWav(path, spec));
        return path;
    }
    wavfixture::TempDir dir_;
};

TEST_F(InspectorColumnTest, AClipShowsItsFactsLineAndTheDescriptionBox) {
    wavfixture::WavSpec spec;
    spec.channels = 2;
    spec.sampleRate = 48000;
    // 75.46 s is 1 min 15.46 s. The facts line shows 1:15.4, so the tenths are cut off, not
    // rounded to 15.5.
    spec.frames = static_cast<int>(75.46 * 48000);
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    spec.bextDescription = "Harbour gulls";
    const std::string path = dir_.File("gulls.wav");
    ASSERT_TRUE(wavfixture::WriteWav(path, spec));
    SyncEvent e = Event(5.0f, 4.0f, 0.0f, ShapeClip);
    e.pinnedFile = path;
    Select(e);
    Frame();
    Frame();
    EXPECT_TRUE(DrewText("1:15.4  48k  stereo  24-bit"));
    EXPECT_TRUE(DrewText("gulls.wav"));
    EXPECT_TRUE(DrewText("Harbour gulls"));
    EXPECT_NE(WindowNamed("##clipmeta"), nullptr);
    TestProject().model.events[0].pinnedFile.clear();
    Frame();
    EXPECT_TRUE(DrewText("No file assigned"));
}

TEST_F(InspectorColumnTest, PitchDraggedToPlusTwelveDoublesTheRateInOneUndoStep) {
    const std::string path = Wav("a.wav", 6.0f);
    SyncEvent e = Event(5.0f, 6.0f, 0.0f, ShapeClip);
    e.pinnedFile = path;
    const int idx = Select(e);
    RemakeClipLayer(TestProject().model, idx);
    // The voice stands for sound already playing; its eventIndex ties it to the event, which lets
    // the drag reach it as a pending rate.
    CachedAudio voice;
    voice.eventIndex = idx;
    voice.pitchRate = 1.0f;
    TestProject().mixer.voices.push_back(voice);
    Frame();
    const InspectorGeometry g = Geometry();
    const float fh = SmallFrame(), sp = g.spacing;
    // Finds the middle of the pitch field on the panel's bottom line. The content width first
    // loses one button and a gap, then two more of each, but keeps at least two button widths. The
    // rest is split into three equal fields with two gaps, and f + sp + f / 2 is the centre of the
    // second.
    const float wc = g.contentWidth - g.frame - sp;
    const float U = std::max(wc - 2.0f * (g.frame + sp), 2.0f * g.frame);
    const float f = (U - 2.0f * sp) / 3.0f;
    const ImVec2 from(g.origin.x + g.pad + f + sp + f * 0.5f, g.origin.y + g.height - g.pad - g.frame + fh * 0.5f);
    headless::MouseAt(from, false);
    Frame();
    headless::MouseAt(from, true);
    Frame();
    bool heardDuring = false;
    // Twelve moves of 20 pixels end 240 pixels to the right, at +12 semitones, where the rate is
    // 2^(12/12) = 2. The pending rate is looked at after every frame, as it must change before the
    // button is released.
    for (int i = 1; i <= 12; ++i) {
        headless::MouseAt(ImVec2(from.x + 20.0f * i, from.y), true);
        Frame();
        heardDuring = heardDuring || TestProject().mixer.voices[0].pendingRate > 1.5f;
    }
    headless::MouseAt(ImVec2(from.x + 240.0f, from.y), false);
    Frame();
    headless::MouseAway();
    Frame();
    EXPECT_NEAR(TestProject().model.events[idx].clipPitchRate, 2.0f, 0.01f);
    EXPECT_TRUE(heardDuring) << "the voices play an octave up during the drag";
    // The drag changes the value over many frames, yet undo takes it back as one edit.
    EXPECT_EQ(UndoSteps(), 1u);
}

TEST_F(InspectorColumnTest, ABedRowDraggedBelowTheLastMovesThereAndOnItsOwnGapNothingHappens) {
    SyncEvent e = Event(5.0f, 10.0f, 0.0f, ShapeBed);
    e.pinnedFiles = {Wav("a.wav", 1.0f), Wav("b.wav", 1.0f), Wav("c.wav", 1.0f)};
    const std::vector<std::string> files = e.pinnedFiles;
    Select(e);
    Frame();
    Frame();
    ImGuiWindow* list = WindowNamed("##bedfiles");
    ASSERT_NE(list, nullptr);
    // One row's step: the small frame height plus a gap of 3 pixels.
    const float rh = SmallFrame() + 3.0f;
    const ImVec2 row0(list->Pos.x + 30.0f, list->Pos.y + SmallFrame() * 0.5f);
    // A fifth of a row is too short to leave the gap around row 0, so neither the order nor the
    // undo history may change.
    Drag(row0, ImVec2(row0.x, row0.y + rh * 0.2f), 4);
    EXPECT_EQ(TestProject().model.events[0].pinnedFiles, files) << "its own gap";
    EXPECT_EQ(UndoSteps(), 0u);
    // Ends 2 pixels above the end of the third row's step, in its lower half, so row 0 drops after
    // the last: a, b, c becomes b, c, a.
    Drag(row0, ImVec2(row0.x, list->Pos.y + 3.0f * rh - 2.0f), 6);
    EXPECT_EQ(TestProject().model.events[0].pinnedFiles, (std::vector<std::string>{files[1], files[2], files[0]}));
    EXPECT_EQ(UndoSteps(), 1u);

    TestProject().model.events[0].pinnedFiles.clear();
    Frame();
    Frame();
    EXPECT_TRUE(DrewText("Drop audio files here, or use ")) << "the hint of an empty list";
}

TEST_F(InspectorColumnTest, DeletingTheLastRecipeLeavesEditMode) {
    SyncEvent e = Event(5.0f, 2.0f, 0.0f, ShapeSpot);
    Select(e);
    EventPreset recipe = MakeEventPreset(e);
    std::snprintf(recipe.name, sizeof recipe.name, "%s", "Lone recipe");
    ASSERT_TRUE(SaveRecipe(recipe));
    ReloadRecipeList();
    // There must be exactly one recipe, or the deletion further down would not empty the list.
    ASSERT_EQ(GetRecipeList().size(), 1u);
    Frame();
    const InspectorGeometry g = Geometry();
    Click(ImVec2(g.rightX + g.frame * 0.5f, g.origin.y + g.pad + g.frame * 0.5f));
    EXPECT_TRUE(DrewText("Lone recipe")) << "the popup lists it";
    ImGuiWindow* popup = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
    ASSERT_NE(popup, nullptr);
    const ImVec2 pad = popup->WindowPadding;  // the edit button ends the last row
    const ImVec2 edit(popup->Pos.x + popup->Size.x - pad.x - 6.0f, popup->Pos.y + popup->Size.y - pad.y - 6.0f);
    // Hover, press and release each get a frame, so that the button is already hovered when the
    // press arrives.
    headless::MouseAt(edit, false);
    Frame();
    headless::MouseAt(edit, true);
    Frame();
    headless::MouseAt(edit, false);
    Frame();
    EXPECT_TRUE(RecipeEditMode());
    ImGuiWindow* rows = WindowNamed("##reciplist");
    ASSERT_NE(rows, nullptr);
    // The middle of the first row's text. In edit mode a click on a row deletes the recipe instead
    // of applying it.
    const ImVec2 row(rows->Pos.x + 30.0f, rows->Pos.y + ImGui::GetFontSize() * 0.5f);
    headless::MouseAt(row, false);
    Frame();
    headless::MouseAt(row, true);
    Frame();
    headless::MouseAt(row, false);
    Frame();
    EXPECT_TRUE(GetRecipeList().empty());
    EXPECT_FALSE(RecipeEditMode());
    Frame();
    EXPECT_TRUE(DrewText("No recipes saved yet"));
    headless::MouseAway();
    Frame();
}

TEST_F(InspectorColumnTest, AShortPanelShowsMoreToolsInPlaceOfTraceAndSceneLink) {
    Select(Event(5.0f, 2.0f, 0.0f, ShapeFill));
    Frame();
    InspectorGeometry g = Geometry();
    float s = g.frame + g.spacing;
    // The lowest button of the tool column starts one step, a button and its gap, above the
    // column's bottom.
    ImVec2 low(g.rightX + g.frame * 0.5f, std::round(g.bottomY - s) + g.frame * 0.5f);
    EXPECT_TRUE(TooltipShows(low, "Link to scene")) << "room for both buttons";
    Display(1280, 330);
    Frame();
    Frame();
    g = Geometry();
    s = g.frame + g.spacing;
    // Proves that the display is low enough for the case: two buttons placed from the bottom would
    // start above the end of the upper group, which is the top button and three more from line two
    // down, plus a gap.
    ASSERT_LT(g.bottomY - 2.0f * s, std::round(g.origin.y + g.pad + g.frame + g.spacing + 2.0f * s) + g.frame + s)
        << "the panel is short";
    low = ImVec2(g.rightX + g.frame * 0.5f, std::round(g.bottomY - s) + g.frame * 0.5f);
    EXPECT_TRUE(TooltipShows(low, "More tools"));
}

TEST_F(InspectorColumnTest, TheDrawModeButtonFitsTheViewAndRestoresIt) {
    Select(Event(10.0f, 20.0f, 0.0f, ShapeFill));
    Frame();
    const InspectorGeometry g = Geometry();
    const float lineTwo = g.pad + g.frame + g.spacing;
    // The third place below line two: two steps of a button and a gap further down.
    const ImVec2 button(g.rightX + g.frame * 0.5f,
                        std::round(g.origin.y + lineTwo + 2.0f * (g.frame + g.spacing)) + g.frame * 0.5f);
    Click(button);
    UIState& ui = GetUIState();
    EXPECT_TRUE(ui.drawMode);
    // The event covers 10 to 30 s and the view becomes 9 to 31 s, a margin of 1 s on each side.
    // The second click brings back the former view of 0 to 20 s.
    EXPECT_NEAR(ui.viewStart, 9.0f, 1e-3f);
    EXPECT_NEAR(ui.viewEnd - ui.viewStart, 22.0f, 1e-3f);
    Click(button);
    EXPECT_FALSE(ui.drawMode);
    EXPECT_NEAR(ui.viewStart, 0.0f, 1e-3f);
    EXPECT_NEAR(ui.viewEnd, 20.0f, 1e-3f);
}

}  // namespace
