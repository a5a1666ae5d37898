#pragma once
// Picture conform as the activity line, undo and shutdown see it. Thin for
// now: the conform and fingerprint threads with their flags; the matching
// comes with conform.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

enum PictureConformStage : int32_t {
    ConformIdle = 0,
    ConformRunning = 1,
    ConformFinished = 2,  // an update waits to be applied
};

struct PictureConformState {
    std::atomic<int32_t> state{ConformIdle};
    std::atomic<int32_t> phase{0};        // 0 current picture, 1 new picture, 2 matching
    std::atomic<float> progress{0.0f};
    std::atomic<bool> cancel{false};      // raised by an atomic exchange
    std::thread thread;
};

PictureConformState& GetPictureConformState();

// Raises the cancel flag and joins the conform thread.
void StopPictureConform();

// The fingerprint thread for a newly loaded picture.
struct PictureFingerprintAhead {
    std::atomic<int32_t> state{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

PictureFingerprintAhead& GetPictureFingerprintAhead();

// Raises the stop flag, joins the thread, then clears its state and the flag.
void StopPictureFingerprintAhead();

// Before a picture update: pushes a picture-scope undo step holding the
// picture in use until then (path and start offset).
void PushPictureUndoStep(const std::string& previousPicturePath, float previousPictureStart);

// After the layer list changed wholesale: re-links engine voices to the
// layers. The voice mapping comes with conform; nothing happens yet.
void SyncVoicesToLayers();
