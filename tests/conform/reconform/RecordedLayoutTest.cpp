// A reconform of a return of a session the export run delivered: the print
// recorded where the delivered AAF laid its clips out, so the plan needs no
// second read of it, and plans as a read of it would. A print recorded before
// it carried the layout reads the delivered AAF, as ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "aaf/AafSessionImport.h"
#include "aaf/AafWriter.h"
#include "aaf/SessionExport.h"
#include "aaf/SessionHandOff.h"
#include "aaf/sdk/AafStorage.h"
#include "bench/SessionExportSetup.h"
#include "conform/reconform/ReconformPlanBuild.h"
#include "core/FileUtil.h"
#include "ledger/LedgerStore.h"
#include "platform/FileCopy.h"
#include "tests/project/UserFolderEnv.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLayers = 96;
constexpr int kSourceFiles = 12;
constexpr float kHandleSeconds = 0.05f;
constexpr float kStartTC = 3600.0f;  // 10:00:00:00, where a reel starts

// What the editor does to each clip of the delivered table, by its place in
// it: nothing, a move, a head or a tail trim, a slip, or a deletion.
struct Edit {
    int64_t start = 0;
    int64_t offset = 0;
    int64_t length = 0;
    bool deleted = false;
};
const Edit kEdits[] = {{}, {6000, 0, 0}, {}, {960, 960, -960}, {}, {0, 0, -960}, {}, {0, 480, 0}, {}, {0, 0, 0, true}};

std::map<std::string, int> gOpens;
void CountOpen(const char* path) { ++gOpens[path]; }

EssenceTable EditorsReturn(const EssenceTable& delivered) {
    EssenceTable returned;
    for (size_t i = 0; i < delivered.size(); ++i) {
        const Edit& edit = kEdits[i % std::size(kEdits)];
        if (edit.deleted) continue;
        EssenceRow row = delivered[i];
        row.start += edit.start;
        row.offset += edit.offset;
        row.length += edit.length;
        returned.push_back(std::move(row));
    }
    return returned;
}

class RecordedLayoutTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        setup = std::make_unique<bench::SessionExportSetup>("tl_recorded_layout");
    }
    void TearDown() override {
        Platform::detail::SetReadOpenHookForTests(nullptr);
        SetSessionExportStages({});
        setup.reset();
        SetAafStorageHooks({});
        TestProject().model.events.clear();
        TestProject().model.blocks.clear();
        UserFolderEnv::TearDown();
    }

    // Delivers the project and writes the editor's return of it; false when either failed.
    bool DeliverAndReturn() {
        setup->MakeProject(kLayers, kSourceFiles);
        returnedPath = (setup->Root() / "editor" / "Reel edited.aaf").string();
        fs::create_directories(fs::path(returnedPath).parent_path());
        bool written = false;
        SessionExportStages stages;
        stages.handOff = [&](SessionExportState& s) {
            if (!HandOffToSessionWriters(s)) return false;
            const SessionExportInputs& in = s.in;
            written = WriteAAFCompositionShared(returnedPath, EditorsReturn(s.table), s.groups, s.tracks.names, {},
                                                in.sampleRate, in.frameRate, in.startSeconds, in.dropFrame, 0);
            return true;
        };
        SetSessionExportStages(stages);
        const bool exported = setup->Export((setup->Root() / "deliveries").string(), "Reel", kHandleSeconds, kStartTC);
        SetSessionExportStages({});
        return exported && written;
    }

    // Plans the return, counting the reads of the original delivery.
    ReconformPlan Plan(const AafImportSession& returned) {
        const std::string media = (setup->Root() / "media" / "Original").string();
        return BuildReconformPlan(returned, [&](const std::string& path, AafImportSession& delivered) {
            ++deliveryReads;
            return ImportAafSession(path, media, delivered);
        });
    }

    std::unique_ptr<bench::SessionExportSetup> setup;
    std::string returnedPath;
    int deliveryReads = 0;
};

// The ledger's records of the AAF prints as an older program wrote them:
// without the layout, which every record writes last.
int ForgetRecordedLayouts() {
    int forgotten = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(LedgerFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        std::string text;
        if (!ReadWholeFile(it->path().string(), &text)) continue;
        const size_t at = text.find(",\n  \"deliveredLayout\"");
        if (at == std::string::npos) continue;
        text.resize(at);
        text += "\n}\n";
        EXPECT_TRUE(WriteFileAtomically(it->path().string(), text));
        ++forgotten;
    }
    return forgotten;
}

std::string Described(const ReconformItem& item) {
    std::string text = (item.isRestoreGroup ? "group " : "clip ") + item.clip.clipName + " @" +
                       std::to_string(item.startSec) + " +" + std::to_string(item.sourceOffsetSec) + " len " +
                       std::to_string(item.lengthSec) + " extra " + std::to_string(item.extraClips);
    for (const RestoreEntry& entry : item.restoreEntries) {
        text += "\n  event " + std::to_string(entry.eventIndex) + " moved " + std::to_string(entry.moveSec) + " on " +
                entry.trackName;
        for (const RestoredLayer& layer : entry.layers)
            text += " [" + std::to_string(layer.layerIndex) + (layer.trimKnown ? " trims " : " unknown ") +
                    std::to_string(layer.headTrimSec) + "/" + std::to_string(layer.tailTrimSec) + " slip " +
                    std::to_string(layer.slipSec) + "]";
    }
    return text;
}

TEST_F(RecordedLayoutTest, APlanFromTheRecordedLayoutIsThePlanFromTheDeliveredSession) {
    ASSERT_TRUE(DeliverAndReturn());
    AafImportSession returned;
    ASSERT_TRUE(ImportAafSession(returnedPath, (setup->Root() / "media").string(), returned));
    ASSERT_GT(returned.clips.size(), size_t(kLayers / 2));
    EXPECT_DOUBLE_EQ(returned.startSeconds, kStartTC);

    gOpens.clear();
    Platform::detail::SetReadOpenHookForTests(CountOpen);
    const ReconformPlan recorded = Plan(returned);
    Platform::detail::SetReadOpenHookForTests(nullptr);
    EXPECT_EQ(deliveryReads, 0) << "the print's layout stands for the delivered session";
    // Each returned file, the delivered one itself here, opened once for its tags and its audio.
    std::set<std::string> media;
    for (const AafImportClip& clip : returned.clips) media.insert(clip.mediaPath);
    for (const std::string& path : media) EXPECT_EQ(gOpens[path], 1) << path;
    // Every clip placed sample-exactly, each moved one with its move.
    EXPECT_EQ(recorded.exactMoves, int32_t(returned.clips.size()));
    EXPECT_GT(recorded.restoreEntryCount, 0);
    int moved = 0;
    for (const std::string& line : recorded.clipReport) moved += line.find("moved +0.12500 s") != std::string::npos;
    int editorsMoves = 0;
    for (int i = 0; i < kLayers; ++i) editorsMoves += kEdits[size_t(i) % std::size(kEdits)].start == 6000;
    EXPECT_EQ(moved, editorsMoves);

    ASSERT_GE(ForgetRecordedLayouts(), 1);
    const ReconformPlan reread = Plan(returned);
    EXPECT_EQ(deliveryReads, 1) << "an older print's delivery is read";
    ASSERT_EQ(recorded.items.size(), reread.items.size());
    for (size_t i = 0; i < recorded.items.size(); ++i)
        EXPECT_EQ(Described(recorded.items[i]), Described(reread.items[i]));
    EXPECT_EQ(recorded.clipReport, reread.clipReport);
    EXPECT_EQ(recorded.warnings, reread.warnings);
    EXPECT_EQ(recorded.layersNotReturned, reread.layersNotReturned);
    EXPECT_EQ(recorded.notRestored, reread.notRestored);
    EXPECT_EQ(recorded.exactMoves, reread.exactMoves);
    EXPECT_EQ(recorded.restoreEntryCount, reread.restoreEntryCount);
    EXPECT_EQ(recorded.unmovedEvents, reread.unmovedEvents);
}

}  // namespace
