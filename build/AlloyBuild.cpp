/*
 * Folds the layers of one event into a single layer that plays a base sound plus Mid, High and
 * envelope bands. Under one lock it picks the loudest usable layer as envelope source, orders the
 * rest by weight key and fills the new layer from them and from the event. The old layers then
 * move into the event's preAlloy list. The source pointers aim into model.blocks, so whatever is
 * read through them must be read before that move.
 */
#include "build/AlloyBuild.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "build/AlloyBandSwap.h"
#include "build/BuildMeasures.h"
#include "build/CurveMatching.h"
#include "core/AlloyLayers.h"
#include "core/DesignedNames.h"
#include "core/EventCurves.h"
#include "core/TextUtil.h"
#include "library/AudioFileHelpers.h"

namespace {
// Where the layer's source stands at the event's anchor, never before its start.
float OffsetAtAnchor(const ResultBlock& layer, float anchor) {
    // A layer with no deconOffset that starts 0.3 s before the anchor from offset 0.2 gives 0.5;
    // one that starts 0.5 s after it gives -0.3, which becomes 0.
    float offset = layer.sourceOffset - (layer.deconOffset + layer.startTime - anchor);
    return offset < 0.0f ? 0.0f : offset;
}

// A layer without a name shows its file's name.
std::string DisplayName(const ResultBlock& layer) {
    return layer.name.empty() ? FileNameFromPath(layer.filepath) : layer.name;
}

// Ascending weight key, keys that are not numbers last; equal keys keep their order.
void SortByWeightKey(std::vector<const ResultBlock*>& list) {
    // Numbers go before NaN and two NaNs count as equal, which keeps this a valid ordering; a
    // plain less-than over NaN keys would break what the sort requires.
    std::stable_sort(list.begin(), list.end(), [](const ResultBlock* a, const ResultBlock* b) {
        float ka = AlloyWeightKey(*a), kb = AlloyWeightKey(*b);
        if (std::isnan(ka) || std::isnan(kb)) return !std::isnan(ka) && std::isnan(kb);
        return ka < kb;
    });
}

// The first of the list with the greatest level product.
const ResultBlock* Loudest(const std::vector<const ResultBlock*>& list, size_t begin, size_t end) {
    // The range must hold at least one entry. Only a strictly greater product replaces the best,
    // so the earlier layer wins a tie.
    const ResultBlock* best = list[begin];
    for (size_t i = begin + 1; i < end; ++i)
        if (AlloyLevelProduct(*list[i]) > AlloyLevelProduct(*best)) best = list[i];
    return best;
}

AlloyBandRef BandFrom(const ResultBlock& source, float anchor, float duration) {
    AlloyBandRef band;
    band.filepath = source.filepath;
    band.fileId = source.fileId;
    band.name = DisplayName(source);
    band.offset = OffsetAtAnchor(source, anchor);
    band.duration = duration;
    return band;
}
}  // namespace

bool BuildAlloyLayer(ProjectModel& model, int eventIdx, LibraryCollection* collection) {
    if (!IsValidEventIndex(model, eventIdx)) return false;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    SyncEvent& event = model.events[eventIdx];

    std::vector<const ResultBlock*> candidates;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx) continue;
        if (layer.procMode == ProcAlloy || layer.procMode == ProcScatter) return false;
        if (IsUsableForAlloy(layer)) candidates.push_back(&layer);
    }
    if (candidates.empty() || (candidates.size() == 1 && !collection)) return false;

    const ResultBlock* env = Loudest(candidates, 0, candidates.size());
    std::vector<const ResultBlock*> sources;
    for (const ResultBlock* c : candidates)
        if (c != env) sources.push_back(c);
    SortByWeightKey(sources);
    // The lowest and highest keys keep the ends and the loudest in between takes the middle: with
    // keys 0.1, 0.3, 0.5 and 0.9 it is the louder of 0.3 and 0.5.
    if (sources.size() >= 4) {
        const ResultBlock* middle = Loudest(sources, 1, sources.size() - 1);
        sources = {sources.front(), middle, sources.back()};
    }
    if (sources.size() < 3) {
        sources.push_back(env);  // Env joins after the others, so it comes last among equal keys
        SortByWeightKey(sources);
    }
    // Three sources give base, Mid and High in key order; two give base and High with env as Mid;
    // one means env was the only usable layer and fills all the bands.
    const ResultBlock* base = sources[0];
    const ResultBlock* mid = env;
    const ResultBlock* high = env;
    if (sources.size() == 2) {
        high = sources[1];
    } else if (sources.size() == 3) {
        mid = sources[1];
        high = sources[2];
    } else {
        base = env;
    }

    const float anchor = event.time - event.syncOffset;
    const float sourceDuration = std::max(event.duration, kAlloyMinSourceDuration);
    ResultBlock alloy;
    alloy.startTime = anchor;
    alloy.duration = event.duration;
    alloy.weight = EventMeanWeight(event);
    alloy.eventIdx = eventIdx;
    alloy.track = 0;
    alloy.group = env->group;
    alloy.procMode = ProcAlloy;
    alloy.filepath = base->filepath;
    alloy.fileId = base->fileId;
    alloy.sourceOffset = OffsetAtAnchor(*base, anchor);
    alloy.sourceDuration = sourceDuration;
    alloy.alloyMid = BandFrom(*mid, anchor, sourceDuration);
    alloy.alloyHigh = BandFrom(*high, anchor, sourceDuration);
    alloy.alloyEnv = BandFrom(*env, anchor, sourceDuration);
    alloy.srcW = Clamp01(AlloyWeightKey(*env));
    alloy.alloyTilt = AlloyTilt(alloy.weight, alloy.srcW);
    alloy.alloySeed = event.lastAlloySeed != 0 ? event.lastAlloySeed : static_cast<int32_t>(MakeRandomSeed());
    SampleEventCurveForBlock(event, alloy);
    alloy.bandEnergy = env->bandEnergy;
    alloy.name = MakeDesignedLayerName(ParseKeywordTerms(event.keywords), alloy.alloyEnv.name, alloy.alloyMid.name, 0);
    alloy.fadeIn = kAlloyFadeIn;
    alloy.fadeOut = std::min(kAlloyFadeOutShare * event.duration, kAlloyFadeOutMax);
    if (event.fmtOverride == 0 || event.fmtOverride == 1)
        alloy.fmt = event.fmtOverride;
    else
        alloy.fmt = CachedChannelCount(base->filepath) >= 2 ? 1 : 0;
    alloy.layerGain = kAlloyLayerGain;
    ApplyIntensityCurveToBlock(event, alloy);
    const bool singleSource = sources.size() == 1;

    event.alloy = true;
    event.alloyShapeFile = env->filepath;
    event.alloyShapeId = env->fileId;
    event.alloyShapeOffset = env->sourceOffset;

    // Every layer of the event goes into preAlloy, muted and unusable ones too.
    auto kept = std::make_shared<SyncEvent::LayerList>();
    // Index of the event's first layer. With its layers at 2 and 5 of seven blocks, the other five
    // close up and the new layer goes in at 2, right after the two blocks that stood before it.
    size_t lowest = model.blocks.size();
    std::vector<ResultBlock> others;
    others.reserve(model.blocks.size());
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        if (model.blocks[i].eventIdx == eventIdx) {
            lowest = std::min(lowest, i);
            kept->push_back(std::move(model.blocks[i]));
        } else {
            others.push_back(std::move(model.blocks[i]));
        }
    }
    model.blocks = std::move(others);
    event.preAlloy = std::move(kept);
    event.preAlloyStart = anchor;
    event.preAlloyDur = event.duration;

    const size_t at = std::min(lowest, model.blocks.size());
    model.blocks.insert(model.blocks.begin() + static_cast<std::ptrdiff_t>(at), std::move(alloy));
    // With one source the bands all hold the same file, so base and High get other library sounds;
    // a swap that finds none leaves its band as it is. The collection is not null here, as a lone
    // layer without one was refused above.
    if (singleSource) {
        SwapAlloyBandSound(model, static_cast<int>(at), AlloyBandBase, *collection);
        SwapAlloyBandSound(model, static_cast<int>(at), AlloyBandHigh, *collection);
    }
    // BuildEvents passes over locked events unless asked for this one, so a build of the whole
    // model leaves the new layer in place.
    event.locked = true;
    ++model.layerGeneration;
    return true;
}
