/*
 * Turns one event's plan into result layers, with a separate planner for Spot, Alloy, Fill,
 * Scatter and Layer-plan events. A planner settles how many layers it wants, picks a sound for
 * each from the plan's pool, places it in time, and hands it to AppendPlannedLayer, which stores
 * it in the model and publishes the new count. The plan carries the shared state: seed, sounds
 * chosen for the event, sources used by the build, and running tone and character sums. Picks read
 * that state, so each sound has to be recorded before the next is chosen. Where no sound is found,
 * a sketch placeholder takes the layer's place.
 */
#include "build/LayerPlans.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

#include "build/AlloyBandSwap.h"
#include "build/BuildMeasures.h"
#include "build/BuildRun.h"
#include "build/CandidateRanking.h"
#include "build/CurveMatching.h"
#include "build/LayerPlanning.h"
#include "build/RandomDraw.h"
#include "build/ScatterLayers.h"
#include "build/ScatterHitAssignment.h"
#include "build/SourceRegion.h"
#include "build/SwapCandidates.h"
#include "build/UsedSounds.h"
#include "core/Clamp.h"
#include "core/AlloyLayers.h"
#include "core/DesignedNames.h"
#include "core/EventCurves.h"
#include "core/ScatterSources.h"
#include "core/ShapeType.h"
#include "core/SoundFileReader.h"
#include "library/AudioFileHelpers.h"
#include "library/SourceEnvelope.h"

namespace {

// A band sum has to exceed this before the event's tone counts as known; see ToneOrNone.
constexpr float kMinTone = 0.01f;
constexpr int32_t kRankCount = 16;
constexpr float kLooseWeight = 0.5f;
constexpr float kWeightStep = 0.15f;
constexpr float kWeightWindow = 0.05f;
constexpr float kReuseExtra = 0.25f;
constexpr float kSpotWindowMargin = 0.12f;
constexpr float kSpotMinDuration = 0.1f;
constexpr float kSpotFadeInShare = 0.02f, kSpotMinFadeIn = 0.01f;
constexpr float kSpotFadeOutShare = 0.04f, kSpotMinFadeOut = 0.03f;
constexpr float kSpotFadesShare = 0.8f;
// Total width of the weight range that a full spread opens: at spread 1 the outer Spot layers sit
// 0.25 below and above the event's weight.
constexpr float kSpreadReach = 0.5f;
constexpr int32_t kFillRankCount = 32;
constexpr size_t kFillDrawPool = 8;
constexpr float kFillMinSpan = 0.1f;
constexpr float kFillWiden = 0.05f;
constexpr float kFillChunkStep = 0.12f;
constexpr int32_t kFillMaxChunks = 3;
constexpr uint32_t kFillPickMix = 0x9E3779B1u;
constexpr float kFillMinSigma = 0.05f;
constexpr float kFillGainFalloff = 1.8f;
constexpr float kFillMaxGain = 2.8f;
constexpr float kFillMinSmoothing = 0.005f;
constexpr int32_t kScatterMaxSounds = 12;
constexpr int32_t kScatterDefaultSounds = 3;
constexpr float kScatterOneAbove = 0.02f;
constexpr float kScatterSpan = 0.18f;
constexpr float kScatterBelow = 0.06f;
constexpr float kScatterRankIntensity = 0.5f;
constexpr size_t kScatterDrawPool = 6;
constexpr float kScatterFadeIn = 0.003f;
constexpr float kScatterFadeOutShare = 0.1f, kScatterMaxFadeOut = 0.02f;
constexpr float kLayerThresholdShare = 0.88f;
constexpr float kLayerThresholdBase = 0.05f;
constexpr float kLayerEdgeJitter = 0.05f;
// Together with kLayerMinSpan this adds up to 1, so the lower bound of a layer's end in PlanLayers
// cannot pass the upper bound of 1 that std::clamp is given there.
constexpr float kLayerMaxStart = 0.95f;
constexpr float kLayerMinSpan = 0.05f;
constexpr float kLayerMinSeconds = 0.06f;

const std::vector<KeywordTerm> kNoTerms;

// The tone sums start empty and grow in RecordChosenSound. Until one band passes kMinTone there is
// nothing to compare with, and the null result makes the ranking run without a tone profile.
const ToneProfile* ToneOrNone(const EventPlan& plan) {
    for (float v : plan.tone.bands)
        if (v > kMinTone) return &plan.tone;
    return nullptr;
}

// The value -1 stands for no mean yet. It also keeps the first pick of an event, when chosenCount
// is 0, from dividing by zero.
float MeanCharacter(const EventPlan& plan) {
    return plan.chosenCount >= 1 ? plan.characterSum / static_cast<float>(plan.chosenCount) : -1.0f;
}

// Whether the path is one of the event's pinned files or a member listed
// beside one of them.
bool IsPinnedSound(const SyncEvent& event, const std::string& path) {
    // The direct comparison comes first, so a pin's member list is loaded only when the pin itself
    // does not match. That loading is repeated for each path asked about, which is why AskSounds
    // calls this only for events with pins.
    for (const std::string& pin : event.pinnedFiles) {
        if (pin == path) return true;
        for (const ChannelMember& m : LoadMembersSidecar(pin))
            if (m.path == path) return true;
    }
    return false;
}

// The sort is stable, so files with equal scores keep the order the ranking gave them, and the
// choice for a given seed does not depend on how the sort treats ties.
void SortByScore(std::vector<ScoredFile>& list) {
    std::stable_sort(list.begin(), list.end(), [](const ScoredFile& a, const ScoredFile& b) { return a.score > b.score; });
}

// One request of the sound choice, with the filters every request shares.
struct SoundRequest {
    float weight = 0.0f;
    float length = 0.0f;
    float intensity = 0.0f;
    bool keywords = true;
    bool context = true;  // tone, mean character and chosen count of the event
    int32_t limit = kRankCount;
    // When false, the score is not lowered for earlier use in the build. Sounds this event has
    // already chosen, and its pinned files, are dropped regardless.
    bool reuse = true;
};

// Ranks the pool for one request, then scales and filters the scores. The filters run after the
// ranking has cut the list to q.limit, so a short or empty result does not mean the pool holds
// nothing else; ChooseSound relies on its looser requests for that case. The returned list is not
// sorted again after the scaling.
std::vector<ScoredFile> AskSounds(EventPlan& plan, const SoundRequest& q) {
    std::vector<ScoredFile> list =
        RankCandidates(plan.model, plan.pool, q.weight, q.length, plan.event.shape, q.keywords ? plan.terms : kNoTerms,
                       q.limit, q.intensity, q.context ? ToneOrNone(plan) : nullptr,
                       q.context ? MeanCharacter(plan) : -1.0f, q.context ? plan.chosenCount : 0);
    for (ScoredFile& s : list) {
        if (q.reuse)
            s.score *= ReuseFactor(s.file->path, plan.chosen, plan.usedSources, kReuseExtra, plan.start,
                                   s.file->groupId);
        if (ListHasLibraryFile(s.file->path, s.file->groupId, plan.chosen)) s.score = 0.0f;
        if (!plan.event.pinnedFiles.empty() && IsPinnedSound(plan.event, s.file->path)) s.score = 0.0f;
    }
    // Written as a negated comparison so that a NaN score is dropped along with zero and negative
    // ones; a plain test for score <= 0 would let NaN through to the sort and the sums.
    std::erase_if(list, [](const ScoredFile& s) { return !(s.score > 0.0f); });
    return list;
}

// The sound of a Spot layer (with the ladder of looser requests) or of a
// Layer-plan layer (the first request only); none when nothing fits.
const LibraryFile* ChooseSound(EventPlan& plan, float weight, float length, float intensity, bool ladder) {
    SoundRequest q;
    q.weight = weight;
    q.length = length;
    q.intensity = intensity;
    std::vector<ScoredFile> list = AskSounds(plan, q);
    // Tells whether the list came from a request near the wanted weight. Only then does narrowing
    // to the nearest weights make sense, so the looser requests below clear it.
    bool window = ladder;
    if (ladder && list.empty()) {
        // Tries one step above before one step below. For a weight of 0.5 the requests go to 0.5,
        // 0.65 and 0.35, each only if the one before found nothing; Clamp01 keeps the steps inside
        // 0..1 near the ends.
        q.weight = Clamp01(weight + kWeightStep);
        list = AskSounds(plan, q);
        if (list.empty()) {
            q.weight = Clamp01(weight - kWeightStep);
            list = AskSounds(plan, q);
        }
    }
    if (ladder && list.empty()) {
        window = false;
        // Chosen sounds are removed only after the ranking has cut its list, so the limits grow
        // with them. With 3 chosen sounds the last two requests rank 22 and 30 files, which leaves
        // room for files the event does not have yet.
        const int32_t used = static_cast<int32_t>(plan.chosen.size());
        SoundRequest any = q;
        any.weight = -1.0f;
        SoundRequest loose;
        loose.weight = kLooseWeight;
        loose.length = length;
        loose.intensity = kLooseIntensity;
        loose.keywords = false;
        loose.context = false;
        SoundRequest wider = loose;
        wider.limit = kLooseRankCount + 2 * used;
        wider.reuse = false;
        SoundRequest widest = wider;
        widest.weight = -1.0f;
        widest.limit = kLoosestRankCount + 2 * used;
        // The order runs from strict to loose: any weight with keywords and context kept, then a
        // middle weight without both, then a longer list without the reuse penalty, then any
        // weight with the longest list. The first request that gives a file ends the search, so a
        // later one must not be stricter than those before it.
        for (const SoundRequest* r : {&any, &loose, &wider, &widest}) {
            list = AskSounds(plan, *r);
            if (!list.empty()) break;
        }
    }
    if (list.empty()) return nullptr;
    SortByScore(list);
    // Measured from the weight originally asked for, not from the stepped one, so a retry at 0.65
    // still favours the files closest to 0.5.
    if (window && !plan.model.weightAny) KeepNearestTone(list, weight, kWeightWindow);
    double sum = 0.0;
    for (const ScoredFile& s : list) sum += s.score;
    // A single entry needs no draw, and a sum of zero would give the draw nothing to share out; in
    // both cases the best entry is taken.
    if (list.size() >= 2 && sum > 0.0) return list[DrawByScore(list, plan.seed)].file;
    return list.front().file;
}

// Joins the sections of this event with those of the whole build into a fresh copy. It has to be
// built again for each layer, because RecordChosenSound adds to both lists in between.
std::vector<UsedRegion> SectionsToAvoid(const EventPlan& plan) {
    std::vector<UsedRegion> avoid = plan.chosen;
    avoid.insert(avoid.end(), plan.usedSources.begin(), plan.usedSources.end());
    return avoid;
}

void TakeSound(ResultBlock& layer, const LibraryFile& sound) {
    layer.name = sound.name;
    layer.filepath = sound.path;
    layer.fileId = sound.fileId;
    layer.srcW = ClampOrLow(sound.weight, 0.0f, 1.0f);
}

// Sums in double and applies intensityScale last. The result is not clamped, so a scale above 1
// can lift it past 1.
float MeanIntensity(const SyncEvent& event) {
    double sum = 0.0;
    for (float v : event.intensity) sum += v;
    return static_cast<float>(sum / kCurvePoints) * event.intensityScale;
}

// A given id decides alone: when no pool file carries it, the path is not tried and the result is
// none. The path counts only when the id is empty.
const LibraryFile* PoolFileMatching(const std::vector<const LibraryFile*>& pool, const std::string& id,
                                    const std::string& path) {
    for (const LibraryFile* f : pool)
        if (id.empty() ? f->path == path : f->fileId == id) return f;
    return nullptr;
}

}  // namespace

// The release store makes the blocks written before it visible to a thread that reads the count
// with acquire. It therefore has to follow the change to the vector; storing the count first would
// announce a block that is not yet built.
void PublishBlockCount(ProjectModel& model) {
    model.publishedBlockCount.store(static_cast<uint32_t>(model.blocks.size()), std::memory_order_release);
}

void AppendPlannedLayer(EventPlan& plan, ResultBlock&& layer) {
    std::vector<ResultBlock>& blocks = plan.model.blocks;
    // Only a push into a full vector moves the existing blocks to new memory, so only that case
    // takes the mutex. A push within the capacity leaves the existing blocks where they are, and
    // the new one is announced by the count afterwards.
    if (plan.lockPerChange && blocks.size() == blocks.capacity()) {
        std::lock_guard<std::recursive_mutex> lock(plan.model.blocksMutex);
        blocks.push_back(std::move(layer));
    } else {
        blocks.push_back(std::move(layer));
    }
    PublishBlockCount(plan.model);
}

// Gives the layer the full span of the event. Planners that place a sound more narrowly overwrite
// the start, duration and source range afterwards.
ResultBlock EventSpanLayer(const EventPlan& plan, int32_t track, int32_t procMode) {
    ResultBlock layer;
    layer.startTime = plan.start;
    layer.duration = plan.event.duration;
    layer.sourceDuration = plan.event.duration;
    layer.eventIdx = plan.index;
    layer.track = track;
    layer.procMode = procMode;
    return layer;
}

// An empty pool gives a sketch named after the plan, such as "[Sketch] Spot", while a pool without
// a fitting file gives the no-match name. Path and id are cleared so that the layer refers to no
// file.
void MakePlaceholder(const EventPlan& plan, ResultBlock& layer, const char* planName) {
    layer.name = plan.pool.empty() ? std::string("[Sketch] ") + planName : std::string(kNoMatchName);
    layer.filepath.clear();
    layer.fileId.clear();
    layer.isSketch = true;
}

// Updates everything later picks depend on: the two used lists, the band sums, the character sum
// and the count. The sum and the count have to change together, since MeanCharacter divides one by
// the other. Call it once per layer, after the source range is final.
void RecordChosenSound(EventPlan& plan, const LibraryFile& sound, float offset, float length) {
    const UsedRegion used{FirstMemberOf(sound.path), offset, length, plan.start, sound.groupId};
    plan.chosen.push_back(used);
    plan.usedSources.push_back(used);
    for (int b = 0; b < kTiltBands; ++b) plan.tone.bands[b] += sound.bands[b];
    plan.characterSum += FileCharacterScore(sound);
    ++plan.chosenCount;
}

// Shrinks both fades by the same factor, which keeps their ratio. With a duration of 0.1 and a
// share of 0.8 the room is 0.08; fades of 0.04 and 0.12 add up to 0.16 and are halved to 0.02 and
// 0.06. Fades that already fit stay as they are.
void ScaleFadesWithin(ResultBlock& layer, float share) {
    const float room = share * layer.duration, sum = layer.fadeIn + layer.fadeOut;
    if (sum > room && sum > 0.0f) {
        layer.fadeIn *= room / sum;
        layer.fadeOut *= room / sum;
    }
}

float PeakIntensity(const SyncEvent& event) {
    return *std::max_element(event.intensity.begin(), event.intensity.end()) * event.intensityScale;
}

// An event without a duration has no meaningful fraction, so its middle is used and the division
// by zero is avoided.
float SyncFraction(const SyncEvent& event) {
    return event.duration > 0.0f ? ClampOrLow(event.syncOffset / event.duration, 0.0f, 1.0f) : 0.5f;
}

// Plans one-shot layers whose hit lands on the event's time. The layer count follows the peak
// intensity, capped by what is planned and by the plan's limit: a bucket of 4 with 3 planned gives
// 3. The inner std::max keeps the upper bound at 1 or more, as std::clamp needs.
void PlanSpot(EventPlan& plan) {
    const SyncEvent& event = plan.event;
    const int32_t layers =
        std::clamp(IntensityBucket(PeakIntensity(event)), 1, std::max(1, std::min(plan.planned, plan.limit)));
    // Pinned sounds fill the first tracks and count towards the total, so the loop below starts at
    // plan.pinned. With exactLayers set, a single pin is enough to leave the event as it is.
    if ((event.exactLayers && plan.pinned >= 1) || plan.pinned >= layers) return;

    const float w0 = EventWeightAt(event, SyncFraction(event));
    const float s = Clamp01(event.spread);
    for (int32_t j = plan.pinned; j < layers; ++j) {
        float weight = w0;
        // Spreads the layers evenly around the event's weight. With 3 layers and a spread of 1 the
        // shifts are -0.25, 0 and 0.25. The test for more than one layer also protects the
        // division by layers - 1.
        if (layers > 1 && s > 0.01f)
            weight = Clamp01(w0 + (static_cast<float>(j) / static_cast<float>(layers - 1) - 0.5f) * s * kSpreadReach);
        // Only the search uses the jittered weight; layer.weight keeps the value before the
        // jitter.
        const float target = JitterValue(weight, event.pitchVariation, plan.seed);

        ResultBlock layer = EventSpanLayer(plan, j, ProcSyncTransient);
        layer.weight = weight;
        const LibraryFile* sound =
            plan.pool.empty() ? nullptr : ChooseSound(plan, target, event.duration, PeakIntensity(event), true);
        if (!sound) {
            MakePlaceholder(plan, layer, "Spot");
            AppendPlannedLayer(plan, std::move(layer));
            continue;
        }
        TakeSound(layer, *sound);
        const std::vector<UsedRegion> avoid = SectionsToAvoid(plan);
        const SourceRegion region =
            ChooseSourceRegion(*sound, event.duration, ShapeSpot, plan.seed, nullptr, 1.0f, 0.5f, &avoid, nullptr);
        layer.sourceOffset = region.start;
        layer.sourceDuration = region.length;
        layer.audioSyncOffset = region.hitTime;
        layer.syncTransient = true;
        // T is where the region's start would fall on the timeline if its hit sits exactly on
        // event.time. The lines below cut the region to the event's span plus a margin of 0.12 s
        // on either side.
        const float T = event.time - region.hitTime;
        layer.startTime = std::max(plan.start - kSpotWindowMargin, T);
        const float end = std::min(plan.start + event.duration + kSpotWindowMargin, T + region.length);
        layer.duration = std::max(end - layer.startTime, kSpotMinDuration);
        // A start moved later has to skip as much source, or the hit would slip. With event.time
        // 10, a hit at 0.5 and plan.start 9.8, T is 9.5 and the layer starts at 9.68; skipping
        // 0.18 s of source leaves the hit at 10.
        if (layer.startTime > T) layer.sourceOffset += layer.startTime - T;
        layer.fadeIn = std::max({kSpotFadeInShare * layer.duration, kSpotMinFadeIn, region.fadeIn});
        layer.fadeOut = std::max({kSpotFadeOutShare * layer.duration, kSpotMinFadeOut, region.fadeOut});
        // The fades have fixed minimums and may also come from the region, so on a very short
        // layer they could meet or overlap. This leaves at least a fifth of the layer outside the
        // fades.
        ScaleFadesWithin(layer, kSpotFadesShare);
        ApplyPitchVariation(layer, event.pitchVariation, plan.seed);
        layer.fmt = LayerStereoFlag(event, CachedChannelCount(sound->path));
        // Recorded after the trimming and the pitch shift, so that the lists hold the source range
        // the layer ends up with.
        RecordChosenSound(plan, *sound, layer.sourceOffset, layer.sourceDuration);
        AppendPlannedLayer(plan, std::move(layer));
    }
}

// Builds a single layer out of up to four sounds: an envelope and the main, mid and high bands.
// The contexts point into the plan's own lists, so each sound that is placed counts as used when
// the next band picks. This makes the order of pick and place, band by band, part of the result.
void PlanAlloy(EventPlan& plan) {
    if (plan.planned <= plan.pinned) return;
    const SyncEvent& event = plan.event;
    const float mean = EventMeanWeight(event);
    ResultBlock layer = EventSpanLayer(plan, plan.pinned, ProcAlloy);
    layer.weight = mean;
    if (plan.pool.empty()) {
        MakePlaceholder(plan, layer, "Alloy");
        AppendPlannedLayer(plan, std::move(layer));
        return;
    }

    AlloySwapContext pick;
    pick.model = &plan.model;
    pick.candidates = &plan.pool;
    pick.event = &event;
    pick.terms = &plan.terms;
    pick.eventUsed = &plan.chosen;
    pick.buildUsed = &plan.usedSources;
    pick.time = plan.start;
    pick.seed = &plan.seed;
    AlloyBandContext place;
    place.event = &event;
    place.time = plan.start;
    place.layerUsed = &plan.chosen;
    place.buildUsed = &plan.usedSources;

    const LibraryFile* env = nullptr;
    // A shape file set on the event takes precedence over a pick, but only if the pool holds it;
    // otherwise env stays null and the envelope is picked like the other bands.
    if (!event.alloyShapeFile.empty())
        env = PoolFileMatching(plan.pool, event.alloyShapeId, event.alloyShapeFile);
    if (env) {
        // Keeps the stretch inside the file. A 4 s envelope for a 3 s event with an offset of 2
        // gives a length of 3 and an offset cut back to 1. For a file shorter than the event the
        // whole file is used from 0.
        const float length = std::min(env->duration, event.duration);
        layer.alloyEnv = {env->path, env->fileId, std::clamp(event.alloyShapeOffset, 0.0f, std::max(0.0f, env->duration - length)),
                          length, env->name};
        // This path does not go through AssignAlloyBandSource, so it has to enter the envelope in
        // both lists itself before the bands are picked.
        const UsedRegion used{FirstMemberOf(env->path), layer.alloyEnv.offset, length, plan.start, env->groupId};
        plan.chosen.push_back(used);
        plan.usedSources.push_back(used);
    } else {
        env = PickAlloyBandSound(pick, mean, AlloyPickEnv);
        place.level = mean;
        AssignAlloyBandSource(place, env, layer.alloyEnv, layer.alloyEnv.offset, layer.alloyEnv.duration);
    }

    const WeightWindow window = WeightWindowAround(event, mean);
    AlloyBandRef main;
    const LibraryFile* mainSound = PickAlloyBandSound(pick, window.low, AlloyPickPrimary);
    // The level has to be set before each placement, because the context is shared and would
    // otherwise still hold the previous band's level.
    place.level = window.low;
    AssignAlloyBandSource(place, mainSound, main, main.offset, main.duration);
    const LibraryFile* mid = PickAlloyBandSound(pick, window.target, AlloyPickMid);
    place.level = window.target;
    AssignAlloyBandSource(place, mid, layer.alloyMid, layer.alloyMid.offset, layer.alloyMid.duration);
    const LibraryFile* high = PickAlloyBandSound(pick, window.high, AlloyPickHigh);
    place.level = window.high;
    AssignAlloyBandSource(place, high, layer.alloyHigh, layer.alloyHigh.offset, layer.alloyHigh.duration);

    // An envelope alone does not make a layer; without a sound in one of the three bands the layer
    // becomes a placeholder.
    if (!mainSound && !mid && !high) {
        MakePlaceholder(plan, layer, "Alloy");
        AppendPlannedLayer(plan, std::move(layer));
        return;
    }
    // The layer's own file fields carry the main band, so a missing main sound borrows the mid
    // band's whole reference, offset and length included.
    if (!mainSound) main = layer.alloyMid;
    layer.filepath = main.filepath;
    layer.fileId = main.fileId;
    layer.name = main.name;
    layer.sourceOffset = main.offset;
    layer.sourceDuration = main.duration;
    // The tilt relates the wanted mean weight to the envelope's own weight. Without an envelope
    // there is nothing to compare, so the source weight equals the mean and the tilt stays
    // neutral.
    if (env) {
        layer.srcW = Clamp01(env->weight);
        layer.alloyTilt = AlloyTilt(mean, layer.srcW);
    } else {
        layer.srcW = mean;
        layer.alloyTilt = 0.0f;
    }
    layer.alloySeed = static_cast<int32_t>(MakeRandomSeed());
    // Without an envelope, layer.name still holds the main band's name here and is read before the
    // result replaces it. The assignment above therefore has to stay ahead of this line.
    layer.name = MakeDesignedLayerName(plan.terms, env ? std::string_view(env->name) : std::string_view(layer.name),
                                       layer.alloyMid.name, 0);
    layer.fadeIn = kAlloyFadeIn;
    layer.fadeOut = std::min(kAlloyFadeOutShare * layer.duration, kAlloyFadeOutMax);
    SampleEventCurveForBlock(event, layer);
    AppendPlannedLayer(plan, std::move(layer));
}

// Covers the event's weight curve with chunks, each a layer over the full event at its own fixed
// weight. A gain curve per chunk then raises it where the event's weight comes near. The first
// loop finds the range of weights that the chunks have to span.
void PlanFill(EventPlan& plan) {
    const SyncEvent& event = plan.event;
    const float meanIntensity = MeanIntensity(event);
    float wMin = 1.0f, wMax = 0.0f;
    for (int j = 0; j < kCurvePoints; ++j) {
        const float w = EventWeightAt(event, static_cast<float>(j) / (kCurvePoints - 1));
        wMin = std::min(wMin, w);
        wMax = std::max(wMax, w);
    }
    const int32_t poolSize = static_cast<int32_t>(plan.pool.size());
    // With a library filter set and a pool that fits the limit, the ranking is skipped and the
    // pool's files are taken in order, one per chunk, over the full weight range.
    const bool allPool = poolSize > 0 && poolSize <= plan.limit && event.libFilter[0];
    const int32_t wanted = std::max(0, plan.planned - plan.pinned);
    // Pins that already fill the plan leave nothing to add. Without pins the plan continues even
    // if nothing is wanted, and the bounds below still give one chunk.
    if (plan.pinned > 0 && wanted == 0) return;
    const int32_t room = std::max(1, std::min(wanted, plan.limit));
    int32_t c;
    if (allPool) {
        wMin = 0.0f;
        wMax = 1.0f;
        c = std::min(std::max(wanted, 1), poolSize);
    } else {
        // A nearly flat curve would put all chunks at almost the same weight. A range of 0.50 to
        // 0.55 is widened to 0.45 to 0.60.
        if (wMax - wMin < kFillMinSpan) {
            wMin = Clamp01(wMin - kFillWiden);
            wMax = Clamp01(wMax + kFillWiden);
        }
        if (event.fillLayers >= 1)
            c = std::min(event.fillLayers, room);
        else
            c = std::clamp(std::max(kFillMaxChunks, static_cast<int32_t>((wMax - wMin) / kFillChunkStep + 0.5f)), 1,
                           std::min(kFillMaxChunks, room));
    }

    // Chunk gains fall off with the distance from the curve's weight, in
    // units of the chunk spacing, smoothed so a chunk never jumps in.
    const float sigma = c > 1 ? std::max(kFillMinSigma, (wMax - wMin) / static_cast<float>(c - 1)) : INFINITY;
    // Smoothing per gain point for a time constant of half a second: points 0.1 s apart give about
    // 0.18. The lower bound keeps the smoothing moving for an event of zero length, and a NaN
    // duration gets the same value.
    float a = 1.0f - std::exp(-2.0f * event.duration / (kFillGainPoints - 1));
    a = std::isnan(a) ? kFillMinSmoothing : std::clamp(a, kFillMinSmoothing, 1.0f);

    for (int32_t j = 0; j < c; ++j) {
        // A lone chunk sits in the middle of the range, which also avoids dividing by c - 1.
        // Otherwise the first and last chunk sit exactly at the ends.
        const float w = c == 1 ? (wMin + wMax) * 0.5f
                               : wMin + static_cast<float>(j) / static_cast<float>(c - 1) * (wMax - wMin);
        ResultBlock layer = EventSpanLayer(plan, plan.pinned + j, ProcFill);
        layer.weight = w;
        layer.fadeIn = 0.0f;
        layer.fadeOut = 0.0f;

        const LibraryFile* sound = nullptr;
        if (allPool) {
            sound = plan.pool[static_cast<size_t>(j % poolSize)];
        } else if (!plan.pool.empty()) {
            // Unlike AskSounds, this does not drop the event's chosen sounds outright; ReuseFactor
            // only lowers their scores.
            std::vector<ScoredFile> list =
                RankCandidates(plan.model, plan.pool, w, event.duration, event.shape, plan.terms, kFillRankCount,
                               meanIntensity, ToneOrNone(plan), MeanCharacter(plan), plan.chosenCount);
            for (ScoredFile& s : list)
                s.score *= ReuseFactor(s.file->path, plan.chosen, plan.usedSources, kReuseExtra, plan.start,
                                       s.file->groupId);
            std::erase_if(list, [](const ScoredFile& s) { return !(s.score > 0.0f); });
            SortByScore(list);
            if (!plan.model.weightAny) KeepNearestTone(list, w, kWeightWindow);
            if (!list.empty()) {
                // Its own draw, so that refilling one event does not shift the others' picks.
                plan.model.buildCount = static_cast<int32_t>(static_cast<uint32_t>(plan.model.buildCount) + 1u);
                // Mixes a counter that rises with each pick, the clock and an address. The counter
                // keeps picks made within the same second apart. Since plan.seed takes no part,
                // planning again with the same seed need not repeat these sounds.
                const uint32_t x = (static_cast<uint32_t>(plan.model.buildCount) * kFillPickMix) ^
                                   BuildClockSeconds() ^
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&layer));
                // One step of a linear congruential generator. The upper 16 bits are used because
                // the low bits of such a generator repeat after short periods; dividing by 65535
                // gives a value from 0 to 1, both ends included.
                const double r = static_cast<double>(((x * kDrawMultiplier + kDrawIncrement) >> 16) & 0xFFFFu) / 65535.0;
                const size_t f = std::min(kFillDrawPool, list.size());
                double sum = 0.0;
                for (size_t m = 0; m < f; ++m) sum += list[m].score;
                size_t pick = 0;
                // Draws among the best eight in proportion to their scores. With scores 0.5, 0.3
                // and 0.2 and r at 0.6, the running sum reaches 0.5 and then 0.8, so the second
                // file is taken.
                if (f > 1 && sum > 0.0) {
                    double running = 0.0;
                    for (size_t m = 0; m < f; ++m) {
                        running += list[m].score;
                        if (running >= r * sum) {
                            pick = m;
                            break;
                        }
                    }
                }
                sound = list[pick].file;
            }
        }
        if (!sound) {
            MakePlaceholder(plan, layer, "Fill");
        } else {
            TakeSound(layer, *sound);
            layer.sourceOffset = 0.0f;
            layer.sourceDuration = sound->duration;
            RecordChosenSound(plan, *sound, 0.0f, sound->duration);
        }

        std::array<float, kFillGainPoints> g{};
        // Lifts chunks at the light and heavy ends: a weight of 0.1 gives 1.3 and a weight of 1
        // gives 1.16, while weights from 0.3 to 0.8 stay at 1.
        const float boost = w < 0.3f ? 1.0f + (0.3f - w) * 1.5f : w > 0.8f ? 1.0f + (w - 0.8f) * 0.8f : 1.0f;
        for (int m = 0; m < kFillGainPoints; ++m) {
            const float wm = ClampOrLow(SampleCurve256(event.weight, static_cast<float>(m) / (kFillGainPoints - 1)) +
                                            event.weightOffset,
                                        0.0f, 1.0f);
            // With chunks 0.3 apart, the gain before the boost is 1 where the curve meets the
            // chunk's weight, about 0.64 half a spacing away and about 0.17 a full spacing away.
            // The infinite sigma of a lone chunk gives a distance of 0, so its gain is flat.
            const float d = std::isinf(sigma) ? 0.0f : (w - wm) / sigma;
            g[m] = std::clamp(std::exp(-kFillGainFalloff * d * d) * boost, 0.0f, kFillMaxGain);
        }
        std::array<float, kFillGainPoints> fwd{}, back{};
        // Starting from the first gain instead of zero avoids a fade-in at the event's start. The
        // forward pass alone would lag behind the curve, so a second pass runs over it from the
        // end, and the mean of both reacts on either side of a change.
        fwd[0] = g[0];
        for (int m = 1; m < kFillGainPoints; ++m) fwd[m] = fwd[m - 1] + (g[m] - fwd[m - 1]) * a;
        back[kFillGainPoints - 1] = fwd[kFillGainPoints - 1];
        for (int m = kFillGainPoints - 2; m >= 0; --m) back[m] = back[m + 1] + (fwd[m] - back[m + 1]) * a;
        for (int m = 0; m < kFillGainPoints; ++m) layer.fillGain[m] = (fwd[m] + back[m]) * 0.5f;
        layer.hasFillGain = true;

        // A placeholder has no source to shift or count channels of, so it is treated as having
        // one channel and gets no pitch variation.
        if (sound) {
            layer.fmt = LayerStereoFlag(event, CachedChannelCount(sound->path));
            ApplyPitchVariation(layer, event.pitchVariation, plan.seed);
        } else {
            layer.fmt = LayerStereoFlag(event, 1);
        }
        AppendPlannedLayer(plan, std::move(layer));
    }
}

namespace {

// Pinned Scatter files that no library holds, kept per build thread until
// its next Scatter plan.
thread_local std::deque<LibraryFile> tPinRecords;

const LibraryFile* ScatterPinRecord(const EventPlan& plan, const std::string& path, const std::string& id, float m) {
    SoundReader reader;
    if (!OpenSoundReader(path, reader) || reader.info.samplerate <= 0) return nullptr;
    LibraryFile record;
    bool copied = false;
    for (const ChannelMember& member : LoadMembersSidecar(path)) {
        const LibraryFile* f = nullptr;
        for (const LibraryFile* p : plan.pool)
            if (member.fileId.empty() ? p->path == member.path : p->fileId == member.fileId) {
                f = p;
                break;
            }
        if (!f) continue;
        // The first listed member found in the pool lends its properties, such as weight and
        // bands. The group fields are reset because the record stands for the pinned file and not
        // for one channel of a group; path, name, length and channels are replaced further down.
        record = *f;
        record.groupId = 0;
        record.groupChannel = -1;
        copied = true;
        break;
    }
    // With no member to copy from, the event's mean weight is the neutral assumption for the file.
    if (!copied) record.weight = m;
    record.path = path;
    record.fileId = id;
    record.name = FileNameFromPath(path);
    record.duration = static_cast<float>(static_cast<double>(reader.info.frames) / reader.info.samplerate);
    record.channels = reader.info.channels;
    tPinRecords.push_back(std::move(record));
    return &tPinRecords.back();
}

// Draws one more sound for a Scatter event without regard to tone or character. Sounds already in
// the caller's list are removed here, which is why the reuse check is given an empty event list
// and only looks at the build's sources.
const LibraryFile* DrawScatterSound(EventPlan& plan, float w, const std::vector<const LibraryFile*>& chosen) {
    std::vector<ScoredFile> list =
        RankCandidates(plan.model, plan.pool, w, kScatterRankLength, plan.event.shape, plan.terms, kRankCount,
                       kScatterRankIntensity, nullptr, -1.0f, 0);
    static const std::vector<UsedRegion> kNone;
    for (ScoredFile& s : list)
        s.score *= ReuseFactor(s.file->path, kNone, plan.usedSources, kReuseExtra, plan.start, s.file->groupId);
    std::erase_if(list, [&](const ScoredFile& s) { return !(s.score > 0.0f) || ListHasFile(chosen, *s.file); });
    if (list.empty()) return nullptr;
    SortByScore(list);
    const size_t f = std::min(kScatterDrawPool, list.size());
    double sum = 0.0;
    for (size_t i = 0; i < f; ++i) sum += list[i].score;
    const double h = DrawUnit(plan.seed) * sum;
    double running = 0.0;
    for (size_t i = 0; i < f; ++i) {
        running += list[i].score;
        if (running >= h) return list[i].file;
    }
    // Reached only if rounding keeps the running sum just below the drawn value; the last of the
    // pool is then the right one.
    return list[f - 1].file;
}

}  // namespace

// Spreads the wanted weights over 0.18, starting 0.06 below the mean. For a mean of 0.5 and 3
// sounds they are 0.44, 0.53 and 0.62; a single sound asks for 0.52. Results are clamped to 0..1.
float ScatterPickWeight(float m, int32_t j, int32_t need) {
    if (need <= 1) return Clamp01(m + kScatterOneAbove);
    return Clamp01(m + static_cast<float>(j) * kScatterSpan / static_cast<float>(need - 1) - kScatterBelow);
}

// Gathers pinned and drawn sounds, makes one layer per sound, then deals the hits out over all
// layers together. The event is not const because its scatterSeed may be written here.
void PlanScatter(EventPlan& plan) {
    SyncEvent& event = plan.event;
    const float m = EventMeanWeight(event);
    std::vector<const LibraryFile*> chosen;
    if (!plan.pool.empty() || !event.pinnedFiles.empty()) {
        // Ends the life of the records from the previous plan, so it has to come before the first
        // ScatterPinRecord call; clearing later would leave dangling pointers in chosen.
        tPinRecords.clear();
        for (size_t j = 0; j < event.pinnedFiles.size(); ++j) {
            const std::string& path = event.pinnedFiles[j];
            const std::string id = j < event.pinnedFileIds.size() ? event.pinnedFileIds[j] : std::string();
            const LibraryFile* f = nullptr;
            for (const LibraryFile* p : plan.pool)
                if ((!id.empty() && p->fileId == id) || p->path == path) {
                    f = p;
                    break;
                }
            if (!f) f = ScatterPinRecord(plan, path, id, m);
            if (f && !ListHasFile(chosen, *f)) chosen.push_back(f);
        }
        // Pins count towards the wanted number: 2 pins with scatterSounds at 5 leave 3 to draw.
        // Without a set number an event with pins uses just those, and one without pins gets
        // three. Pins beyond the wanted number are kept.
        const int32_t wanted = event.scatterSounds > 0 ? std::min(event.scatterSounds, kScatterMaxSounds)
                               : event.pinnedFiles.empty() ? kScatterDefaultSounds
                                                           : 0;
        const int32_t need = std::max(0, wanted - static_cast<int32_t>(chosen.size()));
        for (int32_t j = 0; j < need && !plan.pool.empty(); ++j) {
            if (const LibraryFile* f = DrawScatterSound(plan, ScatterPickWeight(m, j, need), chosen))
                chosen.push_back(f);
        }
    }

    std::vector<ResultBlock> layers;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const LibraryFile& sound = *chosen[i];
        ResultBlock layer = EventSpanLayer(plan, static_cast<int32_t>(i), ProcScatter);
        TakeSound(layer, sound);
        layer.scatterLane = static_cast<int32_t>(i);
        layer.fadeIn = kScatterFadeIn;
        // The fade takes a tenth of the event but at most 0.02 s, so an event of 0.1 s gets 0.01
        // s.
        layer.fadeOut = std::min(kScatterFadeOutShare * event.duration, kScatterMaxFadeOut);
        layer.weight = layer.srcW;
        SetToneShares(layer, sound);
        layer.scatterSources = {ScatterSource{sound.path, sound.fileId, sound.name}};
        layer.scatterSlices = ChooseScatterSources({{sound.path, sound.duration, UnscaleWeight(sound.weight)}},
                                                   event.scatterLength, [](const ScatterMemberFile& member) {
                                                       return LoadSourceEnvelope(member.path, member.duration,
                                                                                 kScatterMinRegionSeconds);
                                                   });
        layer.scatterSliceLen = event.scatterLength;
        layer.scatterAttack = std::clamp(event.scatterAttack, 0, 2);
        layer.fmt = event.fmtOverride != 0 ? 1 : 0;
        // A sound that yields no usable slice would be a layer without anything to play, so it is
        // left out here. Its track and lane numbers are not handed to the next sound.
        if (!layer.scatterSlices.empty()) layers.push_back(std::move(layer));
    }

    if (layers.empty()) {
        ResultBlock layer = EventSpanLayer(plan, 0, ProcScatter);
        MakePlaceholder(plan, layer, "Scatter");
        layer.fmt = event.fmtOverride != 0 ? 1 : 0;
        AppendPlannedLayer(plan, std::move(layer));
        return;
    }

    // These pointers refer to elements of layers, so that vector must not grow from here on, and
    // its layers may be moved out only after the hits are assigned.
    std::vector<ResultBlock*> members;
    for (ResultBlock& layer : layers) members.push_back(&layer);
    // A salt of 0 means the plain plan, which draws and stores a new seed. A variation keeps the
    // stored seed, drawing one only if it is still 0, and salts a copy of the event, so that
    // variations share one base and do not overwrite it.
    if (plan.seedSalt == 0) {
        event.scatterSeed = DrawScatterSeed(plan.model, plan.seed, plan.index);
        AssignScatterHits(event, members);
    } else {
        if (event.scatterSeed == 0) event.scatterSeed = DrawScatterSeed(plan.model, plan.seed, plan.index);
        SyncEvent varied = event;
        varied.scatterSeed = VariationScatterSeed(event.scatterSeed, plan.seedSalt);
        AssignScatterHits(varied, members);
    }
    for (const LibraryFile* sound : chosen)
        plan.usedSources.push_back({FirstMemberOf(sound->path), 0.0f, 0.0f, plan.start, sound->groupId});
    for (ResultBlock& layer : layers) AppendPlannedLayer(plan, std::move(layer));
}

// Stacks layers by intensity thresholds: each covers the span from the first to the last curve
// point that reaches its threshold. Higher thresholds usually give shorter layers around the peak.
// Dips below the threshold inside that span do not split a layer.
void PlanLayers(EventPlan& plan) {
    const SyncEvent& event = plan.event;
    const float p = PeakIntensity(event);
    const int32_t count = std::max(1, std::min(plan.planned, plan.limit));
    for (int32_t j = 0; j < count; ++j) {
        const float t = static_cast<float>(j) / static_cast<float>(std::max(1, count - 1)) * kLayerThresholdShare * p +
                        kLayerThresholdBase;
        // The thresholds only rise, so no later one can be met either. With a peak of 0.3 and 3
        // layers they are 0.05, 0.182 and 0.314; the third lies above the peak and the event gets
        // at most two layers.
        if (t > p) break;
        int32_t first = -1, last = -1;
        for (int k = 0; k < kCurvePoints; ++k)
            if (event.intensity[k] * event.intensityScale >= t) {
                if (first < 0) first = k;
                last = k;
            }
        if (first < 0) continue;
        // Two separate statements fix which draw belongs to which edge. Both are made before the
        // length check, so a skipped layer uses as many draws for its edges as one that is kept.
        const float r1 = static_cast<float>(DrawUnit(plan.seed));
        const float r2 = static_cast<float>(DrawUnit(plan.seed));
        // The jitter moves an edge by at most 2.5 % of the event. The end counts from last + 1
        // because the last point's own step still belongs to the layer.
        const float a = std::clamp(static_cast<float>(first) / kCurvePoints + (r1 - 0.5f) * kLayerEdgeJitter, 0.0f,
                                   kLayerMaxStart);
        const float b = std::clamp(static_cast<float>(last + 1) / kCurvePoints + (r2 - 0.5f) * kLayerEdgeJitter,
                                   a + kLayerMinSpan, 1.0f);
        const float span = (b - a) * event.duration;
        // The minimum share of 5 % can still be too short in seconds: on a 1 s event it is 0.05 s,
        // which is skipped.
        if (span < kLayerMinSeconds) continue;

        ResultBlock layer = EventSpanLayer(plan, plan.pinned + j, ProcSyncTransient);
        layer.startTime = plan.start + a * event.duration;
        layer.duration = span;
        layer.sourceDuration = span;
        float w = EventWeightAt(event, 0.5f * (a + b));
        // Shifts the weight from light to heavy with the threshold. For 4 layers and a spread of 1
        // the shifts are -0.25, -0.125, 0 and 0.125.
        if (count > 1)
            w = Clamp01(w + (static_cast<float>(j) / static_cast<float>(count) - 0.5f) * Clamp01(event.spread) * kSpreadReach);
        layer.weight = w;
        const float intensity = SampleCurve256(event.intensity, 0.5f * (a + b)) * event.intensityScale;
        // Makes the strict request only, so a layer without a close match becomes a placeholder
        // and not a loosely fitting sound.
        const LibraryFile* sound = plan.pool.empty() ? nullptr : ChooseSound(plan, w, span, intensity, false);
        if (!sound) {
            MakePlaceholder(plan, layer, "Layer");
            AppendPlannedLayer(plan, std::move(layer));
            continue;
        }
        TakeSound(layer, *sound);
        const std::vector<UsedRegion> avoid = SectionsToAvoid(plan);
        // The region search gets the event's intensity curve, its scale and the sync position
        // along with the sections to avoid. Unlike in PlanSpot, the layer's start and length stay
        // as the thresholds set them, and the fades come straight from the region.
        const SourceRegion region = ChooseSourceRegion(*sound, span, event.shape, plan.seed, event.intensity.data(),
                                                       event.intensityScale, SyncFraction(event), &avoid, nullptr);
        layer.sourceOffset = region.start;
        layer.sourceDuration = region.length;
        layer.audioSyncOffset = region.hitTime;
        layer.fadeIn = region.fadeIn;
        layer.fadeOut = region.fadeOut;
        ApplyPitchVariation(layer, event.pitchVariation, plan.seed);
        layer.fmt = LayerStereoFlag(event, CachedChannelCount(sound->path));
        RecordChosenSound(plan, *sound, layer.sourceOffset, layer.sourceDuration);
        AppendPlannedLayer(plan, std::move(layer));
    }
}

