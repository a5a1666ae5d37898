#include "delivery/ExportRunStandIns.h"

#include <mutex>

#include "core/StandInCalls.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"

namespace {

ExportWavFn& ExportWavBody() {
    static ExportWavFn fn;
    return fn;
}

} // namespace

int MaterialiseExportVoices(AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                            std::vector<std::string>& names) {
    NoteStandInReached();
    names.clear();
    // Only what the voices already know: pending renders and streamed voices
    // are taken as they are until the offline materialisation lands.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        for (const CachedAudio& voice : mixer.voices) {
            if (!voice.sourceFailed) continue;
            bool known = voice.blockIndex >= 0 && size_t(voice.blockIndex) < layers.size();
            paths.push_back(known ? layers[size_t(voice.blockIndex)].filepath : std::string());
        }
    }
    for (const std::string& path : paths) names.push_back(FileNameFromPath(path));
    return int(paths.size());
}

void SetExportWavStandIn(ExportWavFn fn) { ExportWavBody() = std::move(fn); }

int ExportWAV(const ExportRequest& request, const std::vector<ResultBlock>& layers, AudioMixerState& mixer,
              int sampleRate, const TrackLayout& layout, float projectLength, const WavTargetOptions& options,
              float workAreaIn, float workAreaOut) {
    if (ExportWavBody()) {
        return ExportWavBody()(request, layers, mixer, sampleRate, layout, projectLength, options, workAreaIn,
                               workAreaOut);
    }
    NoteStandInReached();
    return 0;
}

void RecordDeliveredPrints(const std::vector<ExportedFile>&, const std::string&, const ExportRequest&,
                           const std::string&) {
    NoteStandInReached();
}
