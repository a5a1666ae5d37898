/*
 * Keeps one playhead position in step across the interface, the picture and the audio engine, and
 * brings the engine up to date with changed events. StepBedSweep fits linked events to their
 * scenes and re-syncs Beds; StepTransportClock moves the playhead first, then lets picture, solo
 * playback and the streaming window follow it. While the engine plays into an output, its position
 * decides the playhead; otherwise frame times do. Both steps share UIState and the mixer: a sweep
 * that changes Beds raises editCounter, which makes RefreshEventAudio prepare the event audio
 * again.
 */
#include "app/TransportClock.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/AppState.h"
#include "app/FrameHelpers.h"
#include "app/FrameLoop.h"
#include "app/StartupSteps.h"
#include "build/EventSources.h"
#include "core/BusyWork.h"
#include "core/Hash.h"
#include "core/InterfaceClock.h"
#include "app/SceneCommands.h"
#include "core/ProjectModel.h"
#include "core/Scenes.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/EngineCalls.h"
#include "engine/EngineSync.h"
#include "ui/UIState.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/library/MaterialPreview.h"
#include "app/PictureOutputControl.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {

// The sweep visits every event about once per this many seconds.
constexpr double kSweepCycleSeconds = 2.0;
// A longer frame counts as this much, so one frame's share stays near a twentieth of the events
// (0.1 s of a 2 s cycle).
constexpr double kSweepMaxStepSeconds = 0.1;
// The picture follows the sound it belongs to within one of its frames; the
// engine's position moves by whole device buffers, which is no drift. A
// transport running free on frame times is only kept near the picture.
constexpr double kFallbackPictureFps = 25.0;
constexpr double kFreeRunningDriftSeconds = 0.25;
// Near its end the picture is left to run out rather than re-sought.
constexpr double kPictureTailSeconds = 0.3;
constexpr double kSoloOverrunSeconds = 0.1;
constexpr double kScrubHoldSeconds = 0.15;
constexpr double kEventAudioRefreshSeconds = 0.25;

// The end is exclusive: a picture starting at 10 s and lasting 5 s contains 10.0 but not 15.0.
bool PlayheadInPicture(const VideoPlayer& video, double playhead) {
    return video.loaded && playhead >= video.startTime && playhead < video.startTime + video.duration;
}

// Hashes the raw bytes of the value, so T must be a plain type without padding or pointers to its
// content; strings go through HashBytesFnv1a directly.
template <typename T>
uint64_t HashValue(uint64_t h, const T& value) {
    return HashBytesFnv1a(h, &value, sizeof value);
}

// Everything that decides a Bed's layers: its place, its files and their
// settings, the frame rate and the layer list's size and generation.
uint64_t BedHash(const ProjectModel& model, int32_t index) {
    const SyncEvent& e = model.events[static_cast<size_t>(index)];
    uint64_t h = HashValue(kFileIdOffsetBasis, index);
    h = HashValue(h, e.time);
    h = HashValue(h, e.syncOffset);
    h = HashValue(h, e.duration);
    h = HashValue(h, e.sceneLink);
    h = HashValue(h, e.sceneCrossfade);
    h = HashValue(h, ProjectFrameRate(model));
    for (const std::string& file : e.pinnedFiles) h = HashBytesFnv1a(h, file.data(), file.size());
    for (const std::string& id : e.pinnedFileIds) h = HashBytesFnv1a(h, id.data(), id.size());
    for (bool loop : e.bedLayerLoop) h = HashValue(h, static_cast<int32_t>(loop));
    for (float weight : e.bedLayerWeight) h = HashValue(h, weight);
    h = HashValue(h, static_cast<uint64_t>(model.blocks.size()));
    // Block count and generation belong to the whole model, so a layer change on one Bed moves the
    // hash of the others too.
    return HashValue(h, model.layerGeneration);
}

// Runs before the sweep hashes the Beds, so a changed scene shows up there as a new time or
// duration. A link past the last scene is cut to -1, and the event keeps the place it has.
void FollowLinkedScenes(ProjectModel& model) {
    const int32_t sceneCount = static_cast<int32_t>(model.scenes.size());
    for (SyncEvent& e : model.events) {
        if (e.sceneLink < 0) continue;
        if (e.sceneLink >= sceneCount) {
            e.sceneLink = -1;
            continue;
        }
        FitEventToScene(e, model.scenes[static_cast<size_t>(e.sceneLink)]);
    }
}

// Re-syncs the visited Beds whose hash moved (or that fall in this frame's
// share) and brings the engine's voices after them.
void SweepBeds(UIState& ui, ProjectModel& model, AudioMixerState& mixer) {
    const double now = ImGui::GetTime();
    // A negative lastSweepTime means no sweep has run yet; the first one then takes the largest
    // step.
    const double dt = ui.lastSweepTime < 0.0 ? kSweepMaxStepSeconds
                                             : std::clamp(now - ui.lastSweepTime, 0.0, kSweepMaxStepSeconds);
    ui.lastSweepTime = now;
    const uint64_t n = model.events.size();
    ui.changedBeds.clear();
    ui.eventHashes.resize(n);
    if (n == 0) return;
    // The cursor is reduced by the current count, which may have shrunk since the last frame.
    const uint64_t start = ui.sweepCursor % n;
    // Rounding up keeps the sweep moving with few events: 300 events at 0.016 s give 2.4, so 3 are
    // due; 10 events give 0.08, so 1 is due.
    const uint64_t quota =
        std::min<uint64_t>(static_cast<uint64_t>(std::ceil(static_cast<double>(n) * dt / kSweepCycleSeconds)), n);
    ui.sweepCursor = start + quota;
    const bool partial = quota < n;
    // While the interface is active every event is visited, but outside the share only a moved
    // hash leads to a sync. When idle just the share is visited.
    const uint64_t visits = ui.interfaceActive || !partial ? n : quota;
    const uint64_t first = visits == n ? 0 : start;
    for (uint64_t k = 0; k < visits; ++k) {
        const uint64_t i = (first + k) % n;
        const int32_t index = static_cast<int32_t>(i);
        if (model.events[i].shape != ShapeBed) continue;
        const uint64_t h = BedHash(model, index);
        // The distance from start wraps around the end. With n = 10, start = 8 and quota = 3,
        // events 8, 9 and 0 have distances 0, 1 and 2 and are synced regardless of their hash;
        // event 1 has distance 3 and is skipped if unchanged.
        if (h == ui.eventHashes[i] && partial && (n + i - start) % n >= quota) continue;
        const bool synced = SyncBedLayers(model, index);
        if (synced || h != ui.eventHashes[i]) ui.changedBeds.push_back(index);
        // Hashed again because the sync can change the block list, which is part of the hash;
        // storing h would make the Bed look changed on the next visit.
        ui.eventHashes[i] = BedHash(model, index);
    }
    if (ui.changedBeds.empty()) return;
    mixer.editCounter.fetch_add(1);
    ui.interfaceActive = true;
    // The index is rebuilt once after all syncs and before the per-event updates, since the syncs
    // may have changed the blocks it is built from.
    RebuildBlockVoiceIndex(mixer, model.blocks);
    for (int32_t index : ui.changedBeds) UpdateEventInEngine(model, mixer, index);
}

// While stopped, moving the playhead away from the selected scene lets go of it.
void DropSceneLeftByPlayhead(UIState& ui, const ProjectModel& model) {
    // The last position is also recorded while playing, so a move is measured from the previous
    // call and not from where playback began.
    const float playhead = ui.playheadTime;
    const bool moved = playhead != ui.lastPlayheadSeen;
    ui.lastPlayheadSeen = playhead;
    if (ui.playing || !moved) return;
    if (ui.selectedScene < 0 || ui.selectedScene >= static_cast<int32_t>(model.scenes.size())) return;
    const SceneMarker& scene = model.scenes[static_cast<size_t>(ui.selectedScene)];
    // Half a frame of tolerance absorbs rounding at the scene's edges: at 25 fps, a scene ending
    // at 10 s is let go beyond 10.02 s.
    const float halfFrame = 0.5f / ProjectFrameRate(model);
    if (playhead < scene.inTime - halfFrame || playhead > scene.outTime + halfFrame) DeselectScene();
}

bool EngineDrivesPlayhead(const AudioMixerState& mixer) {
    return mixer.voicesReady.load() && mixer.playing.load() && !NoAudioOutput();
}

double PictureDriftLimit(const VideoPlayer& video, const AudioMixerState& mixer) {
    if (!EngineDrivesPlayhead(mixer)) return kFreeRunningDriftSeconds;
    const double frame = 1.0 / (video.fps > 0.0 ? video.fps : kFallbackPictureFps);
    const AudioOutput* out = GetAudioOutput();
    const double buffer = out && out->bufferFrames > 0 ? DeviceLatencySeconds(out->bufferFrames, out->streamRate) : 0.0;
    return frame + buffer;
}

// The playhead's next position while playing: the engine's, less what the
// output still has to play, once the engine runs; else the frame time on.
// Without an output the engine never moves: the transport runs free and the
// engine is kept at the playhead, ready for an output that comes back.
double NextPlayPosition(const UIState& ui, AudioMixerState& mixer, float frameSeconds) {
    const bool freeRunning = NoAudioOutput();
    // Just after a start at 0 the latency can exceed the engine's position, hence the floor at 0.
    if (EngineDrivesPlayhead(mixer)) return std::max(0.0, mixer.PlayheadSeconds() - OutputLatencySeconds());
    const double next = static_cast<double>(ui.playheadTime) + static_cast<double>(frameSeconds);
    if (freeRunning && mixer.voicesReady.load()) mixer.Seek(next);
    return next;
}

void AdvancePlayhead(UIState& ui, AudioMixerState& mixer, VideoPlayer& video, const ProjectModel& model,
                     float frameSeconds) {
    // Must be read before playheadTime is overwritten below; comparing old and new positions is
    // what detects entering and leaving the picture.
    const bool wasInside = PlayheadInPicture(video, ui.playheadTime);
    const double next = NextPlayPosition(ui, mixer, frameSeconds);
    if (video.loaded && !ui.pictureOut) {
        const bool inside = PlayheadInPicture(video, next);
        if (inside) {
            const double remaining = video.startTime + video.duration - next;
            const bool drifted = std::fabs(video.CurrentTime() - next) > PictureDriftLimit(video, mixer);
            // Entering always seeks and starts the picture, even near its end; once inside, it is
            // re-sought only for drift with more than 0.3 s left.
            if (!wasInside || (remaining > kPictureTailSeconds && drifted)) {
                video.Seek(static_cast<float>(next));
                video.Play();
            }
        } else if (wasInside) {
            video.Pause();
        }
    }
    ui.playheadTime = static_cast<float>(next);
    // At the project's end everything stops and rewinds to 0, so the next start plays from the
    // beginning.
    if (next < model.totalDuration) return;
    ui.playheadTime = 0.0f;
    ui.playing = false;
    mixer.playing.exchange(false);
    mixer.Seek(0.0);
    if (video.loaded) {
        video.Pause();
        video.Seek(0.0f);
    }
}

// A layer's solo playback ends with the transport, or a little after the layer.
void StepSoloPlayback(UIState& ui, AudioMixerState& mixer, VideoPlayer& video, const ProjectModel& model) {
    if (ui.soloBlock < 0) return;
    if (!ui.playing) {
        ui.soloBlock = -1;
        mixer.soloVoice.store(-1);  // the next playback plays every layer again
        return;
    }
    // The block index may be stale after layers were removed, so it is checked before use.
    if (!mixer.voicesReady.load() || ui.soloBlock >= static_cast<int32_t>(model.blocks.size())) return;
    const ResultBlock& block = model.blocks[static_cast<size_t>(ui.soloBlock)];
    // Only stops the transport: a layer from 4 s lasting 2 s stops once the playhead passes 6.1 s.
    // The solo itself is cleared by the next call, which finds playback stopped.
    if (ui.playheadTime <= block.startTime + block.duration + kSoloOverrunSeconds) return;
    ui.playing = false;
    mixer.playing.exchange(false);
    if (video.loaded) video.Pause();
}

// The user scrubs while the stopped playhead keeps moving; the streaming
// window then holds on to what it has.
bool DetectScrubbing(UIState& ui) {
    const double now = InterfaceClockNow();
    // Each move restarts the time, so scrubbing ends 0.15 s after the last move, not after the
    // first.
    if (!ui.playing && ui.playheadTime != ui.lastScrubPlayhead) ui.scrubStart = now;
    ui.lastScrubPlayhead = ui.playheadTime;
    return !ui.playing && ui.scrubStart >= 0.0 && now - ui.scrubStart < kScrubHoldSeconds;
}

void RefreshEventAudio(UIState& ui, AudioMixerState& mixer, ProjectModel& model) {
    EventAudioMemo seen;
    seen.editCounter = mixer.editCounter.load();
    // The pointer is compared only to notice that the event array was reallocated or replaced.
    seen.events = model.events.data();
    seen.eventCount = model.events.size();
    seen.voiceCount = mixer.voiceCount.load();
    seen.voiceSerial = mixer.voiceSerial.load();
    seen.layerGeneration = model.layerGeneration;
    seen.time = InterfaceClockNow();
    const EventAudioMemo& last = ui.eventAudioMemo;
    const bool same = seen.editCounter == last.editCounter && seen.events == last.events &&
                      seen.eventCount == last.eventCount && seen.voiceCount == last.voiceCount &&
                      seen.voiceSerial == last.voiceSerial && seen.layerGeneration == last.layerGeneration;
    // Even with nothing noticed, the audio is prepared again every 0.25 s, which picks up event
    // edits that raise no counter.
    if (same && last.time >= 0.0 && seen.time - last.time < kEventAudioRefreshSeconds) return;
    ui.eventAudioMemo = seen;
    mixer.PrepareEventAudio(model.events.data(), static_cast<int32_t>(model.events.size()));
}

void StepEngineWindow(ProjectContext& ctx, UIState& ui, AudioMixerState& mixer, ProjectModel& model) {
    if (IsBusyOrExporting() || !mixer.voicesReady.load()) return;
    const bool scrubbing = DetectScrubbing(ui);
    const auto start = std::chrono::steady_clock::now();
    StepStreamingWindow(ctx, scrubbing);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    AddFrameStat(GetFrameStats(), FrameStatEvict, took.count());
    RefreshEventAudio(ui, mixer, model);
}

}  // namespace

void TogglePlayback(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    StopMaterialPreviewPlayback(ctx);
    ui.playing = !ui.playing;
    VideoPlayer& video = GetVideoPlayer();
    if (video.loaded) {
        if (!ui.playing || !PlayheadInPicture(video, ui.playheadTime)) {
            video.Pause();
        } else {
            // The engine starts at the playhead, and NextPlayPosition subtracts the same latency.
            // With the playhead at 10 s and 0.05 s latency, picture and playhead both run on from
            // 9.95 s, so the first frame sees no drift.
            video.Seek(static_cast<float>(ui.playheadTime - OutputLatencySeconds()));
            video.Play();
        }
    }
    AudioMixerState& mixer = ctx.mixer;
    if (mixer.voicesReady.load()) {
        // Seek comes before the playing flag, so the engine does not start from its old position.
        mixer.Seek(ui.playheadTime);
        mixer.playing.exchange(ui.playing);
    }
}

void StopPlayback(ProjectContext& ctx) {
    GetUIState().playing = false;
    ctx.mixer.playing.exchange(false);
    VideoPlayer& video = GetVideoPlayer();
    if (video.loaded) video.Pause();
}

// Set playheadTime first. During engine-driven playback this call is what makes a jump last:
// without it the next frame overwrites playheadTime with the engine's position.
void SeekTransportToPlayhead(ProjectContext& ctx) {
    const float playhead = GetUIState().playheadTime;
    VideoPlayer& video = GetVideoPlayer();
    if (video.loaded) video.Seek(playhead);
    ctx.mixer.Seek(playhead);
}

void StepBedSweep(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    DropSceneLeftByPlayhead(ui, model);
    if (IsBusyOrExporting()) return;
    // Scenes are followed even during a drag; only the sweep below waits.
    if (ui.interfaceActive) FollowLinkedScenes(model);
    // A drag moves events every frame; the sweep waits for the release.
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) return;
    SweepBeds(ui, model, ctx.mixer);
}

void StepTransportClock(ProjectContext& ctx, float frameSeconds) {
    UIState& ui = GetUIState();
    AudioMixerState& mixer = ctx.mixer;
    VideoPlayer& video = GetVideoPlayer();
    ProjectModel& model = ctx.model;
    if (ui.playing)
        AdvancePlayhead(ui, mixer, video, model, frameSeconds);
    else if (video.loaded && !ui.pictureOut)
        video.CurrentTime();
    UpdatePictureOutput(ctx);
    StepSoloPlayback(ui, mixer, video, model);
    // While stopped the engine follows the playhead each frame, ahead of StepEngineWindow, so the
    // streaming step runs with the engine at the scrubbed position.
    if (!ui.playing && mixer.voicesReady.load()) mixer.Seek(ui.playheadTime);
    StepSourceCachesFrame(ctx);
    StepEngineWindow(ctx, ui, mixer, model);
}
