#pragma once
// The material panel's preview waveform job and its thread. Thin for now:
// the panel comes later; shutdown stops the job here.
#include <atomic>
#include <memory>
#include <thread>

struct MaterialPreviewJob {
    std::atomic<bool> stop{false};
};

struct MaterialPreviewState {
    std::shared_ptr<MaterialPreviewJob> job;  // the current job, if any
    std::thread thread;
};

MaterialPreviewState& GetMaterialPreview();

// Raises the current job's stop flag when one exists and joins the thread.
void StopMaterialPreview();
