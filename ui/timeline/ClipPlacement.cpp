/*
 * Places audio files on the timeline by two routes. For a list of files, one busy-work job reads
 * each file, appends its event, renders the new layers and re-seeks the engine. For a single clip,
 * the busy work only reads the file, and the continuation then makes the edit with the facts it
 * was handed. Both routes end their work by setting the done flag, after everything they produce
 * has been written.
 */
#include "ui/timeline/ClipPlacement.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ui/AppState.h"
#include "ui/UIState.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineSync.h"
#include "engine/VoiceLinks.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kPlacingClipsText = "Placing clips\xE2\x80\xA6";
}  // namespace

void RunPlaceFilesAsClips(ProjectContext& ctx, const std::vector<std::string>& paths, float time, std::vector<int32_t>* newEvents) {
    ProjectModel& model = ctx.model;
    AudioMixerState& engine = ctx.mixer;
    BusyWorkState& busy = GetBusyWork();
    // The event count before appending marks where the new events begin: with 10 events and 3
    // files they are 10, 11 and 12, and the render loop below picks blocks from 10 on.
    const int firstNew = static_cast<int>(model.events.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        // Progress counts the files already finished, so four files show 0, 0.25, 0.5 and 0.75,
        // and 1 is stored after the loop. An empty list never reaches the division.
        busy.progress.store(static_cast<float>(i) / static_cast<float>(paths.size()));
        const int idx = AppendClipEvent(ctx, ReadClipSourceFacts(paths[i]), time);
        if (newEvents) newEvents->push_back(idx);
    }
    busy.progress.store(1.0f);

    RerouteStaleBusBlocks(model);
    {
        // The blocks lock is held through the rendering so the block list keeps its order and size
        // while indices into it are used. The engine lock is taken inside it; code that needs both
        // must keep this order or risk a deadlock.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        UpdateBusLoudnessSettings(model, engine);
        engine.voicesReady.store(false);
        {
            // This narrower scope frees the engine lock before the rendering starts.
            std::lock_guard<std::mutex> engineLock(engine.engineMutex);
            PublishEventGains(engine, model.events);
        }
        const int rate = GetPreferences().projectSampleRate;
        for (size_t i = 0; i < model.blocks.size(); ++i)
            if (model.blocks[i].eventIdx >= firstNew)
                engine.RenderBlock(model.blocks[i], static_cast<int>(i), rate, model.events.data(),
                                   static_cast<int>(model.events.size()), model.scaleType, model.scaleRoot, false,
                                   nullptr);
    }
    engine.RebalanceVoices(false);
    engine.Seek(GetUIState().playheadTime);
    // Must stay the last step: done tells the waiting side that the model and engine changes above
    // are complete.
    busy.done.store(true, std::memory_order_release);
}

void ReadClipFileThen(const std::string& path, ClipFactsThen then, bool withProvenance) {
    // The optional stays empty until the read has succeeded, which is how the continuation tells a
    // failed read from real facts.
    auto facts = std::make_shared<std::optional<ClipSourceFacts>>();
    StartBusyWork(
        kPlacingClipsText,
        [facts, path, withProvenance] {
            facts->emplace(ReadClipSourceFacts(path));
            if (withProvenance) {
                // The provenance lookup writes into an event, so a throwaway one receives it and
                // only its bounce source moves on into the facts.
                SyncEvent scratch;
                SyncEvent::RecoverProvenance(scratch, path);
                (*facts)->bounceSource = std::move(scratch.bounceSource);
                (*facts)->provenanceRead = true;
            }
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    // Refused (an export or a picture analysis runs): nothing happens.
    if (!GetBusyWork().busy.load()) return;
    GetBusyWork().continuation = [facts, then = std::move(then)] {
        // A read that failed leaves nothing to act on.
        if (*facts && then) then(**facts);
    };
}

void PlaceClipAfterReading(ProjectContext& ctx, const std::string& path, float time, const ClipTrim* trim, bool undoStep,
                           PlacedClipThen then) {
    // The trim is copied because the caller's pointer may no longer be valid when the continuation
    // runs, some frames later.
    const std::optional<ClipTrim> kept = trim ? std::optional<ClipTrim>(*trim) : std::nullopt;
    ReadClipFileThen(path, [time, kept, undoStep, then = std::move(then), &ctx](const ClipSourceFacts& facts) {
        const EditResult placed = PlaceClip(ctx, facts, time,
                                            kept ? &*kept : nullptr, undoStep ? UndoStep::Take : UndoStep::Continue);
        // The callback is skipped when the edit selected nothing, so it is never handed a made-up
        // index.
        if (then && !placed.select.empty()) then(placed.select.front());
    }, true);
}

void PlaceFilesAsClips(ProjectContext& ctx, std::vector<std::string> paths, float time) {
    if (paths.empty()) return;
    StartBusyWork(
        kPlacingClipsText, [paths = std::move(paths), time, &ctx] { RunPlaceFilesAsClips(ctx, paths, time); }, false, 0.0f);
}
