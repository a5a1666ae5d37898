/*
 * Runs a build over the whole model, a time range or one event. BuildEvents draws a seed, gathers
 * the library pools and the source regions still in use, then goes through the events in order,
 * giving each an EventPlan with its pool, terms, tone and pinned layers before the planner for its
 * shape runs. Support layers come next, and FinalPass settles gains, fades, groups and tracks. The
 * blocks mutex is held throughout, or in shorter spells when lockPerChange is set. The model's
 * repetitionMemory carries the use of sounds from one build to the next.
 */
#include "build/BuildRun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <unordered_map>
#include <mutex>
#include <string>
#include <vector>

#include "build/BuildMeasures.h"
#include "build/CurveMatching.h"
#include "build/EventMaterials.h"
#include "build/EventSources.h"
#include "build/KeywordMatchTable.h"
#include "build/LayerPlanning.h"
#include "build/LayerPlans.h"
#include "build/LibraryFeatureTables.h"
#include "build/RandomDraw.h"
#include "build/SourceRegion.h"
#include "build/SwapCandidates.h"
#include "build/SupportLayers.h"
#include "core/AlloyLayers.h"
#include "core/BusLanes.h"
#include "core/Clamp.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "core/TextUtil.h"
#include "core/ShapeType.h"
#include "core/SoundFileReader.h"
#include "library/AudioFileHelpers.h"
#include "library/ClipEventSource.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryCollection.h"
#include "library/SourceEnvelope.h"

namespace {

constexpr uint32_t kSeedEventMix = 0xC2B2AE3Du;
constexpr uint32_t kSeedBuildMix = 0x85EBCA77u;
constexpr uint32_t kScatterSeedBuildMix = 0x85EBCA6Bu;
constexpr uint32_t kGoldenMix = 0x9E3779B9u;
constexpr float kJitterSpan = 0.15f;
constexpr float kMinJitterAmount = 0.001f;
constexpr float kStoredWeightFloor = 0.1f;
constexpr float kStoredWeightSpan = 0.8f;
constexpr float kHeroToneFactor = 1.5f;
constexpr float kMinToneSpan = 0.01f;
constexpr float kLayerCountPeak = 0.8f;
constexpr float kHeroLayerFactor = 1.5f;
constexpr size_t kMinFreeSlots = 512;
constexpr size_t kReserveSlots = 2048;
constexpr float kPinnedWindowMargin = 0.12f;
constexpr float kPinnedMinDuration = 0.1f;
constexpr float kFadesShareLimit = 0.75f;
constexpr float kFillGainAlpha = 0.12f;
constexpr float kLayerGainAlpha = 0.3f;
constexpr float kFadeEndShare = 0.45f;
constexpr float kFadesEndShare = 0.9f;
constexpr float kRepetitionDecay = 0.9f;
constexpr float kRepetitionFloor = 0.05f;

struct FadeShares {
    float in, minIn, out, minOut;
};
constexpr FadeShares kSpotPinFades{0.12f, 0.02f, 0.18f, 0.04f};
constexpr FadeShares kOtherPinFades{0.08f, 0.02f, 0.12f, 0.04f};

std::atomic<bool> gExtendShortSources{true};

uint32_t CalendarClock() { return static_cast<uint32_t>(std::time(nullptr)); }
std::atomic<detail::BuildClockFn> gBuildClock{&CalendarClock};

// Each shift and each odd multiplication can be undone, so different inputs give different
// results. Zero stays zero, so the callers OR in 1 to get a seed that is not zero.
uint32_t Finalise32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}


bool InRange(const SyncEvent& event, float rangeStart, float rangeEnd) {
    return event.time < rangeEnd && event.time + event.duration > rangeStart;
}

// The paths the event's layers play now, which its rebuild should avoid.
void CollectRebuiltPaths(const ProjectModel& model, int32_t eventIdx) {
    auto& set = const_cast<ProjectModel&>(model).rebuildSet;
    const SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx) continue;
        set.insert(layer.filepath);
        if (layer.procMode == ProcAlloy) {
            set.insert(layer.alloyMid.filepath);
            set.insert(layer.alloyHigh.filepath);
            // An envelope sound the event remembers in alloyShapeFile is left off the list, so it
            // is not among the paths to avoid.
            if (event.alloyShapeFile.empty()) set.insert(layer.alloyEnv.filepath);
        }
        if (layer.procMode == ProcScatter)
            for (const ScatterSource& s : layer.scatterSources) set.insert(s.filepath);
    }
    set.erase(std::string());
}

void RemoveRebuiltLayers(ProjectModel& model, int32_t eventIdx, bool ranged, float rangeStart, float rangeEnd) {
    const int32_t count = static_cast<int32_t>(model.events.size());
    std::erase_if(model.blocks, [&](const ResultBlock& layer) {
        // A build of one event drops its layers even when the event is locked. Otherwise layers of
        // locked events, of events outside the range and of no valid event stay.
        if (eventIdx >= 0) return layer.eventIdx == eventIdx;
        if (layer.eventIdx < 0 || layer.eventIdx >= count) return false;
        const SyncEvent& event = model.events[static_cast<size_t>(layer.eventIdx)];
        return !event.locked && (!ranged || InRange(event, rangeStart, rangeEnd));
    });
}

std::vector<const LibraryFile*> EventPool(const LibraryCollection& collection, const SyncEvent& event, int32_t bus,
                                          const std::vector<std::vector<const LibraryFile*>>& busPools,
                                          const std::vector<const LibraryFile*>& allPool) {
    if (event.libFilter[0]) {
        std::vector<const LibraryFile*> pool = CollectMaterialFiles(collection, bus, event.libFilter);
        // A filter that finds nothing on the bus is tried on the whole library but is not dropped,
        // so the pool can come out empty.
        if (pool.empty()) pool = CollectMaterialFiles(collection, -1, event.libFilter);
        return pool;
    }
    if (bus >= 0 && static_cast<size_t>(bus) < busPools.size() && !busPools[static_cast<size_t>(bus)].empty())
        return busPools[static_cast<size_t>(bus)];
    return allPool;
}

}  // namespace

namespace detail {

ToneProfile SurroundingTone(const ProjectModel& model, const SyncEvent& event, int32_t i, float start) {
    if (event.hero) return {};
    ToneProfile tone = SumOverlappingBlockProfile(model, start, start + event.duration, i);
    for (size_t j = 0; j < model.events.size(); ++j) {
        const SyncEvent& other = model.events[j];
        if (static_cast<int32_t>(j) == i || !other.hero) continue;
        const float otherStart = other.time - other.syncOffset;
        const float overlap =
            std::min(start + event.duration, otherStart + other.duration) - std::max(start, otherStart);
        if (!(overlap > 0.0f)) continue;
        float tilt[kTiltBands];
        SpectralTiltProfile(other.weightCenter, tilt);
        // A hero covering 1 s of a 2 s event adds 0.75 of its tilt: 1 / 2 x 1.5.
        const float share = overlap / std::max(kMinToneSpan, event.duration) * kHeroToneFactor;
        for (int b = 0; b < kTiltBands; ++b) tone.bands[b] += share * tilt[b];
    }
    return tone;
}

}  // namespace detail

int32_t PlannedLayerCount(const SyncEvent& event, int32_t limit) {
    // Spread 0 gives 3 layers, 0.5 gives 5 and 1 gives 6; a peak above 0.8 adds one, and a hero
    // turns 7 into 11 before the limit applies.
    int32_t n = static_cast<int32_t>(Clamp01(event.spread) * 3.0f + 0.5f) + 3;
    if (PeakIntensity(event) > kLayerCountPeak) ++n;
    if (event.hero) n = static_cast<int32_t>(static_cast<float>(n) * kHeroLayerFactor + 0.5f);
    n = std::min(n, limit);
    // Applied after the limit. BuildEvents passes a limit no higher than fillLayers for such an
    // event, so the plan then asks for exactly fillLayers.
    if (event.shape == ShapeFill && event.fillLayers > 0) n = std::max(n, event.fillLayers);
    return n;
}

namespace {

// Seconds of sound in the file; 0 when it cannot be read.
float ReadDuration(const std::string& path, int32_t* channels = nullptr) {
    SoundReader reader;
    if (!OpenSoundReader(path, reader) || reader.info.samplerate <= 0) return 0.0f;
    if (channels) *channels = reader.info.channels;
    return static_cast<float>(static_cast<double>(reader.info.frames) / reader.info.samplerate);
}

// The pinned path's file name without its extension.
std::string PathStem(const std::string& path) {
    return std::filesystem::path(FileNameFromPath(path)).stem().string();
}

struct PinMatch {
    const LibraryFile* file = nullptr;
    bool byMember = false;
};

const LibraryFile* PoolFileById(const std::vector<const LibraryFile*>& pool, const std::string& id) {
    if (id.empty()) return nullptr;
    for (const LibraryFile* f : pool)
        if (f->fileId == id) return f;
    return nullptr;
}

const LibraryFile* PoolFileByPath(const std::vector<const LibraryFile*>& pool, const std::string& path) {
    for (const LibraryFile* f : pool)
        if (f->path == path) return f;
    return nullptr;
}

// Tries the surest match first: id, exact path, the path FirstMemberOf gives, then the members
// listed for the file. With the id first, a library file now under another path still matches.
PinMatch FindPinnedFile(const std::vector<const LibraryFile*>& pool, const std::string& path, const std::string& id) {
    if (const LibraryFile* f = PoolFileById(pool, id)) return {f, false};
    if (const LibraryFile* f = PoolFileByPath(pool, path)) return {f, false};
    const std::string key = FirstMemberOf(path);
    if (key != path)
        if (const LibraryFile* f = PoolFileByPath(pool, key)) return {f, false};
    for (const ChannelMember& m : LoadMembersSidecar(path)) {
        // A member with an id is looked up by that alone; its path is not tried when the pool
        // lacks the id.
        const LibraryFile* f = m.fileId.empty() ? PoolFileByPath(pool, m.path) : PoolFileById(pool, m.fileId);
        if (f) return {f, true};
    }
    return {};
}

void MakePinnedLayers(EventPlan& plan) {
    SyncEvent& event = plan.event;
    const float weight = EventWeightAt(event, SyncFraction(event));
    for (size_t j = 0; j < event.pinnedFiles.size(); ++j) {
        const std::string id = j < event.pinnedFileIds.size() ? event.pinnedFileIds[j] : std::string();
        if (!id.empty()) {
            const std::string found = LookupFileByPath(id, event.pinnedFiles[j]);
            // The path found for the id replaces the stored one, so the pool search below goes by
            // it.
            if (!found.empty()) event.pinnedFiles[j] = found;
        }
        const std::string& path = event.pinnedFiles[j];
        const PinMatch match = FindPinnedFile(plan.pool, path, id);

        ResultBlock layer = EventSpanLayer(plan, static_cast<int32_t>(j), ProcSyncTransient);
        layer.weight = weight;
        // Lets the region choice below work on a file the pool lacks. It is declared outside the
        // branch because file points at it until the region is chosen. Its duration is 0 when the
        // file cannot be read.
        LibraryFile stand;  // the pinned file itself when no library has it
        const LibraryFile* file = match.file;
        if (file) {
            // Found through a member, the layer plays the library's file but keeps the name of the
            // pinned one.
            layer.name = match.byMember ? PathStem(path) : file->name;
            layer.filepath = file->path;
            layer.fileId = file->fileId;
            layer.srcW = Clamp01(file->weight);
        } else {
            layer.name = PathStem(path);
            layer.filepath = path;
            layer.fileId = id;
            stand.path = path;
            stand.name = layer.name;
            stand.fileId = id;
            stand.duration = ReadDuration(path);
            file = &stand;
        }

        const SourceRegion region =
            ChooseSourceRegion(*file, event.duration, event.shape, plan.seed, event.intensity.data(),
                               event.intensityScale, SyncFraction(event), &plan.usedSources, nullptr);
        layer.sourceOffset = region.start;
        layer.sourceDuration = region.length;
        layer.audioSyncOffset = region.hitTime;
        layer.syncTransient = true;
        ApplyPitchVariation(layer, event.pitchVariation, plan.seed);
        float length = region.length;
        // Turns source seconds into timeline seconds: 3 s of source at rate 2 last 1.5 s.
        length /= PlaybackRate(layer.pitchShift);

        // Where the region would have to start for its hit to fall on the event's time. With
        // event.time and plan.start 5, hitTime 0.5, duration 1 and length 3, T is 4.5: the layer
        // runs from 4.88 to 6.12, and sourceOffset moves on by 0.38 s to make up for the later
        // start.
        const float T = event.time - region.hitTime;
        if (event.shape == ShapeFill) {
            layer.fadeIn = 0.0f;
            layer.fadeOut = 0.0f;
        } else {
            layer.startTime = std::max(plan.start - kPinnedWindowMargin, T);
            const float end = std::min(plan.start + event.duration + kPinnedWindowMargin, T + length);
            // The floor of 0.1 s matters when the sound is over before the window opens, where end
            // falls below startTime.
            layer.duration = std::max(end - layer.startTime, kPinnedMinDuration);
            if (T < layer.startTime) layer.sourceOffset += layer.startTime - T;
            const bool spot = event.shape == ShapeSpot || event.shape == ShapeBloom;
            const FadeShares& f = spot ? kSpotPinFades : kOtherPinFades;
            float proposedIn = region.fadeIn, proposedOut = region.fadeOut;
            // Spot and bloom keep the fades that came with the region; other shapes take theirs
            // from the event's curve. The layer's ends are passed as shares of the event, so a
            // start before the event gives a negative share.
            if (!spot) {
                const float d = std::max(kCurveMinEventDuration, event.duration);
                IntensityCurveFades(event, (layer.startTime - plan.start) / d,
                                    (layer.startTime + layer.duration - plan.start) / d, weight, layer.duration,
                                    proposedIn, proposedOut);
            }
            // The longest of three wins: a share of the duration, a fixed floor and the proposal.
            // A spot pin of 1.24 s gets at least 0.149 s in and 0.223 s out.
            layer.fadeIn = std::max(std::max(f.in * layer.duration, f.minIn), proposedIn);
            layer.fadeOut = std::max(std::max(f.out * layer.duration, f.minOut), proposedOut);
            ScaleFadesWithin(layer, kFadesShareLimit);
        }
        layer.fmt = LayerStereoFlag(event, CachedChannelCount(layer.filepath));
        ApplyIntensityCurveToBlock(event, layer);
        if (match.file) RecordChosenSound(plan, *match.file, layer.sourceOffset, layer.sourceDuration);
        AppendPlannedLayer(plan, std::move(layer));
        ++plan.pinned;
    }
}

void RunPlan(EventPlan& plan) {
    const SyncEvent& event = plan.event;
    const bool washShape = event.shape == ShapeBloom || event.shape == ShapeContour;
    // The alloy flag counts for spot, bloom and contour only; a fill or scatter event with it set
    // still goes to its own planner.
    if (event.alloy && (event.shape == ShapeSpot || washShape)) {
        PlanAlloy(plan);
        return;
    }
    switch (event.shape) {
        case ShapeSpot: PlanSpot(plan); break;
        case ShapeFill: PlanFill(plan); break;
        case ShapeBloom:
        case ShapeContour: PlanWash(plan); break;
        case ShapeScatter: PlanScatter(plan); break;
        default: PlanLayers(plan); break;
    }
}

// Layer gains by rank within each event, fades kept inside each layer.
void SetGainsAndFades(ProjectModel& model, int32_t eventIdx) {
    const size_t eventCount = model.events.size();
    std::vector<int32_t> supportTotal(eventCount, 0), supportSeen(eventCount, 0), otherSeen(eventCount, 0);
    // Counted ahead because the other layers rank after all of the event's support layers,
    // wherever those stand in the list.
    for (const ResultBlock& layer : model.blocks)
        if (layer.support && layer.eventIdx >= 0 && static_cast<size_t>(layer.eventIdx) < eventCount)
            ++supportTotal[static_cast<size_t>(layer.eventIdx)];
    for (ResultBlock& layer : model.blocks) {
        if (layer.eventIdx >= 0 && static_cast<size_t>(layer.eventIdx) < eventCount) {
            const size_t e = static_cast<size_t>(layer.eventIdx);
            const SyncEvent& event = model.events[e];
            // With two support layers the first other layer has rank 2 and a gain of 1 / 1.6 =
            // 0.625, or 1 / 1.24 = 0.806 in a fill event; rank 0 has full gain.
            const int32_t rank = layer.support ? supportSeen[e]++ : otherSeen[e]++ + supportTotal[e];
            // Locked events keep their gains unless this build was for that very event. The fade
            // limits below apply to them as well.
            if (!event.locked || layer.eventIdx == eventIdx) {
                if (layer.procMode == ProcAlloy)
                    layer.layerGain = kAlloyLayerGain;
                else if (layer.procMode == ProcScatter)
                    layer.layerGain = 1.0f;
                else
                    layer.layerGain =
                        1.0f / (static_cast<float>(rank) * (event.shape == ShapeFill ? kFillGainAlpha : kLayerGainAlpha) + 1.0f);
            }
        }
        // The negated test also catches a NaN duration, which would give the clamps below NaN
        // bounds.
        if (!(layer.duration > 0.0f)) {
            layer.fadeIn = 0.0f;
            layer.fadeOut = 0.0f;
            continue;
        }
        layer.fadeIn = std::clamp(layer.fadeIn, 0.0f, kFadeEndShare * layer.duration);
        layer.fadeOut = std::clamp(layer.fadeOut, 0.0f, kFadeEndShare * layer.duration);
        ScaleFadesWithin(layer, kFadesEndShare);
    }
}

void AddUse(std::unordered_map<std::string, float>& memory, const std::string& path) {
    if (!path.empty()) memory[path] += 1.0f;
}

void UpdateRepetitionMemory(ProjectModel& model, int32_t eventIdx) {
    for (auto it = model.repetitionMemory.begin(); it != model.repetitionMemory.end();) {
        // Decay comes before the new uses are added, so those count in full. A sound used once and
        // not again falls below 0.05 and is forgotten on the 29th later build; one used by a
        // single layer in each build nears 10.
        it->second *= kRepetitionDecay;
        it = it->second < kRepetitionFloor ? model.repetitionMemory.erase(it) : std::next(it);
    }
    for (const ResultBlock& layer : model.blocks) {
        // A build of one event adds only that event's sounds, though the decay above has reached
        // all entries.
        if (eventIdx >= 0 && layer.eventIdx != eventIdx) continue;
        AddUse(model.repetitionMemory, layer.filepath);
        if (layer.procMode == ProcAlloy) {
            AddUse(model.repetitionMemory, layer.alloyMid.filepath);
            AddUse(model.repetitionMemory, layer.alloyHigh.filepath);
            AddUse(model.repetitionMemory, layer.alloyEnv.filepath);
        }
        if (layer.procMode == ProcScatter)
            for (const ScatterSource& s : layer.scatterSources) AddUse(model.repetitionMemory, s.filepath);
    }
}

bool StartsBefore(const ResultBlock& a, const ResultBlock& b) { return NanLastLess(a.startTime, b.startTime); }

void FinalPass(ProjectModel& model, int32_t eventIdx, bool lockPerChange) {
    // Ranks follow the order of the blocks, so the gains are set before the sort by time can
    // change it.
    SetGainsAndFades(model, eventIdx);
    for (ResultBlock& layer : model.blocks)
        if (IsValidEventIndex(model, layer.eventIdx))
            layer.group = ResolveEventGroup(model.trackLayout, model.events[static_cast<size_t>(layer.eventIdx)]);
    if (!lockPerChange) std::stable_sort(model.blocks.begin(), model.blocks.end(), StartsBefore);
    const int busCount = ActiveBusCount(model.trackLayout);
    for (int b = 0; b < busCount; ++b)
        model.trackLayout.groups[b].lanes = RerouteBlocksToTracks(model.events, model.blocks, b);
    for (ResultBlock& layer : model.blocks) {
        // A block whose group is not an active bus keeps the track it has.
        if (layer.group >= 0 && layer.group < busCount)
            layer.track = GroupOrderIndex(model.trackLayout, layer.group) + layer.groupTrack;
        // This reaches the layers of locked events too: any shift beyond the variation is dropped.
        layer.pitchShift = layer.pitchVarShift;
    }
    model.rebuildSet.clear();
    UpdateRepetitionMemory(model, eventIdx);
    PublishBlockCount(model);
    model.hasBlocks = true;
    ++model.layerGeneration;
}

}  // namespace

bool ExtendShortSources() { return gExtendShortSources.load(std::memory_order_relaxed); }
void SetExtendShortSources(bool on) { gExtendShortSources.store(on, std::memory_order_relaxed); }

uint32_t BuildSeed(uint32_t clockSeconds, int32_t seedSalt, int32_t eventIdx, uint32_t buildCount) {
    // With index -1 the event term is zero, while event 0 adds the constant itself. buildCount
    // sets builds within the same second apart. The arithmetic is unsigned, so it may wrap.
    const uint32_t mixed = (clockSeconds ^ static_cast<uint32_t>(seedSalt)) ^
                           (static_cast<uint32_t>(eventIdx + 1) * kSeedEventMix) ^ (buildCount * kSeedBuildMix);
    return mixed * kDrawMultiplier + kDrawIncrement;
}

float JitterValue(float value, float amount, uint32_t& seed) {
    // A negative value passes through untouched, as does any value when the amount is tiny or NaN.
    // No draw is made then, so the seed stays as it was.
    if (value < 0.0f || !(amount >= kMinJitterAmount)) return value;
    const float r = static_cast<float>(DrawUnit(seed));
    // Moves the value by at most 0.15 x amount: amount 1 and r 0.9 turn 0.5 into 0.62.
    return ClampOrLow(value + (r - 0.5f) * 2.0f * kJitterSpan * amount, 0.0f, 1.0f);
}

int32_t LayerStereoFlag(const SyncEvent& event, int32_t channels) {
    if (event.fmtOverride == 0) return 0;
    if (event.fmtOverride == 1) return 1;
    return channels > 1 ? 1 : 0;
}

uint32_t VariationScatterSeed(uint32_t seed, int32_t salt) {
    // Setting the last bit keeps the result from being zero. With salt 0 the seed itself is mixed.
    return Finalise32(seed ^ (static_cast<uint32_t>(salt) * kGoldenMix)) | 1u;
}

float UnscaleWeight(float weight) {
    // 0.1 becomes 0, 0.3 becomes 0.25 and 0.9 becomes 1; weights beyond those are held to the
    // ends.
    return ClampOrLow((weight - kStoredWeightFloor) / kStoredWeightSpan, 0.0f, 1.0f);
}

void SortBlocksByTime(ProjectModel& model) {
    // The mutex is recursive, so a caller that already holds it, as BuildEvents does, can call
    // this.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    if (std::is_sorted(model.blocks.begin(), model.blocks.end(), StartsBefore)) return;
    std::stable_sort(model.blocks.begin(), model.blocks.end(), StartsBefore);
}

uint32_t BuildClockSeconds() { return gBuildClock.load()(); }

// A null clock brings back the calendar clock, so BuildClockSeconds still has a function to call.
void detail::SetBuildClock(BuildClockFn clock) { gBuildClock.store(clock ? clock : &CalendarClock); }

uint32_t DrawScatterSeed(ProjectModel& model, uint32_t& seed, int32_t eventIdx) {
    NextDrawBits(seed);
    // Counting in unsigned lets the counter wrap, where signed overflow would be undefined. Both
    // the counter and the caller's seed move on with each draw, so repeated draws for one event
    // mix different values.
    model.buildCount = static_cast<int32_t>(static_cast<uint32_t>(model.buildCount) + 1u);
    const uint32_t x = (static_cast<uint32_t>(model.buildCount) * kScatterSeedBuildMix) ^
                       (static_cast<uint32_t>(eventIdx) * kGoldenMix) ^ seed;
    return Finalise32(x) | 1u;
}

void BuildEvents(ProjectModel& model, LibraryCollection& collection, int eventIdx, float rangeStart, float rangeEnd,
                 bool lockPerChange, bool keepAnalysisCaches, int seedSalt) {
    UpdateLibraryFeatureTables(collection);
    std::unique_lock<std::recursive_mutex> hold(model.blocksMutex, std::defer_lock);
    if (!lockPerChange) hold.lock();

    model.buildCount = static_cast<int32_t>(static_cast<uint32_t>(model.buildCount) + 1u);
    uint32_t seed = BuildSeed(BuildClockSeconds(), seedSalt, eventIdx, static_cast<uint32_t>(model.buildCount));
    if (!keepAnalysisCaches) ClearSourceProfileCaches();

    const int busCount = ActiveBusCount(model.trackLayout);
    std::vector<std::vector<const LibraryFile*>> busPools(static_cast<size_t>(busCount));
    for (int b = 0; b < busCount; ++b) busPools[static_cast<size_t>(b)] = CollectMaterialFiles(collection, b, nullptr);
    const std::vector<const LibraryFile*> allPool = CollectMaterialFiles(collection, -1, nullptr);

    const bool single = IsValidEventIndex(model, eventIdx);
    // The range counts only when no event index is given and 0 <= start < end; with a negative
    // index, any other pair, such as -1 and -1, means the whole model.
    const bool ranged = eventIdx < 0 && rangeStart >= 0.0f && rangeEnd > rangeStart;
    model.rebuildSet.clear();
    // Must come before the old layers are removed, as the paths are read from them.
    if (single) CollectRebuiltPaths(model, eventIdx);

    if (!lockPerChange) {
        RemoveRebuiltLayers(model, eventIdx, ranged, rangeStart, rangeEnd);
        PublishBlockCount(model);
    } else {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        SortBlocksByTime(model);
        // Leaves room for at least 512 more blocks, so that many additions do not make the list
        // move its blocks. The old layers are not removed here in this mode.
        if (model.blocks.capacity() - model.blocks.size() < kMinFreeSlots)
            model.blocks.reserve(model.blocks.size() + kReserveSlots);
        PublishBlockCount(model);
    }

    std::unordered_map<std::string, uint64_t> groupIds;
    for (const LibraryFile* f : allPool)
        if (f->groupId != 0) groupIds.emplace(f->path, f->groupId);
    std::vector<char> hasLayers(model.events.size(), 0);
    std::vector<UsedRegion> usedSources;
    for (const ResultBlock& layer : model.blocks) {
        // Filled for a build of one event only; the clip and bed branch below uses it to find
        // events that have no layers yet.
        if (single && layer.eventIdx >= 0 && static_cast<size_t>(layer.eventIdx) < hasLayers.size())
            hasLayers[static_cast<size_t>(layer.eventIdx)] = 1;
        if (layer.filepath.empty() || layer.muted) continue;
        std::string key = FirstMemberOf(layer.filepath);
        const auto group = groupIds.find(key);
        const uint64_t groupId = group == groupIds.end() ? 0 : group->second;
        usedSources.push_back({std::move(key), layer.sourceOffset, layer.sourceDuration, layer.startTime, groupId});
    }

    for (int32_t i = 0; i < static_cast<int32_t>(model.events.size()); ++i) {
        SyncEvent& event = model.events[static_cast<size_t>(i)];
        if (event.shape == ShapeClip || event.shape == ShapeBed) {
            // Whole and ranged builds renew clip and bed layers even for locked events or ones
            // outside the range. A build of one event renews its own, and also fills in any other
            // clip or bed event that has no layers.
            if (eventIdx < 0 || i == eventIdx || !hasLayers[static_cast<size_t>(i)]) {
                std::unique_lock<std::recursive_mutex> sync(model.blocksMutex, std::defer_lock);
                if (lockPerChange) sync.lock();
                if (event.shape == ShapeBed)
                    SyncBedLayers(model, i);
                else
                    SyncClipLayer(model, i);
                PublishBlockCount(model);
            }
            continue;
        }
        if (eventIdx >= 0 && i != eventIdx) continue;
        // Locking holds off whole and ranged builds only; a locked event asked for by index is
        // rebuilt.
        if (eventIdx < 0 && event.locked) continue;
        if (ranged && !InRange(event, rangeStart, rangeEnd)) continue;

        const int32_t bus = ResolveEventGroup(model.trackLayout, event);
        const std::vector<const LibraryFile*> pool = EventPool(collection, event, bus, busPools, allPool);
        EventPlan plan(model, event, pool, seed, usedSources);
        plan.index = i;
        plan.start = event.time - event.syncOffset;
        plan.seedSalt = seedSalt;
        plan.lockPerChange = lockPerChange;
        model.weightAny = event.weightAny;
        plan.terms = ParseKeywordTerms(event.keywords);
        plan.limit = event.shape == ShapeFill && event.fillLayers > 0 ? std::min(event.fillLayers, kFillLayerLimit)
                                                                       : kDefaultLayerLimit;
        // Terms and pool differ from event to event, so matches kept for the one before must not
        // be used here.
        ClearKeywordMatchCache(model);

        // MakePinnedLayers reads only the lists, so a pin held in the single field is copied into
        // them first. The list is then no longer empty, and the next build skips this.
        if (event.pinnedFiles.empty() && event.pinned && !event.pinnedFile.empty()) {
            event.pinnedFiles.push_back(event.pinnedFile);
            if (event.pinnedFileIds.empty() && !event.pinnedFileId.empty()) event.pinnedFileIds.push_back(event.pinnedFileId);
        }
        // The event's index goes into the miss list at most once. A scatter event then goes on
        // without terms, while other shapes keep theirs.
        if (KeywordsMatchNothing(model, pool, plan.terms)) {
            if (std::find(model.keywordMissEvents.begin(), model.keywordMissEvents.end(), i) ==
                model.keywordMissEvents.end())
                model.keywordMissEvents.push_back(i);
            if (event.shape == ShapeScatter) plan.terms.clear();
        }
        plan.tone = detail::SurroundingTone(model, event, i, plan.start);
        plan.planned = PlannedLayerCount(event, plan.limit);
        // Pins go in first, so plan.pinned is set when the planner runs. Scatter events and events
        // with an empty pool get no pinned layers here.
        if (!event.pinnedFiles.empty() && !pool.empty() && event.shape != ShapeScatter) MakePinnedLayers(plan);
        RunPlan(plan);
    }

    // Support layers must be in place before FinalPass, as their number sets the rank of the
    // others.
    AddSupportLayers(model, collection, eventIdx, rangeStart, rangeEnd);
    std::unique_lock<std::recursive_mutex> finalLock(model.blocksMutex, std::defer_lock);
    // FinalPass takes no lock itself, so with lockPerChange the mutex is taken here; otherwise
    // hold still has it.
    if (lockPerChange) finalLock.lock();
    FinalPass(model, eventIdx, lockPerChange);
}
