#pragma once
// The material panel's preview of a find hit: up to 20 s of it heard through
// the engine's audition, and its whole-file overview measured on a worker
// for the waveform strip, where a range can be marked and the view zoomed.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "library/FindQuery.h"
#include "library/WaveformOverview.h"

struct ProjectContext;

constexpr float kMaxAuditionSeconds = 20.0f;
constexpr float kMinAuditionSeconds = 0.005f;
constexpr int64_t kMinAuditionFrames = 16;
constexpr int kMaxAuditionChannels = 64;
constexpr int kMaxGroupMembers = 16;
constexpr size_t kPreviewOverviewCacheSize = 24;
// A range counts as marked only when longer than this.
constexpr float kMinMarkedRange = 0.002f;
constexpr float kWholeViewEpsilon = 0.0001f;

struct MaterialPreviewState {
    std::shared_ptr<WaveJob> job;  // the current job, if any
    std::thread thread;
    // Replaced jobs, cancelled, whose threads are joined once they are done.
    struct EndingJob {
        std::shared_ptr<WaveJob> job;
        std::thread thread;
    };
    std::vector<EndingJob> ending;
    // The preview file (its overview shown or being measured) and the
    // stretch of it the user marked (seconds; -1 none); placing that file as
    // a clip takes the range.
    std::string playingPath;
    float trimStart = -1.0f;
    float trimEnd = -1.0f;
    float duration = 0.0f;        // the hit's indexed length, then the file's own
    std::vector<float> overview;  // kWaveJobColumns peaks 0..1
    bool ready = false;           // overview and duration belong to playingPath
    float viewStart = 0.0f;       // the strip's window (seconds); an empty one is the whole file
    float viewEnd = 0.0f;
    std::string pendingPath;      // the hit the strip waits to ask an overview for
    double pendingSince = 0.0;
};

// Overviews of the last previewed files, by path.
struct PreviewOverviewCache {
    struct Entry {
        std::vector<float> overview;
        float duration = 0.0f;
    };
    std::unordered_map<std::string, Entry> entries;
    std::list<std::string> order;  // insertion order, oldest first
};

MaterialPreviewState& GetMaterialPreview();
PreviewOverviewCache& GetPreviewOverviewCache();
// Stores an overview, dropping the oldest beyond kPreviewOverviewCacheSize.
void CachePreviewOverview(const std::string& path, std::vector<float> overview, float duration);

// True when the preview's marked range is long enough to count.
bool PreviewRangeMarked(const MaterialPreviewState& preview);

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
void StopMaterialPreviewPlayback(ProjectContext& ctx);

// Makes the hit's file the preview file, from the cache or a new job; the
// same file already measured is left alone.
void RequestFindHitOverview(const FindHit& hit, float duration);
// Takes the result of a finished job when it is still the preview file's.
void CollectWaveJob();

// Reads up to maxFrames of every member (all mono, one rate) from start
// seconds into one interleaved buffer; the frames per channel, 0 on failure.
int64_t ReadChannelGroupSpan(const std::vector<ChannelMember>& members, double start, int64_t maxFrames,
                             std::vector<float>& out, int& sampleRate);
// Stops the audition, then auditions the section (seconds, at most 20 s).
void AuditionFindHitSpan(ProjectContext& ctx, const FindHit& hit, float start, float length);
// Asks for the hit's overview and auditions its marked range, or 20 s from
// the view's start.
void PreviewFindHit(ProjectContext& ctx, const FindHit& hit);

// Space: true when the material panel has the keyboard and took the key (to
// stop a playing audition or preview the selected hit).
bool TryPreviewFindHit(ProjectContext& ctx);
// Once per frame: a click decides whether the material panel has the focus.
void TrackMaterialPanelFocus();
