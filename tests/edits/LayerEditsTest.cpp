/*
 * Covers the edits made on a single sound layer: mute, like, ban, fold choice and the start of a
 * sound job. The layer is given by its index, and the edit reaches out from there: to its voice,
 * to the pinned files of its event, or to the banned files of the model, which affect layers of
 * other events too. The tests therefore look at both the model and the mixer after each kind of
 * mute.
 */
#include "edits/LayerEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/BusyWork.h"
#include "core/ShapeType.h"
#include "edits/LayerSoundJobs.h"
#include "library/LibraryCollection.h"
#include "tests/edits/EditFixture.h"

namespace {
class LayerEdits : public EditFixture {
protected:
    // Two events, each with a layer playing its own file and a voice.
    void SetUp() override {
        EditFixture::SetUp();
        AddEvents({1.0f, 3.0f});
        for (int i : {0, 1}) {
            // AddEvents gives each event one layer, so layer i belongs to event i and gets a path
            // and id of its own.
            ResultBlock& b = model().blocks[static_cast<size_t>(i)];
            b.filepath = "/lib/sound" + std::to_string(i) + ".wav";
            b.fileId = "id" + std::to_string(i);
        }
    }
    // Looks the event up anew on each call, so it also gives the current one after an undo.
    SyncEvent& E(int i) { return model().events[static_cast<size_t>(i)]; }
    ResultBlock& L(int i) { return model().blocks[static_cast<size_t>(i)]; }
    const CachedAudio& Voice(int i) { return mixer().voices[static_cast<size_t>(i)]; }
};

TEST_F(LayerEdits, AMuteSilencesTheLayerAndItsVoiceOnlyAndUndoHearsItAgain) {
    EXPECT_TRUE(SetLayerMute(ctx(), 1, true).changed);
    EXPECT_TRUE(L(1).muted);
    EXPECT_TRUE(Voice(1).muted);
    EXPECT_FALSE(L(0).muted);
    EXPECT_FALSE(Voice(0).muted);
    EXPECT_FALSE(SetLayerMute(ctx(), 2, true).changed);
    EXPECT_FALSE(SetLayerMute(ctx(), -1, true).changed);
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_FALSE(model().blocks[1].muted);
}

TEST_F(LayerEdits, ALikePinsTheFileAndASecondUnpinsIt) {
    EXPECT_TRUE(ToggleLayerLike(ctx(), 0).changed);
    // Paths and ids are kept in two lists that must gain and lose their entries together; the
    // pinned flag goes off once no file is left.
    EXPECT_EQ(E(0).pinnedFiles, (std::vector<std::string>{"/lib/sound0.wav"}));
    EXPECT_EQ(E(0).pinnedFileIds, (std::vector<std::string>{"id0"}));
    EXPECT_TRUE(E(0).pinned);
    EXPECT_TRUE(E(1).pinnedFiles.empty());
    EXPECT_TRUE(ToggleLayerLike(ctx(), 0).changed);
    EXPECT_TRUE(E(0).pinnedFiles.empty());
    EXPECT_FALSE(E(0).pinned);
    EXPECT_EQ(UndoDepth(), 2u);
    UndoLastStep(ctx());
    EXPECT_TRUE(E(0).pinned) << "one undo: liked again";
    EXPECT_FALSE(ToggleLayerLike(ctx(), 5).changed);
}

TEST_F(LayerEdits, ABanMutesTheFilesLayersALikeOrSecondBanHearsThemAgain) {
    // The like is written straight into the model and takes no step, so the undo below takes back
    // the ban alone.
    E(0).pinnedFiles = {"/lib/sound0.wav"};
    E(0).pinnedFileIds = {"id0"};
    E(0).pinned = true;
    L(1).filepath = L(0).filepath;  // the other event plays the same file
    // The ban is asked for on layer 0 but goes by the file, so layer 1 in the other event is muted
    // as well.
    EXPECT_TRUE(ToggleLayerBan(ctx(), 0).changed);
    EXPECT_TRUE(IsFileBanned(model(), "/lib/sound0.wav"));
    EXPECT_EQ(model().bannedFileIds, (std::vector<std::string>{"id0"}));
    EXPECT_FALSE(E(0).pinned) << "a banned file is no longer liked";
    for (int i : {0, 1}) {
        EXPECT_TRUE(L(i).muted) << i;
        EXPECT_TRUE(Voice(i).muted) << i << ": every layer the ban muted falls silent";
    }
    UndoLastStep(ctx());
    EXPECT_FALSE(IsFileBanned(model(), "/lib/sound0.wav"));
    EXPECT_TRUE(model().events[0].pinned);

    struct Case {
        const char* what;
        // Default arguments do not apply in a call through a function pointer, so the undo step is
        // passed explicitly below.
        EditResult (*edit)(ProjectContext&, int, UndoStep);
    } cases[] = {{"a second ban", ToggleLayerBan}, {"a like", ToggleLayerLike}};
    for (const Case& c : cases) {
        // Each row has to start from a banned file; the row before ends with the ban lifted.
        ToggleLayerBan(ctx(), 0);
        EXPECT_TRUE(c.edit(ctx(), 0, UndoStep::Take).changed) << c.what;
        EXPECT_FALSE(IsFileBanned(model(), "/lib/sound0.wav")) << c.what;
        EXPECT_FALSE(L(0).muted) << c.what;
        EXPECT_FALSE(Voice(0).muted) << c.what;
    }
    EXPECT_TRUE(E(0).pinned) << "the like pinned the file it unbanned";
}

TEST_F(LayerEdits, ALikedScatterWithoutASoundCountTakesOnePerScatterLayer) {
    E(0).shape = ShapeScatter;
    E(0).scatterSounds = 0;
    L(0).procMode = ProcScatter;
    // A copy, since push_back may move the blocks and leave a reference to layer 0 invalid.
    ResultBlock another = L(0);
    another.filepath = "/lib/other.wav";
    model().blocks.push_back(another);
    ToggleLayerLike(ctx(), 0);
    // The count of 0 is replaced by the number of the event's layers with ProcScatter: the first
    // one and its copy.
    EXPECT_EQ(E(0).scatterSounds, 2);
    E(1).shape = ShapeScatter;
    // The layer of this event was not given ProcScatter, so counting alone would not give a usable
    // number.
    E(1).scatterSounds = 0;
    ToggleLayerLike(ctx(), 1);
    EXPECT_EQ(E(1).scatterSounds, 1) << "at least one";
}

TEST_F(LayerEdits, AFoldChoiceIsResetForTheDeliveryToDecide) {
    L(1).foldPin = 2;
    L(1).foldTarget = 0;
    EXPECT_TRUE(ResetLayerFoldPin(ctx(), 1).changed);
    // Both fields are reset together, the target to -1, because 0 is a target that can be chosen.
    EXPECT_EQ(L(1).foldPin, 0);
    EXPECT_EQ(L(1).foldTarget, -1);
    EXPECT_FALSE(ResetLayerFoldPin(ctx(), 2).changed);
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().blocks[1].foldPin, 2);
}

TEST_F(LayerEdits, ASoundJobForALayerThatIsGoneStartsNothingAndTakesNoStep) {
    LibraryCollection libraries;
    LayerRequests r;
    r.previous = 7;
    EXPECT_FALSE(StartLayerSoundJob(ctx(), libraries, r, 0.0f).changed);
    // Starts again from the defaults, so the 7 in previous does not decide the second call as
    // well.
    r = LayerRequests{};
    r.fresh = -1;
    EXPECT_FALSE(StartLayerSoundJob(ctx(), libraries, r, 0.0f).changed);
    EXPECT_EQ(UndoDepth(), 0u);
    EXPECT_FALSE(GetBusyWork().busy.load());
}
}  // namespace
