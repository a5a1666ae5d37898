/*
 * Turns a clip event, which pins one audio file, into the single result block that plays it.
 * SyncClipLayer follows a moved file, computes a fresh layer with its gain curve, and then under
 * the blocks lock inserts it, merges it with the old one or leaves the list alone. RemakeClipLayer
 * also copies the layer's length back to the event. RefreshClipEventSource only extends the
 * project; because layers are cut at the project's end, it has to run before the sync if the clip
 * is to keep its full length.
 */
#include "library/ClipEventSource.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/ClipEvents.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "core/FileIdentityHook.h"
#include "core/BusLanes.h"
#include "core/LayerUpkeep.h"
#include "core/TextUtil.h"
#include "library/AudioFileInfo.h"
#include "library/FileIdentityCache.h"

namespace {
constexpr float kMissingFadeIn = 0.01f;
constexpr float kMissingFadeOut = 0.05f;
constexpr float kUnityRateTolerance = 0.0001f;
constexpr float kMinRateForLength = 0.01f;
constexpr float kMinRoomSeconds = 0.01f;  // a clip past the project's end still shows
constexpr float kMinEventSpan = 0.001f;
constexpr const char* kMissingPrefix = "[Missing] ";

bool ValidClip(const ProjectModel& model, int i) {
    return IsValidEventIndex(model, i) && model.events[i].shape == ShapeClip &&
           !model.events[i].pinnedFile.empty();
}

float FileSeconds(const AudioFileInfo& info) {
    // A missing sample rate gives zero length instead of a division by zero.
    return info.sampleRate >= 1 ? static_cast<float>(static_cast<double>(info.frames) / info.sampleRate) : 0.0f;
}

// The file's audio details: the known facts when they are of this path.
bool ClipFileInfo(const std::string& path, const ClipSourceFacts* known, AudioFileInfo* info) {
    if (known && known->path == path) {
        *info = known->info;
        return known->readable;
    }
    return GetAudioFileInfo(path, info);
}

ResultBlock ClipLayer(const ProjectModel& model, const SyncEvent& e, int idx, const ClipSourceFacts* known) {
    ResultBlock layer;
    layer.eventIdx = idx;
    layer.track = 0;
    layer.procMode = ProcSyncTransient;
    layer.weight = e.clipWeight >= 0.0f ? e.clipWeight : 0.5f;
    layer.group = ResolveEventGroup(model.trackLayout, e);
    layer.name = FileNameFromPath(e.pinnedFile);
    layer.filepath = e.pinnedFile;
    layer.fileId = e.pinnedFileId;
    // The sync offset is the distance from the layer's start to the event's time: time 10 with
    // offset 0.5 starts the layer at 9.5.
    layer.startTime = e.time - e.syncOffset;

    AudioFileInfo info;
    // An unreadable file still gets a layer with the event's own length, so the clip keeps its
    // place and is marked unplayable.
    if (!ClipFileInfo(e.pinnedFile, known, &info)) {
        layer.duration = e.duration;
        layer.sourceOffset = 0.0f;
        layer.sourceDuration = e.duration;
        layer.fadeIn = kMissingFadeIn;
        layer.fadeOut = kMissingFadeOut;
        layer.unplayable = true;
        layer.name = kMissingPrefix + layer.name;
        return layer;
    }
    // An override of 1 or 0 is taken as it is; any other value follows the file, giving 1 for more
    // than one channel.
    layer.fmt = e.fmtOverride == 1 || (e.fmtOverride != 0 && info.channels > 1) ? 1 : 0;
    layer.sourceOffset = std::max(0.0f, e.clipSourceOffset);
    // An offset beyond the file's end leaves nothing to play, not a negative length.
    const float available = std::max(FileSeconds(info) - layer.sourceOffset, 0.0f);
    layer.sourceDuration = e.clipSourceDuration > 0.0f ? std::min(available, e.clipSourceDuration) : available;
    const float rate = ClipPitchRate(e);
    layer.duration = layer.sourceDuration / rate;

    // Cut at the project's end; a reversed clip plays its beginning last, so
    // that is what goes.
    const float room = std::max(model.totalDuration - layer.startTime, kMinRoomSeconds);
    if (layer.duration > room) {
        // Timeline seconds times the rate are source seconds. With 10 s of source at rate 2 the
        // layer lasts 5 s; if 3 s of room remain, 4 s of source are dropped and 6 s stay. For a
        // reversed clip the offset moves on by those 4 s.
        const float cut = (layer.duration - room) * rate;
        layer.duration = room;
        layer.sourceDuration = std::max(layer.sourceDuration - cut, 0.0f);
        if (e.clipReverse) layer.sourceOffset += cut;
    }
    layer.reversed = e.clipReverse;
    // The rate as semitones: 2 gives 12 and 0.5 gives -12. Rates within the tolerance give exactly
    // zero, so rounding doesn't count as a pitch change.
    float shift = std::fabs(rate - 1.0f) > kUnityRateTolerance ? 12.0f * std::log2(rate) : 0.0f;
    layer.pitchShift = layer.pitchVarShift = shift;
    float limit = layer.duration * kClipFadeLimitShare;
    // A negative fade asks for the automatic length. Both kinds are held to the same share of the
    // layer, which matters after it was cut short.
    layer.fadeIn = std::min(e.clipFadeIn >= 0.0f ? e.clipFadeIn : ClipAutoFadeIn(layer.duration), limit);
    layer.fadeOut = std::min(e.clipFadeOut >= 0.0f ? e.clipFadeOut : ClipAutoFadeOut(layer.duration), limit);
    return layer;
}

// Needs the layer's final duration, so it runs after ClipLayer. The points spread over the layer,
// but the curves run over the event: a 2 s layer on a 4 s event reads only their first half.
void FillIntensityGain(const SyncEvent& e, ResultBlock& layer) {
    float span = std::max(e.duration, kMinEventSpan);
    for (int i = 0; i < kIntGainPoints; ++i) {
        float u = static_cast<float>(i) / (kIntGainPoints - 1) * layer.duration / span;
        float v = SampleCurve256(e.intensity, u) * e.intensityScale;
        if (e.hasTraceGain) v *= SampleCurve256(e.traceGain, u);
        // NaN has to be caught separately because clamp would let it through.
        layer.intGain[i] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    }
    layer.hasIntGain = true;
}

// Everything the clip layer derives from its event.
bool SameClipLayer(const ResultBlock& a, const ResultBlock& b) {
    // Exact float comparison works because unchanged inputs give the same results again. A new
    // field set by ClipLayer has to be compared here too, or a change in it alone never reaches
    // the list.
    return a.weight == b.weight && a.procMode == b.procMode && a.group == b.group && a.fmt == b.fmt &&
           a.unplayable == b.unplayable && a.name == b.name && a.filepath == b.filepath && a.fileId == b.fileId &&
           a.sourceOffset == b.sourceOffset && a.sourceDuration == b.sourceDuration && a.startTime == b.startTime &&
           a.duration == b.duration && a.fadeIn == b.fadeIn && a.fadeOut == b.fadeOut && a.reversed == b.reversed &&
           a.pitchVarShift == b.pitchVarShift && a.hasIntGain == b.hasIntGain && a.intGain == b.intGain;
}

// Start, fades and gain are left out because they don't alter which source samples are used.
bool SameSourceRegion(const ResultBlock& a, const ResultBlock& b) {
    return a.pitchVarShift == b.pitchVarShift && a.filepath == b.filepath && a.sourceOffset == b.sourceOffset &&
           a.sourceDuration == b.sourceDuration && a.reversed == b.reversed;
}
}  // namespace

ClipSourceFacts ReadClipSourceFacts(const std::string& path) {
    ClipSourceFacts facts;
    facts.path = path;
    facts.fileId = FileIdentityForPath(path).id;
    facts.readable = GetAudioFileInfo(path, &facts.info);
    return facts;
}

void RemakeClipLayer(ProjectModel& model, int eventIdx) {
    SyncClipLayer(model, eventIdx);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // The sync above released the lock before returning, so the index is tested again. The length
    // is copied even when the sync reported no change.
    if (!IsValidEventIndex(model, eventIdx)) return;
    for (const ResultBlock& layer : model.blocks)
        if (layer.eventIdx == eventIdx) {
            model.events[eventIdx].duration = layer.duration;
            return;
        }
}

// Returns true only if the block list changed. An invalid clip and an identical layer both give
// false.
bool SyncClipLayer(ProjectModel& model, int eventIdx, const ClipSourceFacts* known) {
    if (!ValidClip(model, eventIdx)) return false;
    SyncEvent& e = model.events[eventIdx];
    // Facts just read at the pinned path are where the file is now.
    if (!e.pinnedFileId.empty() && !(known && known->path == e.pinnedFile)) {
        std::string moved = LookupFileByPath(e.pinnedFileId, e.pinnedFile);
        if (!moved.empty() && moved != e.pinnedFile) e.pinnedFile = moved;
    }
    // Built before the lock is taken, so opening the file doesn't hold up the threads that need
    // the blocks.
    ResultBlock layer = ClipLayer(model, e, eventIdx, known);
    FillIntensityGain(e, layer);

    // Engine threads render layers in the background: the list changes only under the lock.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    auto it = std::find_if(model.blocks.begin(), model.blocks.end(),
                           [eventIdx](const ResultBlock& b) { return b.eventIdx == eventIdx; });
    if (it != model.blocks.end() && SameClipLayer(*it, layer)) {
        model.hasBlocks = true;
        return false;
    }
    if (it == model.blocks.end()) {
        model.blocks.push_back(std::move(layer));
    } else {
        // What was measured from the same stretch of the same source still holds.
        if (SameSourceRegion(*it, layer)) {
            layer.srcW = it->srcW;
            layer.normGain = it->normGain;
            layer.bandEnergy = it->bandEnergy;
        }
        // The user's settings on the layer outlive its source.
        layer.uid = it->uid;
        layer.userVolume = it->userVolume;
        layer.layerGain = it->layerGain;
        layer.muted = it->muted;
        layer.foldPin = it->foldPin;
        layer.foldTarget = it->foldTarget;
        layer.srcFmt = it->srcFmt;
        // Moving is fine here: the old block is replaced right after and its list is not read
        // again.
        layer.alternatives = std::move(it->alternatives);
        layer.selectedAlternative = it->selectedAlternative;
        *it = std::move(layer);
    }
    RerouteStaleBusBlocks(model);
    ++model.layerGeneration;
    model.hasBlocks = true;
    return true;
}

void RefreshClipEventSource(ProjectModel& model, int eventIdx, const ClipSourceFacts* known) {
    if (!ValidClip(model, eventIdx)) return;
    const SyncEvent& e = model.events[eventIdx];
    AudioFileInfo info;
    // An unreadable file leaves the project length as it is.
    if (!ClipFileInfo(e.pinnedFile, known, &info) || info.sampleRate <= 0) return;
    float remaining = std::max(0.0f, FileSeconds(info) - e.clipSourceOffset);
    if (e.clipSourceDuration > 0.0f) remaining = std::min(remaining, e.clipSourceDuration);
    // For a 10 s file with source offset 4 and no set duration, 6 s remain; at rate 2 they take 3
    // s, so a clip starting at 20 ends at 23. The lower bound on the rate keeps the division
    // finite.
    float end = (e.time - e.syncOffset) + remaining / std::max(ClipPitchRate(e), kMinRateForLength);
    ExtendProjectLength(model, end);
}
