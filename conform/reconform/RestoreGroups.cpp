#include "conform/reconform/RestoreGroups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "conform/reconform/OriginalDelivery.h"
#include "conform/reconform/ReconformPlanBuild.h"
#include "core/CLocale.h"
#include "core/FixedText.h"
#include "core/Hash.h"
#include "core/TextUtil.h"
#include "ledger/DeliveredManifests.h"
#include "ledger/PrintRefCut.h"

namespace {

// Texts are formatted into buffers of these sizes, terminator included.
constexpr size_t kClipReportBytes = 640;
constexpr size_t kNotRestoredBytes = 160;
constexpr size_t kDuplicateKeyBytes = 160;
constexpr int32_t kDefaultRate = 48000;
// Moves closer than these are one move (seconds, or samples at the placement's rate).
constexpr double kExactToleranceSamples = 0.5;
constexpr double kReversedToleranceSec = 0.001;
constexpr double kSampleAccurateToleranceSamples = 2.0;
constexpr double kEdgeToleranceSec = 0.002;
constexpr const char* kUnnamedEvent = "event";

int32_t RateOf(const ClipPlacement& placement) { return placement.rate > 0 ? placement.rate : kDefaultRate; }

double MoveSecOf(const ClipPlacement& placement) {
    return static_cast<double>(placement.moveSamples) / RateOf(placement);
}

double ToleranceOf(const ClipPlacement& placement) {
    if (placement.kind == PlacementExact) return kExactToleranceSamples / RateOf(placement);
    if (placement.kind == PlacementReversed) return kReversedToleranceSec;
    if (placement.sampleAccurate) return kSampleAccurateToleranceSamples / RateOf(placement);
    return kEdgeToleranceSec;
}

const char* HowLocated(int32_t kind) {
    switch (kind) {
        case PlacementExact: return "audio matched exactly";
        case PlacementCorrelated: return "processed audio located by correlation";
        case PlacementReversed: return "reversed audio located by correlation";
        default: return "measured from its edges";
    }
}

bool IsCorrelated(int32_t kind) { return kind == PlacementCorrelated || kind == PlacementReversed; }

std::string CutText(std::string text, size_t bufferBytes) { return CutUtf8(text, bufferBytes - 1); }

std::string NotRestoredLine(const SyncEvent& event) {
    std::string keywords(FixedTextView(event.keywords));
    while (!keywords.empty() && (keywords.back() == ' ' || keywords.back() == '\t')) keywords.pop_back();
    if (keywords.empty()) keywords = kUnnamedEvent;
    return CutText(CLocale::FormatString("%s @ %.3f s", keywords.c_str(), double(event.time)), kNotRestoredBytes);
}

void HashLe32(uint64_t& h, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    h = HashBytesFnv1a(h, bytes, sizeof bytes);
}

void HashFloat(uint64_t& h, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    HashLe32(h, bits);
}

// ", trimmed 0.50000 s at its tail" and the like; nothing for untouched ends.
std::string TrimText(double headSec, double tailSec) {
    std::string text;
    const auto end = [&text](double sec, const char* where) {
        if (sec == 0.0) return;
        text += CLocale::FormatString(", %s %.5f s at its %s", sec > 0.0 ? "trimmed" : "lengthened", std::fabs(sec), where);
    };
    end(headSec, "head");
    end(tailSec, "tail");
    return text;
}

bool AnyTrimmed(const RestoreEntry& entry) {
    return std::any_of(entry.layers.begin(), entry.layers.end(), [](const RestoredLayer& layer) {
        return layer.trimKnown && (layer.headTrimSec != 0.0f || layer.tailTrimSec != 0.0f);
    });
}

std::string LayerName(const ResultBlock& layer) {
    return layer.name.empty() ? FileNameFromPath(layer.filepath) : layer.name;
}

// Per event of the provenance: its delivered layers, ascending. Layers the
// delivery did not list are not among them.
std::vector<std::vector<int32_t>> DeliveredLayersOfEvents(const ClipProvenance& provenance) {
    std::set<int32_t> delivered;
    for (const auto& [name, layers] : provenance.deliveredClips) delivered.insert(layers.begin(), layers.end());
    std::vector<std::vector<int32_t>> ofEvent(provenance.events.size());
    for (int32_t li : delivered) {
        if (li < 0 || static_cast<size_t>(li) >= provenance.layers.size()) continue;
        const int32_t e = provenance.layers[static_cast<size_t>(li)].eventIdx;
        if (e >= 0 && static_cast<size_t>(e) < ofEvent.size()) ofEvent[static_cast<size_t>(e)].push_back(li);
    }
    return ofEvent;
}

// Per event: how many of the layers name a file.
std::vector<size_t> FileLayersOfEvents(const std::vector<ResultBlock>& layers, size_t eventCount) {
    std::vector<size_t> count(eventCount, 0);
    for (const ResultBlock& layer : layers)
        if (layer.eventIdx >= 0 && static_cast<size_t>(layer.eventIdx) < eventCount && !layer.filepath.empty())
            ++count[static_cast<size_t>(layer.eventIdx)];
    return count;
}

// The delivered layers of a carried event that no returned clip carries: the
// editor took them out.
void NameLayersNotReturned(ReconformPlan& plan, const ClipProvenance& provenance, int32_t eventIndex,
                           const std::vector<int32_t>& delivered, const std::set<int32_t>& carried) {
    const SyncEvent& event = provenance.events[static_cast<size_t>(eventIndex)];
    for (int32_t li : delivered) {
        if (carried.count(li) != 0) continue;
        const ResultBlock& layer = provenance.layers[static_cast<size_t>(li)];
        plan.layersNotReturned.push_back(
            CutText(CLocale::FormatString("%s of %s", LayerName(layer).c_str(), NotRestoredLine(event).c_str()),
                    kNotRestoredBytes));
    }
}

int32_t CountLinkGroup(const ReconformBuild& build, int32_t leadClip) {
    if (leadClip < 0 || static_cast<size_t>(leadClip) >= build.linkGroup.size()) return 0;
    return static_cast<int32_t>(build.linkGroup[static_cast<size_t>(leadClip)].size());
}

// The layers that the clip carries, read against the print's delivery.
std::vector<int32_t> CarriedLayers(ReconformBuild& build, const AafImportClip& clip, const ClipPlacement& placement,
                                   const ClipProvenance& provenance, bool& approximate) {
    ReturnedClip returned;
    returned.name = clip.clipName;
    returned.sourcePath = clip.mediaPath;
    if (placement.deliveredStart >= 0)
        returned.sourceStart = static_cast<double>(placement.deliveredStart) / RateOf(placement);
    OriginalDelivery delivery;
    delivery.layers = &provenance.layers;
    delivery.deliveredClips = &provenance.deliveredClips;
    DeliveryLookups lookups;
    lookups.findDeliveredFile = [&](const std::string& cut, const std::string& part) {
        const AafImportClip* delivered =
            FindClipByNameAndPath(LoadOriginalDelivery(build.deliveries, provenance), cut, part, &clip);
        return delivered != nullptr ? delivered->mediaPath : std::string();
    };
    lookups.clipNameFromDeliveredName = ClipNameFromDeliveredName;
    return ReadDeliveredManifests(returned, delivery, lookups, approximate);
}

void BuildRestoreGroup(ReconformBuild& build, ReconformPlan& plan, const std::vector<int32_t>& clips) {
    ReconformItem item;
    item.isRestoreGroup = true;
    item.clip = SessionClipAt(build, clips.front());
    const ClipProvenance* own = FindIndexedClip(build, item.clip);
    if (own != nullptr) item.provenance = *own;
    const ClipProvenance& provenance = item.provenance;
    std::map<int32_t, std::vector<LayerPick>> picksOfEvent;

    for (int32_t c : clips) {
        const AafImportClip& clip = SessionClipAt(build, c);
        const auto placed = build.placements.find(c);
        const ClipPlacement placement = placed != build.placements.end() ? placed->second : ClipPlacement{};
        bool approximate = false;
        const std::vector<int32_t> carried = CarriedLayers(build, clip, placement, provenance, approximate);
        if (approximate) ++plan.approximateLists;
        if (placement.kind == PlacementExact)
            ++plan.exactMoves;
        else if (IsCorrelated(placement.kind))
            ++plan.correlatedMoves;
        else
            ++plan.edgeMoves;

        const std::string cut = CutAtPrintRef(clip.clipName);
        const std::string score =
            IsCorrelated(placement.kind) ? CLocale::FormatString(" (%.2f)", placement.score) : std::string();
        const double moveSec = MoveSecOf(placement);
        const double headTrim = static_cast<double>(placement.headTrimSamples) / RateOf(placement);
        const double tailTrim = static_cast<double>(placement.tailTrimSamples) / RateOf(placement);
        plan.clipReport.push_back(CutText(
            CLocale::FormatString("%s%s on \"%s\": %s%s, moved %+.5f s%s, carries %d layer(s)%s%s%s", cut.c_str(),
                                  ClipNameFromDeliveredName(clip.clipName, cut).c_str(), clip.trackName.c_str(),
                                  HowLocated(placement.kind), score.c_str(), moveSec,
                                  TrimText(headTrim, tailTrim).c_str(), static_cast<int>(carried.size()),
                                  approximate ? " (list approximate)" : "", placement.note.empty() ? "" : " - ",
                                  placement.note.c_str()),
            kClipReportBytes));
        if (carried.empty()) plan.warnings.push_back("no layers identified for returned clip \"" + cut + "\"");

        for (int32_t li : carried) {
            if (li < 0 || static_cast<size_t>(li) >= provenance.layers.size()) continue;
            const int32_t e = provenance.layers[static_cast<size_t>(li)].eventIdx;
            if (e < 0 || static_cast<size_t>(e) >= provenance.events.size()) continue;
            picksOfEvent[e].push_back({li, moveSec, placement.sampleAccurate, ToleranceOf(placement), clip.trackName,
                                       placement.trimKnown, headTrim, tailTrim});
        }
        item.extraClips += CountLinkGroup(build, c);
        MarkLinkGroupConsumed(build, c);
    }
    item.extraClips -= 1;

    const std::vector<std::vector<int32_t>> deliveredOfEvent = DeliveredLayersOfEvents(provenance);
    const std::vector<size_t> fileLayersOfEvent = FileLayersOfEvents(provenance.layers, provenance.events.size());
    for (size_t j = 0; j < provenance.events.size(); ++j) {
        const auto picks = picksOfEvent.find(static_cast<int32_t>(j));
        if (picks == picksOfEvent.end()) {
            plan.notRestored.push_back(NotRestoredLine(provenance.events[j]));
            continue;
        }
        double tolerance = 0.0;
        std::set<int32_t> carriedLayers;
        for (const LayerPick& pick : picks->second) {
            tolerance = std::max(tolerance, pick.tolerance);
            carriedLayers.insert(pick.layerIndex);
        }
        NameLayersNotReturned(plan, provenance, static_cast<int32_t>(j), deliveredOfEvent[j], carriedLayers);
        for (RestoreEntry& entry :
             ClusterPicks(static_cast<int32_t>(j), picks->second, provenance.layers, fileLayersOfEvent[j])) {
            // An event whose every layer came back where and as the delivery put it has not changed.
            if (entry.layerSources.empty() && std::fabs(double(entry.moveSec)) <= tolerance && !AnyTrimmed(entry)) {
                ++plan.unmovedEvents;
                continue;
            }
            item.restoreEntries.push_back(std::move(entry));
        }
    }
    plan.restoreEntryCount += static_cast<int32_t>(item.restoreEntries.size());
    ++plan.identifiedCount;
    if (provenance.linkedByName) ++plan.linkedByNameCount;
    if (!item.restoreEntries.empty()) plan.items.push_back(std::move(item));
}

// The key under which later copies of the clip's file at its position fold into it; empty for none.
std::string DuplicateKey(const ClipProvenance* p, const AafImportClip& clip) {
    if (p == nullptr || (p->printId.empty() && p->events.empty())) return {};
    const long long at = static_cast<long long>(clip.timelineStart);
    if (!p->printId.empty()) return CutText(CLocale::FormatString("%s@%lld", p->printId.c_str(), at), kDuplicateKeyBytes);
    return CutText(CLocale::FormatString("sig%016llx@%lld", static_cast<unsigned long long>(EventSetSignature(p->events)),
                                         at),
                   kDuplicateKeyBytes);
}

void CountProvenanceKind(ReconformPlan& plan, int32_t kind) {
    switch (kind) {
        case ProvenanceIdentified: ++plan.identifiedCount; break;
        case ProvenanceRecipeOnly: ++plan.recipeOnlyCount; break;
        case ProvenanceUnidentified: ++plan.unidentifiedCount; break;
        case ProvenanceUnresolved: ++plan.unresolvedCount; break;
        default: break;
    }
}

void BuildClipItems(ReconformBuild& build, ReconformPlan& plan) {
    std::set<int64_t> groupsMet;
    std::map<int64_t, size_t> itemOfGroup;
    std::map<std::string, size_t> itemOfKey;
    const std::vector<AafImportClip>& clips = build.session->clips;
    for (size_t j = 0; j < clips.size(); ++j) {
        if (build.consumed[j]) continue;
        const AafImportClip& clip = clips[j];
        const bool grouped = clip.groupId >= 0;
        if (grouped && !groupsMet.insert(clip.groupId).second) {
            ++plan.items[itemOfGroup.at(clip.groupId)].extraClips;
            continue;
        }
        const ClipProvenance* p = FindIndexedClip(build, clip);
        const std::string key = DuplicateKey(p, clip);
        if (!key.empty()) {
            const auto dup = itemOfKey.find(key);
            if (dup != itemOfKey.end()) {
                ++plan.items[dup->second].extraClips;
                if (grouped) itemOfGroup[clip.groupId] = dup->second;
                continue;
            }
        }

        const int32_t lead = build.lead[j];
        const bool hostPiece = build.clipClass[static_cast<size_t>(lead)] == ClipClassHostPiece;
        const double rate = clip.editRate > 0.0 ? clip.editRate : double(kDefaultRate);
        ReconformItem item;
        item.clip = clip;
        if (p != nullptr)
            item.provenance = *p;
        else
            item.provenance.kind = hostPiece ? ProvenanceUnidentified : ProvenanceUnresolved;
        item.startSec = static_cast<double>(clip.timelineStart) / rate - plan.sessionStart;
        item.sourceOffsetSec = static_cast<double>(clip.sourceOffset) / rate;
        item.lengthSec = clip.length < 1 ? 0.0 : static_cast<double>(clip.length) / rate;
        const auto measured = build.pieceMeasures.find(lead);
        if (measured != build.pieceMeasures.end()) {
            const PieceMeasure& m = measured->second;
            item.startSec = m.startSec;
            item.sourceOffsetSec = m.sourceOffsetSec;
            item.lengthSec = m.lengthSec;
            item.fadeInSec = m.fadeInSec;
            item.fadeOutSec = m.fadeOutSec;
            item.attachedPieces = m.attachedPieces;
        }
        item.startSec = std::max(0.0, item.startSec);
        item.startSecClamped = item.startSec;

        if (hostPiece) ++plan.hostPiecesKept;
        if (item.provenance.linkedByName) ++plan.linkedByNameCount;
        CountProvenanceKind(plan, item.provenance.kind);
        const size_t index = plan.items.size();
        if (!key.empty()) itemOfKey.emplace(key, index);
        if (grouped) itemOfGroup[clip.groupId] = index;
        plan.items.push_back(std::move(item));
    }
}

// A returned pan has a place only on a clip placed as a clip; restored
// events keep the pan the print gave them.
void NotePansNotCarried(ReconformPlan& plan) {
    const auto restored = std::count_if(plan.items.begin(), plan.items.end(), [](const ReconformItem& item) {
        return item.clip.panned && (item.isRestoreGroup || !item.provenance.events.empty());
    });
    if (restored > 0)
        plan.warnings.push_back("the returned pan of " + std::to_string(restored) +
                                " clip(s) is ignored: their restored events keep the print's pan");
}

}  // namespace

std::vector<RestoreEntry> ClusterLayerPicks(int32_t eventIndex, std::vector<LayerPick> picks,
                                            const std::vector<ResultBlock>& layers) {
    size_t eventLayers = 0;
    for (const ResultBlock& layer : layers)
        if (layer.eventIdx == eventIndex && !layer.filepath.empty()) ++eventLayers;
    return ClusterPicks(eventIndex, std::move(picks), layers, eventLayers);
}

std::vector<RestoreEntry> ClusterPicks(int32_t eventIndex, std::vector<LayerPick> picks,
                                       const std::vector<ResultBlock>& layers, size_t eventLayers) {
    std::stable_sort(picks.begin(), picks.end(),
                     [](const LayerPick& a, const LayerPick& b) { return NanLastLess(a.moveSec, b.moveSec); });
    std::vector<std::vector<const LayerPick*>> clusters;
    for (const LayerPick& pick : picks) {
        if (!clusters.empty()) {
            const LayerPick& first = *clusters.back().front();
            if (std::max(pick.tolerance, first.tolerance) >= pick.moveSec - first.moveSec) {
                clusters.back().push_back(&pick);
                continue;
            }
        }
        clusters.push_back({&pick});
    }

    std::vector<RestoreEntry> entries;
    for (const std::vector<const LayerPick*>& cluster : clusters) {
        RestoreEntry entry;
        entry.eventIndex = eventIndex;
        entry.moveSec = static_cast<float>(cluster[cluster.size() / 2]->moveSec);
        entry.trackName = cluster.front()->trackName;
        std::set<int32_t> distinct;
        for (const LayerPick* pick : cluster) distinct.insert(pick->layerIndex);
        for (int32_t li : distinct) {
            RestoredLayer restored;
            restored.layerIndex = li;
            const LayerPick* first = nullptr;
            restored.trimKnown = true;
            for (const LayerPick* pick : cluster) {
                if (pick->layerIndex != li) continue;
                if (first == nullptr) first = pick;
                // Pieces of one layer trimmed apart say nothing of the layer's own ends.
                restored.trimKnown = restored.trimKnown && pick->trimKnown &&
                                     pick->headTrimSec == first->headTrimSec && pick->tailTrimSec == first->tailTrimSec;
            }
            if (restored.trimKnown) {
                restored.headTrimSec = static_cast<float>(first->headTrimSec);
                restored.tailTrimSec = static_cast<float>(first->tailTrimSec);
            }
            entry.layers.push_back(restored);
        }
        if (clusters.size() > 1 || distinct.size() < eventLayers) {
            for (int32_t li : distinct) {
                if (li < 0 || static_cast<size_t>(li) >= layers.size()) continue;
                const std::string& path = layers[static_cast<size_t>(li)].filepath;
                if (path.empty() ||
                    std::find(entry.layerSources.begin(), entry.layerSources.end(), path) != entry.layerSources.end())
                    continue;
                entry.layerSources.push_back(path);
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

uint64_t EventSetSignature(const std::vector<SyncEvent>& events) {
    uint64_t h = kConformHashBasis;
    HashLe32(h, static_cast<uint32_t>(events.size()));
    for (const SyncEvent& e : events) {
        HashLe32(h, static_cast<uint32_t>(e.shape));
        HashFloat(h, e.time);
        HashFloat(h, e.duration);
        HashFloat(h, e.intensityScale);
        for (float v : e.intensity) HashFloat(h, v);
    }
    return h;
}

void BuildRestoreGroupsAndClipItems(ReconformBuild& build, ReconformPlan& plan) {
    std::vector<std::string> printOrder;
    std::map<std::string, std::vector<int32_t>> clipsOfPrint;
    for (int32_t l : build.leadClips) {
        if (build.clipClass[static_cast<size_t>(l)] != ClipClassDelivered) continue;
        const ClipProvenance* p = FindIndexedClip(build, SessionClipAt(build, l));
        const std::string printId = p != nullptr ? p->printId : std::string();
        std::vector<int32_t>& clips = clipsOfPrint[printId];
        if (clips.empty()) printOrder.push_back(printId);
        clips.push_back(l);
    }
    for (const std::string& printId : printOrder) BuildRestoreGroup(build, plan, clipsOfPrint[printId]);

    for (int32_t l : build.leadClips) {
        if (build.clipClass[static_cast<size_t>(l)] != ClipClassReverbStem) continue;
        MarkLinkGroupConsumed(build, l);
        ++plan.reverbStemsSkipped;
    }
    BuildClipItems(build, plan);
    NotePansNotCarried(plan);
}
