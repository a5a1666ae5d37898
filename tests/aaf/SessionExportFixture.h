#pragma once
// Layers, voices and inputs of a session export, built in memory.
#include <memory>
#include <string>
#include <vector>

#include "aaf/SessionExport.h"
#include "aaf/SessionExportInputs.h"
#include "aaf/SessionTrackPlan.h"
#include "delivery/BroadcastWav.h"
#include "engine/AudioMixerState.h"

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
    AddEssenceClip({s.table, s.groups}, v, layer, voice, s.clock, path, name, frames, 0, {layer.track, 0});
    return false;
}

} // namespace aaftest
