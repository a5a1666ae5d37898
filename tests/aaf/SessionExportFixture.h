#pragma once
// Layers, voices and inputs of a session export, built in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "aaf/BlockEssence.h"
#include "aaf/SessionExport.h"
#include "aaf/SessionExportInputs.h"
#include "aaf/SessionTrackPlan.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/NeverClipGain.h"
#include "engine/AudioMixerState.h"
#include "tests/library/TempDir.h"

namespace aaftest {

struct SessionExportSetup {
    std::vector<ResultBlock> blocks;
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    SessionExportInputs in;

    SessionExportSetup() {
        mixer->voicesReady.store(true);
        in.busNames = {"Doors"};
    }
    // A layer on delivery track `track` (bus 0, lane groupTrack) with a voice of frames.
    ResultBlock& AddLayer(const std::string& name, int32_t track, int32_t fmt, int32_t frames = 48000) {
        ResultBlock layer;
        layer.name = name;
        layer.filepath = "/sounds/" + name + ".wav";
        layer.track = track;
        layer.group = 0;
        layer.groupTrack = 0;
        layer.fmt = fmt;
        layer.startTime = 1.0f;
        layer.duration = float(frames) / 48000.0f;
        CachedAudio voice;
        voice.blockIndex = int32_t(blocks.size());
        voice.length = frames;
        voice.stereo = fmt == 1 ? 1 : 0;
        mixer->voices.push_back(std::move(voice));
        blocks.push_back(std::move(layer));
        return blocks.back();
    }
    SessionExportInputs& Inputs() {
        in.blocks = &blocks;
        in.mixer = mixer.get();
        return in;
    }
    void Plan(bool combine, SessionTracks& tracks, EssenceGroups& groups, const SourceLayoutReader& reader = {}) {
        SessionExportInputs& inputs = Inputs();
        BuildSessionTrackPlan(inputs, BuildSessionVoiceLookup(*mixer, nullptr, blocks.size()), combine, reader, tracks,
                              groups);
    }
};

// The process-wide state a session export touches, as a fresh run finds it.
inline void ResetSessionExportRun() {
    SetEssenceFileWriterForTests(nullptr);
    ResetExportRunReport();
    ResetPendingClipWriter();
    ExportClipNames().clear();
    GetThreadExportState() = ThreadExportState{};
    GetBackgroundExport().cancelRequested = false;
    GetBackgroundExport().clipsDone = 0;
    GetBackgroundExport().clipTotal = 0;
}

// One session export per case, each into its own folder under the test's
// temporary folder; the hand-off keeps the table instead of writing a session.
class EssenceExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        Fresh("dest");
    }
    void TearDown() override {
        SetSessionExportStages({});
        Reset();
    }
    static void Reset() { ResetSessionExportRun(); }
    virtual void Fresh(const std::string& folder) {
        table = EssenceTable{};
        groups = EssenceGroups{};
        setup = SessionExportSetup{};
        setup.in.outPath = (dir.path / folder).string();
        setup.in.sessionName = "Reel";
        ExportClipNames().clear();
        SessionExportStages stages;
        stages.handOff = [this](SessionExportState& s) {
            table = s.table;
            groups = s.groups;
            return true;
        };
        AddStages(stages);
        SetSessionExportStages(stages);
    }
    // Stages a test plays besides the hand-off.
    virtual void AddStages(SessionExportStages&) {}
    std::filesystem::path AudioFolder() const {
        return std::filesystem::u8path(setup.in.outPath) / "Reel" / "Audio Files";
    }
    std::set<std::string> AudioFiles() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(AudioFolder(), ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    std::set<std::string> TableFiles() const {
        std::set<std::string> names;
        for (const EssenceRow& row : table) names.insert(row.name);
        return names;
    }

    libtest::TempDir dir;
    SessionExportSetup setup;
    EssenceTable table;
    EssenceGroups groups;
};

// A source whose channels carry roles 0.. n - 1 and their names.
inline SourceChannelLayout SourceWithRoles(const std::vector<int32_t>& roles, const std::vector<std::string>& names) {
    SourceChannelLayout layout;
    layout.channelCount = int32_t(roles.size());
    layout.roles = roles;
    layout.names = names;
    return layout;
}

// Plays the clip essence stage: one mono file of frames samples of 0.25 per
// layer, seated on the layer's track.
inline bool WriteConstantEssence(SessionExportState& s, int32_t b, const CachedAudio& voice, int64_t frames) {
    const ResultBlock& layer = (*s.in.blocks)[size_t(b)];
    const BlockClipValues v = MakeBlockClipValues(layer, b, s.in.busNames, s.identity.printToken, s.clock, false);
    const std::string name = EssenceFileName(v.trackTag, b, false, v.baseName, ".wav");
    const std::string path = s.audioFolder + "/" + name;
    const std::vector<float> samples(size_t(frames), 0.25f);
    EXPECT_TRUE(WriteBWFClipMono(path, samples.data(), frames, s.in.sampleRate, 0.0, ""));
    AddEssenceClip(s.table, v, layer, voice, s.clock, path, name, frames, 0, {layer.track, 0});
    return false;
}

} // namespace aaftest
