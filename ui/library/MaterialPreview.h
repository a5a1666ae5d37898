#pragma once
// The material preview's waveform job and its thread. The panel drawing the
// result comes later; this holds the job, starts it and stops it at quit.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "library/WaveformOverview.h"

struct MaterialPreviewState {
    std::shared_ptr<WaveJob> job;  // the current job, if any
    std::thread thread;
    // Replaced jobs, cancelled, whose threads are joined once they are done.
    struct EndingJob {
        std::shared_ptr<WaveJob> job;
        std::thread thread;
    };
    std::vector<EndingJob> ending;
    // The file the preview plays and the stretch of it the user selected
    // (seconds); placing that file as a clip takes the selection.
    std::string playingPath;
    float trimStart = -1.0f;
    float trimEnd = -1.0f;
};

MaterialPreviewState& GetMaterialPreview();

// The job thread's body: runs the job and marks it done also when it throws.
void WaveJobThreadMain(std::shared_ptr<WaveJob> job);

// Cancels the running job without waiting for it, joins replaced jobs that
// are done, then starts a new one for path on its own thread. Interface
// thread only.
void StartWaveJob(const std::string& path);
// Joins the replaced jobs' threads whose jobs are done.
void JoinEndedWaveJobs(MaterialPreviewState& preview);

// Cancels the current job when one exists and joins its thread and every
// replaced one (at quit).
void StopMaterialPreview();

// Stops the sound of the preview; what it played and its selection stay.
void StopMaterialPreviewPlayback();
