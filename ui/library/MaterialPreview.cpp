#include "ui/library/MaterialPreview.h"

#include <utility>
#include <vector>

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
    MaterialPreviewState& preview = GetMaterialPreview();
    // The previous job is cancelled and left to end on its own: its thread
    // is joined once done, by a later start or at quit, never waited for here.
    if (preview.job) preview.job->cancel.store(true);
    if (preview.thread.joinable()) preview.ending.push_back({preview.job, std::move(preview.thread)});
    JoinEndedWaveJobs(preview);
    preview.job = std::make_shared<WaveJob>();
    preview.job->path = path;
    preview.thread = std::thread(WaveJobThreadMain, preview.job);
}

void JoinEndedWaveJobs(MaterialPreviewState& preview) {
    std::erase_if(preview.ending, [](MaterialPreviewState::EndingJob& ending) {
        if (!ending.job->done.load()) return false;
        ending.thread.join();  // done is its last step: the thread is returning
        return true;
    });
}

void StopMaterialPreview() {
    MaterialPreviewState& preview = GetMaterialPreview();
    if (preview.job) preview.job->cancel.store(true);
    if (preview.thread.joinable()) preview.thread.join();
    for (MaterialPreviewState::EndingJob& ending : preview.ending) ending.thread.join();
    preview.ending.clear();
}

void StopMaterialPreviewPlayback() { GetAudioMixerState().previewLength.store(0); }
