/*
 * Plays a stretch of a search hit through the mixer's preview buffer and keeps the hit's peak
 * overview ready for drawing. PreviewFindHit first makes the hit the preview file, then picks the
 * section, and AuditionFindHitSpan passes it to the loader for one file or for a group of mono
 * files. Overviews come from the cache or from a worker thread, whose finished job CollectWaveJob
 * polls and publishes into the one shared MaterialPreviewState. A worker is handed only its own
 * WaveJob, and replaced jobs wait in a list until their threads can be joined without blocking.
 * StopMaterialPreview has to run before exit, since the static state owns the threads.
 */
#include "ui/library/MaterialPreview.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <imgui.h>

#include "core/SoundFileReader.h"
#include "engine/AudioMixerState.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

namespace {
constexpr int kMinRoleChannels = 2;
constexpr int kMaxRoleChannels = 16;

// Reads n frames from first; what arrived (frames), the buffer cut to it.
int64_t ReadSpan(SoundReader& file, int64_t first, int64_t n, std::vector<float>& out) {
    const int channels = file.info.channels;
    // Reading from frame 0 skips the seek and so relies on the file still standing at its start.
    // When the seek fails, out keeps its old content, so callers must go by the returned 0.
    if (first > 0 && sf_seek(file.handle, first, SEEK_SET) < 0) return 0;
    // libsndfile counts frames here, not samples: 100 stereo frames need room for 200 floats.
    out.resize(static_cast<size_t>(n * channels));
    const int64_t got = std::max<int64_t>(0, sf_readf_float(file.handle, out.data(), n));
    out.resize(static_cast<size_t>(got * channels));
    return got;
}

// The file's roles when its map is known and names each channel once; else empty.
std::vector<int32_t> AuditionRoles(SoundReader& file, const std::string& path) {
    const int channels = file.info.channels;
    // An empty result is not an error: a mono file needs no roles, and AuditionFile averages a
    // wider one down to a single channel.
    if (channels < kMinRoleChannels || channels > kMaxRoleChannels) return {};
    const ChannelRoles map = ChannelFromName(file.handle, path, channels, ChannelOrderFallback(),
                                             InterpretationForPath(path), nullptr);
    if (!map.known || map.ambisonic || map.discrete || static_cast<int>(map.roles.size()) != channels) return {};
    return map.roles;
}

void AuditionFile(ProjectContext& ctx, const std::string& path, float start, float length) {
    SoundReader file;
    if (!OpenSoundReader(path, file)) return;
    // A copy, because the values are still needed after the file is closed.
    const SF_INFO info = file.info;
    if (info.channels < 1 || info.channels > kMaxAuditionChannels || info.frames < 1 || info.samplerate < 1) return;
    const std::vector<int32_t> roles = AuditionRoles(file, path);
    // Seconds become whole frames, rounded down: a start of 1.5 s at 48000 Hz is frame 72000, and
    // a length of 20 s is at most 960000 frames. A start past the end makes n negative, which the
    // check below rejects before anything is allocated.
    const int64_t first = static_cast<int64_t>(std::floor(static_cast<double>(start) * info.samplerate));
    const int64_t n = std::min<int64_t>(info.frames - first,
                                        static_cast<int64_t>(std::floor(static_cast<double>(length) * info.samplerate)));
    if (first >= info.frames || n <= kMinAuditionFrames) return;
    std::vector<float> samples;
    const int64_t got = ReadSpan(file, first, n, samples);
    file.Close();
    if (got < 1) return;
    int channels = info.channels;
    if (channels > 1 && roles.empty()) {
        // No layout to place the channels by: one averaged channel in the centre.
        for (int64_t f = 0; f < got; ++f) {
            // Averaging in place works because frame f is written at index f, never beyond the
            // samples it was read from: stereo frame 3 reads indices 6 and 7 and writes index 3.
            // Dividing by the channel count keeps the sum from exceeding the loudest channel.
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += samples[static_cast<size_t>(f * channels + c)];
            samples[static_cast<size_t>(f)] = sum / static_cast<float>(channels);
        }
        samples.resize(static_cast<size_t>(got));
        channels = 1;
    }
    // The size passed is the count of samples over all channels, not of frames.
    ctx.mixer.LoadPreviewBuffer(samples.data(), samples.size(), info.samplerate, channels,
                                           roles.empty() ? nullptr : roles.data());
}

// Needs at least one member, which AuditionFindHitSpan ensures by sending only groups of two or
// more. The first member's rate is enough to turn the length into frames, because
// ReadChannelGroupSpan refuses a group with mixed rates.
void AuditionGroup(ProjectContext& ctx, const std::vector<ChannelMember>& members, float start, float length) {
    int rate = 0;
    {
        SoundReader first;
        if (!OpenSoundReader(members.front().path, first)) return;
        rate = first.info.samplerate;
    }
    if (rate <= 0) return;
    std::vector<float> samples;
    const int64_t maxFrames = static_cast<int64_t>(std::floor(static_cast<double>(length) * rate));
    if (ReadChannelGroupSpan(members, start, maxFrames, samples, rate) <= kMinAuditionFrames) return;
    // Roles follow the order of the members, which is also the order of the channels in the
    // interleaved buffer.
    std::vector<int32_t> roles;
    for (const ChannelMember& m : members) roles.push_back(m.channel);
    ctx.mixer.LoadPreviewBuffer(samples.data(), samples.size(), rate, static_cast<int>(members.size()),
                                           roles.data());
}

void ResetPreview(MaterialPreviewState& p) {
    p.playingPath.clear();
    p.pendingPath.clear();
    p.duration = 0.0f;
    p.overview.clear();
    p.ready = false;
    // A start of -1 fails the test in PreviewRangeMarked, so the new file begins without a range.
    p.trimStart = p.trimEnd = -1.0f;
    p.viewStart = p.viewEnd = 0.0f;
    p.pendingSince = 0.0;
}

void ShowWholeFile(MaterialPreviewState& p, std::vector<float> overview, float duration) {
    p.overview = std::move(overview);
    p.duration = duration;
    p.ready = true;
    p.viewStart = 0.0f;
    p.viewEnd = duration;
}

// The preview counts as playing while its position is short of its length, which is why storing a
// length of 0 is enough to stop it.
bool AuditionPlaying(ProjectContext& ctx) {
    const AudioMixerState& mixer = ctx.mixer;
    return mixer.previewPosition.load() < mixer.previewLength.load();
}
}  // namespace

MaterialPreviewState& GetMaterialPreview() {
    static MaterialPreviewState state;
    return state;
}

PreviewOverviewCache& GetPreviewOverviewCache() {
    static PreviewOverviewCache cache;
    return cache;
}

void CachePreviewOverview(const std::string& path, std::vector<float> overview, float duration) {
    PreviewOverviewCache& cache = GetPreviewOverviewCache();
    auto [it, inserted] = cache.entries.insert_or_assign(path, PreviewOverviewCache::Entry{std::move(overview), duration});
    // Only a new path joins the order list, so each path stands there once. Replacing an entry
    // keeps its old place, and eviction goes by first insertion, not by last use: with 24 entries
    // held, a 25th path drops the one inserted first.
    if (inserted) cache.order.push_back(path);
    while (cache.entries.size() > kPreviewOverviewCacheSize && !cache.order.empty()) {
        cache.entries.erase(cache.order.front());
        cache.order.pop_front();
    }
}

bool PreviewRangeMarked(const MaterialPreviewState& preview) {
    return preview.trimEnd > preview.trimStart + kMinMarkedRange && preview.trimStart >= 0.0f;
}

// The job is taken by value so that the thread shares ownership: the panel may let go of its
// pointer while the job still runs. An exception must not leave this function, as that would end
// the program through std::terminate.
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
    // The old thread has to be moved out before the new one is assigned below, because assigning
    // over a joinable std::thread terminates the program. Its job goes with it, so that done can
    // still be read later.
    if (preview.thread.joinable()) preview.ending.push_back({preview.job, std::move(preview.thread)});
    JoinEndedWaveJobs(preview);
    preview.job = std::make_shared<WaveJob>();
    preview.job->path = path;
    preview.thread = std::thread(WaveJobThreadMain, preview.job);
}

void JoinEndedWaveJobs(MaterialPreviewState& preview) {
    // The join comes before the erase since destroying a joinable std::thread terminates the
    // program. Entries whose job is not done stay for a later call, so this does not wait on
    // running work.
    std::erase_if(preview.ending, [](MaterialPreviewState::EndingJob& ending) {
        if (!ending.job->done.load()) return false;
        ending.thread.join();  // done is its last step: the thread is returning
        return true;
    });
}

// Unlike StartWaveJob this blocks until the threads have returned. Jobs in the ending list were
// already cancelled when they were replaced, so only the current one needs the flag.
void StopMaterialPreview() {
    MaterialPreviewState& preview = GetMaterialPreview();
    if (preview.job) preview.job->cancel.store(true);
    if (preview.thread.joinable()) preview.thread.join();
    for (MaterialPreviewState::EndingJob& ending : preview.ending) ending.thread.join();
    preview.ending.clear();
}

void StopMaterialPreviewPlayback(ProjectContext& ctx) { ctx.mixer.previewLength.store(0); }

void RequestFindHitOverview(const FindHit& hit, float duration) {
    MaterialPreviewState& p = GetMaterialPreview();
    // Returning early keeps the marked range and the zoom when the same measured hit is previewed
    // again.
    if (p.playingPath == hit.path && p.ready) return;
    ResetPreview(p);
    p.playingPath = hit.path;
    // The hit's own length stands in until ShowWholeFile sets the measured one.
    p.duration = duration;
    PreviewOverviewCache& cache = GetPreviewOverviewCache();
    // The cached overview is copied, so the entry stays usable. A job still running for an earlier
    // file is left alone here; CollectWaveJob drops its result because the path no longer matches.
    if (auto it = cache.entries.find(hit.path); it != cache.entries.end()) {
        ShowWholeFile(p, it->second.overview, it->second.duration);
        return;
    }
    StartWaveJob(hit.path);
}

void CollectWaveJob() {
    MaterialPreviewState& p = GetMaterialPreview();
    if (!p.job || !p.job->done.load()) return;
    // Moving the pointer out leaves no current job, so a result is handled once and later calls
    // return at the check above.
    std::shared_ptr<WaveJob> job = std::move(p.job);
    if (p.thread.joinable()) p.thread.join();  // done is its last step
    JoinEndedWaveJobs(p);
    // A result for a file the user has moved on from is dropped.
    if (job->cancel.load() || job->overview.empty() || job->path != p.playingPath) return;
    // The cache takes a copy first, because the next line moves the overview away.
    CachePreviewOverview(job->path, job->overview, job->seconds);
    ShowWholeFile(p, std::move(job->overview), job->seconds);
}

int64_t ReadChannelGroupSpan(const std::vector<ChannelMember>& members, double start, int64_t maxFrames,
                             std::vector<float>& out, int& sampleRate) {
    // Clearing first means that out is empty whenever 0 is returned.
    out.clear();
    if (members.empty() || members.size() > static_cast<size_t>(kMaxGroupMembers) || maxFrames < 1) return 0;
    const size_t count = members.size();
    std::vector<SoundReader> files(count);
    int64_t shortest = 0;
    int rate = 0;
    // Every member is opened and checked before any audio is read, so one unsuitable file rejects
    // the whole group. The shortest member sets the limit, since a frame needs a sample from each.
    for (size_t j = 0; j < count; ++j) {
        if (!OpenSoundReader(members[j].path, files[j])) return 0;
        const SF_INFO& info = files[j].info;
        if (info.channels != 1 || info.samplerate < 1 || info.frames < 1) return 0;
        if (j == 0) rate = info.samplerate;
        if (info.samplerate != rate) return 0;
        shortest = j == 0 ? info.frames : std::min<int64_t>(shortest, info.frames);
    }
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(rate * start)));
    if (first >= shortest) return 0;
    const int64_t n = std::min(shortest - first, maxFrames);
    out.assign(static_cast<size_t>(n) * count, 0.0f);
    std::vector<float> column;
    int64_t delivered = n;
    for (size_t j = 0; j < count; ++j) {
        const int64_t got = ReadSpan(files[j], first, n, column);
        delivered = std::min(delivered, got);
        // Member j fills every count-th slot: with three members, frame 2 of member 1 lands at 2 *
        // 3 + 1 = 7.
        for (int64_t f = 0; f < got; ++f) out[static_cast<size_t>(f) * count + j] = column[static_cast<size_t>(f)];
    }
    // If a file delivered less than asked, all channels are cut to the shortest delivery, so no
    // zero filling remains at the end.
    out.resize(static_cast<size_t>(delivered) * count);
    sampleRate = rate;
    return delivered;
}

void AuditionFindHitSpan(ProjectContext& ctx, const FindHit& hit, float start, float length) {
    // Stopping comes before the length check, so even a request too short to play silences the old
    // sound.
    StopMaterialPreviewPlayback(ctx);
    // Written as a negation so that a NaN length is refused too.
    if (!(length > kMinAuditionSeconds)) return;
    start = std::max(start, 0.0f);
    length = std::min(length, kMaxAuditionSeconds);
    if (hit.members.size() < 2)
        AuditionFile(ctx, hit.path, start, length);
    else
        AuditionGroup(ctx, hit.members, start, length);
}

// The overview request must come first: for another file it resets the range and the view, so the
// choice below cannot use the previous file's times. A range of 2.0 to 3.5 s plays from 2.0 for
// 1.5 s.
void PreviewFindHit(ProjectContext& ctx, const FindHit& hit) {
    RequestFindHitOverview(hit, hit.duration);
    const MaterialPreviewState& p = GetMaterialPreview();
    const bool same = p.playingPath == hit.path;
    if (same && PreviewRangeMarked(p))
        AuditionFindHitSpan(ctx, hit, p.trimStart, p.trimEnd - p.trimStart);
    else
        AuditionFindHitSpan(ctx, hit, same ? p.viewStart : 0.0f, kMaxAuditionSeconds);
}

bool TryPreviewFindHit(ProjectContext& ctx) {
    const UIState& ui = GetUIState();
    if (!ui.findMode || ui.currentTab != TabEvents || !ui.materialPanelFocus) return false;
    // Stopping comes before the look at the hits, so a sound can be stopped even when the list has
    // become empty.
    if (AuditionPlaying(ctx)) {
        StopMaterialPreviewPlayback(ctx);
        return true;
    }
    const std::vector<FindHit>& hits = ui.findState.hits;
    if (hits.empty()) return false;
    // The selection may lie outside the list: index 7 with three hits plays the last one, index 2.
    const int idx = std::clamp(ui.findState.selectedHit, 0, static_cast<int>(hits.size()) - 1);
    PreviewFindHit(ctx, hits[static_cast<size_t>(idx)]);
    return true;
}

void TrackMaterialPanelFocus() {
    const ImGuiIO& io = ImGui::GetIO();
    // Without a left or right click in this frame the focus stays as it was. The rectangle holds
    // left, top, right and bottom, edges included.
    if (!io.MouseClicked[ImGuiMouseButton_Left] && !io.MouseClicked[ImGuiMouseButton_Right]) return;
    UIState& ui = GetUIState();
    const float* r = ui.materialPanelRect;
    const ImVec2 m = io.MousePos;
    ui.materialPanelFocus = ui.findMode && m.x >= r[0] && m.x <= r[2] && m.y >= r[1] && m.y <= r[3];
}
