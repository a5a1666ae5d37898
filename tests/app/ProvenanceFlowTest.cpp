// Provenance through the whole window in headless frames: an export run's
// prints and sidecar, "Unbounce to Source" on a delivered clip and its undo,
// and a delivered file placed as a find hit taking its source events.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExportButtonFixture.h"
#include "TimelineFixture.h"
#include "app/UndoCommands.h"
#include "core/Json.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "ledger/ClipRestore.h"
#include "ledger/LedgerStore.h"
#include "ledger/Manifest.h"
#include "ledger/PrintFinder.h"
#include "library/FileIdentityCache.h"
#include "tests/library/WavFixture.h"
#include "ui/library/FindActions.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

class ExportProvenanceTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-provenance");
        Preferences& prefs = GetPreferences();
        prefs.exportFormatAAF = false;
        prefs.exportFormatWAV = true;
        prefs.exportWavMixdown = true;
        prefs.exportWavStems = prefs.exportWavTracks = prefs.exportWavClips = prefs.exportReverbStem = false;
        prefs.writeProvenanceFile = true;
    }
    void TearDown() override {
        TearDownOneLayerExport();
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }
};

TEST_F(ExportProvenanceTest, AnExportWithTheSourceRecordTickedRecordsItsPrintsAndWritesTheSidecar) {
    PressExport();
    ASSERT_TRUE(FramesUntilEnded());
    const std::string mixdown = (dir / "Reel.wav").string();
    ASSERT_TRUE(fs::is_regular_file(mixdown));
    std::vector<LedgerIndexRow> rows;
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].operation, "export_mixdown");
    EXPECT_EQ(rows[0].outputPath, mixdown);
    EXPECT_FALSE(rows[0].pcmHash.empty());

    const JsonDocument sidecar = JsonParse(libtest::ReadFile((dir / "Reel.qxprints.json").string()));
    ASSERT_EQ(sidecar.Get("records").Size(), 1);
    EXPECT_EQ(sidecar.Get("records").At(0).Get("printId").Text(), rows[0].printId);
    EXPECT_EQ(sidecar.Get("records").At(0).Get("outputPath").Text(), "Reel.wav");

    PrintManifest manifest;
    EXPECT_TRUE(RecoverPrintForFile(mixdown, manifest, "")) << "the delivered file leads back to its print";
    EXPECT_EQ(manifest.printId, rows[0].printId);
}

// The mixdown of a print: three events, two layers of sounds in the library.
class DeliveredClipTest : public TimelineFixture {
protected:
    void SetUp() override {
        TimelineFixture::SetUp();
        if (IsSkipped()) return;
        ClearClipManifestCache();
        folder = root_ + "/Delivery";
        fs::create_directories(folder);
        std::vector<SyncEvent> events(3);
        for (int i = 0; i < 3; ++i) events[size_t(i)].time = 20.0f + float(i);
        std::vector<ResultBlock> layers(2);
        for (int i = 0; i < 2; ++i) {
            ResultBlock& layer = layers[size_t(i)];
            layer.filepath = folder + "/source" + std::to_string(i) + ".wav";
            layer.fileId = "flow-" + std::to_string(i) + "@" + root_;
            layer.eventIdx = i;
            layer.startTime = 20.0f + float(i);
            layer.duration = 0.5f;
            ASSERT_TRUE(wavfixture::WriteWav(layer.filepath, {}));
            RegisterFile(FileRef{layer.fileId, layer.filepath, 0, fs::file_size(layer.filepath)});
        }
        wavfixture::WavSpec spec;
        spec.frames = 48000;
        spec.ixml = EmbedManifestInIxml("", events, layers, 20.0f, "", {});
        delivered = folder + "/Reel 3.wav";
        ASSERT_TRUE(wavfixture::WriteWav(delivered, spec));
    }
    void TearDown() override {
        SetRecoverProvenanceHook(nullptr);
        ClearClipManifestCache();
        // A menu left open (a click on a disabled item keeps it) would take the next test's right-click.
        if (ImGui::GetCurrentContext() && ImGui::GetCurrentContext()->OpenPopupStack.Size > 0)
            ImGui::ClosePopupToLevel(0, false);
        TimelineFixture::TearDown();
    }
    // A right-click on the events lane at that time: the event menu opens.
    static void RightClickEventAt(float seconds) {
        const ImVec2 at(X(seconds), LaneY());
        for (bool down : {false, true, false}) {
            headless::MouseAt(at, false);
            ImGui::GetIO().MouseDown[1] = down;
            Frame();
        }
    }
    // Sweeps the pointer down the open menu until the item is hovered, then clicks it.
    static bool ChooseMenuItem(const std::string& label) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.OpenPopupStack.Size != 1) return false;
        ImGuiWindow* menu = g.OpenPopupStack[0].Window;
        const ImGuiID id = menu->GetID(label.c_str());
        for (float y = menu->Pos.y + 2.0f; y < menu->Pos.y + menu->Size.y; y += 3.0f) {
            const ImVec2 at(menu->Pos.x + 30.0f, y);
            headless::MouseAt(at, false);
            Frame();
            if (g.HoveredId != id) continue;
            headless::Click(at, [] { Frame(); });
            return true;
        }
        return false;
    }
    // Frames until no busy work runs or waits to start.
    static bool FramesUntilSettled() {
        for (int i = 0; i < 50; ++i) {
            if (!FramesUntil([] { return !GetBusyWork().busy.load(); })) return false;
            if (!GetEventRenderQueue().audioUpdateRequested.load()) return true;
            Frame();
        }
        return false;
    }
    std::string folder, delivered;
};

TEST_F(DeliveredClipTest, UnbounceToSourceInTheEventMenuRestoresTheEventsAndUndoBringsTheClipBack) {
    SyncEvent clip = Event(4.0f, 2.0f, 0.0f, ShapeClip);
    clip.pinnedFile = delivered;
    clip.pinned = true;
    SetEvents({clip});
    RightClickEventAt(5.0f);
    ASSERT_EQ(GetUIState().selectedEvents, std::set<int32_t>{0});
    ASSERT_TRUE(ChooseMenuItem("\xEE\x91\xB7  Unbounce to Source"));

    // The print is read as busy work; the events come back once it is read.
    ProjectModel& model = TestProject().model;
    ASSERT_TRUE(FramesUntil([&model] { return model.events.size() == 3u; }));
    EXPECT_FLOAT_EQ(model.events[1].time, 5.0f);
    EXPECT_TRUE(model.events[2].locked);
    EXPECT_EQ(GetStatusToast().text, "Restored 3 events / 2 layers, locked");
    EXPECT_EQ(GetUIState().selectedEvents, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(UndoSteps(), 1u);

    // The restored events' audio renders as busy work first; Undo waits for it.
    ASSERT_TRUE(FramesUntilSettled());
    PostCommand(Command::Undo);
    Frame();
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].shape, ShapeClip);
    EXPECT_EQ(model.events[0].pinnedFile, delivered);
}

TEST_F(DeliveredClipTest, TheMenuItemWaitsForAFileThatHasAManifestOrAPrint) {
    const std::string plain = folder + "/plain.wav";
    ASSERT_TRUE(wavfixture::WriteWav(plain, {}));
    SyncEvent clip = Event(4.0f, 2.0f, 0.0f, ShapeClip);
    clip.pinnedFile = plain;
    SetEvents({clip});
    RightClickEventAt(5.0f);
    EXPECT_FALSE(ClipHasManifest(clip));
    ChooseMenuItem("\xEE\x91\xB7  Unbounce to Source");  // disabled: the click does nothing
    ASSERT_EQ(TestProject().model.events.size(), 1u);
    EXPECT_EQ(TestProject().model.events[0].pinnedFile, plain);
    EXPECT_EQ(UndoSteps(), 0u);
}

// The threads the provenance lookup ran on; it decodes whole files, so a
// frame must never wait for it.
std::mutex gLookupThreadsMutex;
std::vector<std::thread::id> gLookupThreads;

TEST_F(DeliveredClipTest, ADeliveredFilePlacedAsAFindHitKnowsWhatMadeIt) {
    {
        std::lock_guard<std::mutex> lock(gLookupThreadsMutex);
        gLookupThreads.clear();
    }
    SetRecoverProvenanceHook([](SyncEvent& event, const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(gLookupThreadsMutex);
            gLookupThreads.push_back(std::this_thread::get_id());
        }
        RecoverClipProvenance(event, path);
    });
    FindHit hit;
    hit.path = delivered;
    hit.name = "Reel 3";
    PushUndoStep(TestProject());
    PlaceFindHitAt(TestProject(), hit, 8.0f, hit.path);
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    Frame();
    ProjectModel& model = TestProject().model;
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].shape, ShapeClip);
    ASSERT_EQ(model.events[0].bounceSource.size(), 3u);
    EXPECT_FLOAT_EQ(model.events[0].bounceSource[2].time, 2.0f);
    std::lock_guard<std::mutex> lock(gLookupThreadsMutex);
    ASSERT_EQ(gLookupThreads.size(), 1u);
    EXPECT_NE(gLookupThreads[0], std::this_thread::get_id()) << "looked up on the interface thread";
}

}  // namespace
