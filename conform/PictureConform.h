#pragma once
// The picture conform run: when a new version of the picture is opened, the
// "picture conform" thread fingerprints the current and the new picture,
// matches them and checks the match against cut lists; the interface thread
// collects the outcome. A "picture fingerprint" thread fingerprints every
// loaded picture ahead into the cache.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "conform/PictureMatch.h"

enum PictureConformStage : int32_t {
    ConformIdle = 0,
    ConformRunning = 1,
    ConformFinished = 2,  // an update waits to be applied
};

// The atomics are shared with the worker while it runs; everything else is
// written before it starts or by it, and read only after it was joined.
struct PictureConformState {
    std::atomic<int32_t> state{ConformIdle};
    std::atomic<int32_t> phase{0};        // 0 current picture, 1 new picture, 2 matching
    std::atomic<float> progress{0.0f};    // of the current phase only
    std::atomic<bool> cancel{false};      // raised by an atomic exchange
    std::thread thread;
    std::string currentPicturePath;
    std::string newPicturePath;
    double currentOffset = 0.0;           // seconds on the timeline when the run began
    PictureConform::MatchResult result;
    std::string errorText;                // why a fingerprint failed
    bool currentPictureFailed = false;
    bool workerFailed = false;            // the worker threw before its match was stored
    std::vector<std::string> edlPaths;    // cut lists handed in with the new picture
    std::string currentEdlText;           // kept with the current picture
    std::string keptEdlText;              // to keep with the new picture
    std::string edlNote;
    std::string currentChangeListText;    // taken from the pending change list
};

PictureConformState& GetPictureConformState();

// The change list kept for the current picture's next update.
std::string& PendingChangeListText();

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
