#pragma once
// The picture conform run: when a new version of the picture is opened, the
// "picture conform" thread fingerprints the current and the new picture,
// matches them and checks the match against cut lists; the interface thread
// collects the outcome. A "picture fingerprint" thread fingerprints every
// loaded picture ahead into the cache.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conform/PictureMatch.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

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
    bool matchStored = false;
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
// The project changes: a running conform is stopped, and what it found or
// kept (its match, the cut list to keep, the change list, an update waiting
// to be applied) is dropped, so the next project receives none of it.
void DiscardPictureConform();

// What the run asks of the shell above it; installed at start-up.
struct PictureConformHooks {
    std::function<void(const std::string& path, float start)> requestPictureLoad;  // a conform's load
    std::function<void()> stopPlayback;
};
void SetPictureConformHooks(PictureConformHooks hooks);

// A picture is loaded, this one differs, the project has events and no
// conform runs or waits to be applied.
bool NewPictureNeedsConform(const ProjectModel& model, const std::string& path);
// Starts the "picture conform" thread for the new picture and the cut lists
// handed in with it.
void ConformBegin(const ProjectModel& model, const std::string& newPicturePath,
                  const std::vector<std::string>& edlPaths);
// The worker's body; it reports through the state record.
void RunPictureConform();
// Once a frame: Escape cancels a running conform; a finished one is collected
// (while no busy work or export runs) into a message or a pending update.
void PollPictureConform(ProjectContext& ctx, bool escapePressed);
// Where the new picture starts when both pictures carry a start timecode;
// note says so, empty when the old offset stays.
double PlaceByTimecode(const PictureConform::MatchResult& match, double oldOffset, std::string& note);
// A conform runs or its update waits to be applied.
bool IsConformRunning();

// Tests inject fingerprints and matches here; empty members use the real ones.
struct ConformRunOverrides {
    std::function<bool(const std::string& path, PictureConform::Fingerprint& out, const std::atomic<bool>* cancel,
                       const std::function<void(float)>& progress, std::string& error)>
        fingerprint;
    std::function<PictureConform::MatchResult(const PictureConform::Fingerprint& current,
                                              const PictureConform::Fingerprint& incoming,
                                              const std::atomic<bool>* cancel)>
        match;
};
void SetConformRunOverrides(ConformRunOverrides overrides);

enum FingerprintAheadStage : int32_t {
    AheadIdle = 0,
    AheadRunning = 1,
    AheadDone = 2,
};

// The "picture fingerprint" thread: fingerprints a loaded picture into the
// cache at low priority, so a later conform finds the current picture there.
struct PictureFingerprintAhead {
    std::atomic<int32_t> state{AheadIdle};
    std::atomic<bool> stop{false};
    std::thread thread;
    std::string path;  // interface thread only
};

PictureFingerprintAhead& GetPictureFingerprintAhead();

// Raises the stop flag, joins the thread, then clears its state and the flag.
void StopPictureFingerprintAhead();
// After a picture load: fingerprints it ahead unless it already is being
// fingerprinted or a conform runs.
void FingerprintPictureAhead(const std::string& path);
// Joins a finished fingerprint-ahead thread; once a frame.
void JoinFinishedFingerprintAhead();

// After layers were moved, cut, copied or replaced wholesale (a picture
// update, Fit to Cut, Undo, Redo): brings the engine's voices in step without
// a full rebuild, re-renders what no longer fits (or rebuilds everything when
// too many events lost their voices) and re-seeks to the playhead. Interface
// thread; the caller must not hold the engine mutex.
void SyncVoicesToLayers(ProjectModel& model, AudioMixerState& engine);
