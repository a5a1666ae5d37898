#include "ui/library/MaterialPreview.h"

#include <utility>

#include "engine/AudioMixerState.h"

MaterialPreviewState& GetMaterialPreview() {
    static MaterialPreviewState state;
    return state;
}

void WaveJobThreadMain(std::shared_ptr<WaveJob> job) {
    try {
        RunWaveJob(*job);
    } catch (...) {
        job->done.store(true);  // the panel waits on done, so it is set however the job ends
    }
}

void StartWaveJob(const std::string& path) {
    StopMaterialPreview();
    MaterialPreviewState& preview = GetMaterialPreview();
    preview.job = std::make_shared<WaveJob>();
    preview.job->path = path;
    preview.thread = std::thread(WaveJobThreadMain, preview.job);
}

void StopMaterialPreview() {
    MaterialPreviewState& preview = GetMaterialPreview();
    if (preview.job) preview.job->cancel.store(true);
    if (preview.thread.joinable()) preview.thread.join();
}

void StopMaterialPreviewPlayback() { GetAudioMixerState().previewLength.store(0); }
