/*
 * Turns the classified clips of a returned session into the items of a reconform plan. Delivered
 * lead clips are grouped by print id, and each group is read against its print: a clip yields the
 * layers it carries and its move, and layers of one event whose moves agree become one restore
 * entry. Reverb stems are then marked consumed, and what is still unconsumed becomes clip items,
 * with link groups and duplicates folded together. The order of these passes matters, because the
 * consumed flags set by the earlier ones decide what the last one sees. Counters, report lines,
 * warnings and changes not carried go into the plan along the way.
 */
#include "conform/reconform/RestoreGroups.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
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
constexpr size_t kNotCarriedBytes = 400;
constexpr size_t kDuplicateKeyBytes = 160;
// Stands in where a placement or clip has no positive rate, so the divisions by rate below never
// divide by zero.
constexpr int32_t kDefaultRate = 48000;
// Moves closer than these are one move (seconds, or samples at the placement's rate).
constexpr double kExactToleranceSamples = 0.5;
// This one and the edge tolerance are already seconds and are not divided by the rate. At 48000
// the two-sample tolerance is about 0.042 ms, while the 2 ms edge tolerance spans 96 samples.
constexpr double kReversedToleranceSec = 0.001;
constexpr double kSampleAccurateToleranceSamples = 2.0;
constexpr double kEdgeToleranceSec = 0.002;
constexpr const char* kUnnamedEvent = "event";

int32_t RateOf(const ClipPlacement& placement) { return placement.rate > 0 ? placement.rate : kDefaultRate; }

// How far the clip's place moved: its file's frame 0 moved by moveSamples,
// and a slip plays the file from further on at the place it had.
double MoveSecOf(const ClipPlacement& placement) {
    // The two are summed in samples before the division, so opposite amounts cancel exactly. With
    // frame 0 moved by -9600 and a slip of 9600 the sum is 0: the clip stayed where it was and
    // only its content shifted.
    return static_cast<double>(placement.moveSamples + placement.slipSamples) / RateOf(placement);
}

// The order of the tests counts: a reversed placement gets its 1 ms even when it is flagged sample
// accurate, and a correlated one without that flag falls through to the edge tolerance.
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

// Trailing blanks and tabs go first, so keywords made only of them also fall back to the unnamed
// text, as in "event @ 5.000 s".
std::string NotRestoredLine(const SyncEvent& event) {
    std::string keywords(FixedTextView(event.keywords));
    while (!keywords.empty() && (keywords.back() == ' ' || keywords.back() == '\t')) keywords.pop_back();
    if (keywords.empty()) keywords = kUnnamedEvent;
    return CutText(CLocale::FormatString("%s @ %.3f s", keywords.c_str(), double(event.time)), kNotRestoredBytes);
}

// The bytes are spelled out lowest first, so the hash does not depend on the byte order of the
// machine.
void HashLe32(uint64_t& h, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    h = HashBytesFnv1a(h, bytes, sizeof bytes);
}

// Hashes the bit pattern, not the value: 0.0 and -0.0 give different hashes although they compare
// equal.
void HashFloat(uint64_t& h, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    HashLe32(h, bits);
}

// ", trimmed 0.50000 s at its tail", ", slipped 0.20000 s into its file" and
// the like; nothing for untouched ends.
std::string TrimText(double headSec, double tailSec, double slipSec) {
    std::string text;
    // The sign picks the word and only the magnitude is printed: -0.25 at the head gives ",
    // lengthened 0.25000 s at its head".
    const auto end = [&text](double sec, const char* where) {
        if (sec == 0.0) return;
        text += CLocale::FormatString(", %s %.5f s at its %s", sec > 0.0 ? "trimmed" : "lengthened", std::fabs(sec), where);
    };
    end(headSec, "head");
    end(tailSec, "tail");
    if (slipSec != 0.0)
        text += CLocale::FormatString(", slipped %.5f s %s", std::fabs(slipSec),
                                      slipSec > 0.0 ? "into its file" : "back in its file");
    return text;
}

// Layers whose trims are not known count as untrimmed here, so unknown ends alone do not keep an
// unmoved event in the plan.
bool AnyTrimmed(const RestoreEntry& entry) {
    return std::any_of(entry.layers.begin(), entry.layers.end(), [](const RestoredLayer& layer) {
        return layer.trimKnown && (layer.headTrimSec != 0.0f || layer.tailTrimSec != 0.0f || layer.slipSec != 0.0f);
    });
}

std::string LayerName(const ResultBlock& layer) {
    return layer.name.empty() ? FileNameFromPath(layer.filepath) : layer.name;
}

// Per event of the provenance: its delivered layers, ascending. Layers the
// delivery did not list are not among them.
std::vector<std::vector<int32_t>> DeliveredLayersOfEvents(const ClipProvenance& provenance) {
    // The set counts a layer once even when several delivered clips list it, and it is what makes
    // the lists below ascending.
    std::set<int32_t> delivered;
    for (const auto& [name, layers] : provenance.deliveredClips) delivered.insert(layers.begin(), layers.end());
    std::vector<std::vector<int32_t>> ofEvent(provenance.events.size());
    for (int32_t li : delivered) {
        // Indices that fit neither the layers nor, below, the events are skipped, so later code
        // can index with the result unchecked.
        if (li < 0 || static_cast<size_t>(li) >= provenance.layers.size()) continue;
        const int32_t e = provenance.layers[static_cast<size_t>(li)].eventIdx;
        if (e >= 0 && static_cast<size_t>(e) < ofEvent.size()) ofEvent[static_cast<size_t>(e)].push_back(li);
    }
    return ofEvent;
}

// Per event: how many of the layers name a file.
std::vector<size_t> FileLayersOfEvents(const std::vector<ResultBlock>& layers, size_t eventCount) {
    // Counted in one walk for all events of the print. ClusterPicks compares this number with the
    // layers that came back to tell a whole event from a part of one.
    std::vector<size_t> count(eventCount, 0);
    for (const ResultBlock& layer : layers)
        if (layer.eventIdx >= 0 && static_cast<size_t>(layer.eventIdx) < eventCount && !layer.filepath.empty())
            ++count[static_cast<size_t>(layer.eventIdx)];
    return count;
}

// A change of the print event that the apply does not carry; moveSec: where
// the return has the event, from the print's time.
ChangeNotCarried NotCarriedOnEvent(const ClipProvenance& provenance, int32_t eventIndex, std::string text,
                                   double moveSec) {
    // eventIndex must be a valid index into the provenance's events; it is not checked here, so
    // callers filter it first.
    ChangeNotCarried change;
    change.text = CutText(std::move(text), kNotCarriedBytes);
    change.hasEvent = true;
    change.event = provenance.events[static_cast<size_t>(eventIndex)];
    // All layers of the event are copied, not only those the change touches.
    for (const ResultBlock& layer : provenance.layers)
        if (layer.eventIdx == eventIndex) change.layers.push_back(layer);
    change.moveSec = static_cast<float>(moveSec);
    return change;
}

// The delivered layers of a carried event that no returned clip carries: the
// editor took them out.
void NameLayersNotReturned(ReconformPlan& plan, const ClipProvenance& provenance, int32_t eventIndex,
                           const std::vector<int32_t>& delivered, const std::set<int32_t>& carried, double moveSec) {
    const SyncEvent& event = provenance.events[static_cast<size_t>(eventIndex)];
    for (int32_t li : delivered) {
        // No range check is needed: the indices come from DeliveredLayersOfEvents, which keeps
        // only valid ones.
        if (carried.count(li) != 0) continue;
        const ResultBlock& layer = provenance.layers[static_cast<size_t>(li)];
        // Kept uncut, because the two texts made from it have different limits: 160 bytes for the
        // list of layers and 400 for the change.
        const std::string which = CLocale::FormatString("%s of %s", LayerName(layer).c_str(), NotRestoredLine(event).c_str());
        plan.layersNotReturned.push_back(CutText(which, kNotRestoredBytes));
        ChangeNotCarried deleted =
            NotCarriedOnEvent(provenance, eventIndex, which + ": deleted in the return, left as it was", moveSec);
        deleted.deletedLayer = true;
        plan.notCarried.push_back(std::move(deleted));
    }
}

// The carried layers of each event, in carried order.
std::map<int32_t, std::vector<const ResultBlock*>> CarriedLayersByEvent(const ClipProvenance& provenance,
                                                                       const std::vector<int32_t>& carried) {
    // The pointers refer into provenance.layers, so the result must not outlive the provenance or
    // a change to that vector.
    std::map<int32_t, std::vector<const ResultBlock*>> ofEvent;
    for (int32_t li : carried) {
        if (li < 0 || static_cast<size_t>(li) >= provenance.layers.size()) continue;
        const ResultBlock& layer = provenance.layers[static_cast<size_t>(li)];
        if (layer.eventIdx < 0 || static_cast<size_t>(layer.eventIdx) >= provenance.events.size()) continue;
        ofEvent[layer.eventIdx].push_back(&layer);
    }
    return ofEvent;
}

// "door, slam of door @ 5.000 s": layers with their event.
std::string LayersOfEventText(const std::vector<const ResultBlock*>& layers, const SyncEvent& event) {
    std::string text;
    for (const ResultBlock* layer : layers) text += (text.empty() ? "" : ", ") + LayerName(*layer);
    return text + " of " + NotRestoredLine(event);
}

// Where returned clips come from: the layers of one event that a delivered
// clip (or piece) carried, and where it was delivered.
struct DeliveredSlot {
    int32_t event = -1;
    std::string layers;
    // Below zero when the placement knows no delivered position; CarriedLayers then passes no
    // source start on.
    int64_t deliveredStart = -1;
    int32_t piece = 0;
    // Clips that agree in all four fields are taken as copies of one delivered clip. Leaving a
    // field out would merge clips whose changes have to be judged apart.
    auto Key() const { return std::tie(event, layers, deliveredStart, piece); }
    bool operator<(const DeliveredSlot& o) const { return Key() < o.Key(); }
};

// A change not carried that returned clips of one slot said, and how many said it.
struct SaidChange {
    ChangeNotCarried change;
    DeliveredSlot slot;
    // Compared at the end with the number of clips seen at the slot; the change is reported only
    // when the two are equal.
    int32_t clips = 0;
};

// A piece of a layer delivered in pieces that moved apart from the others:
// the layer stays with them.
bool MovedOnItsOwn(const ClipPlacement& placement) {
    // A placement measured from edges never counts as moved apart. For an exact one at 48000 the
    // tolerance is half a sample, about 0.00001 s, so a piece moved by 1.2 s whose fellows moved
    // by 1.0 s is on its own.
    return placement.piece > 0 && placement.kind != PlacementFromEdges &&
           std::fabs(MoveSecOf(placement) - placement.piecesMovedSec) > ToleranceOf(placement);
}

// How many returned clips are linked under this lead, and 0 for an index outside the table.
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
    // Without a known delivered position sourceStart keeps its default, and the reading has to do
    // with the clip's name and path.
    if (placement.deliveredStart >= 0)
        returned.sourceStart = static_cast<double>(placement.deliveredStart) / RateOf(placement);
    OriginalDelivery delivery;
    delivery.layers = &provenance.layers;
    delivery.deliveredClips = &provenance.deliveredClips;
    DeliveryLookups lookups;
    // The original delivery is asked for only when the reader calls this lookup. The lambda
    // captures by reference, so it must not be kept beyond this call. An empty string means that
    // no delivered clip matched.
    lookups.findDeliveredFile = [&](const std::string& cut, const std::string& part) {
        const AafImportClip* delivered =
            FindClipByNameAndPath(LoadOriginalDelivery(build.deliveries, provenance), cut, part, &clip);
        return delivered != nullptr ? delivered->mediaPath : std::string();
    };
    lookups.clipNameFromDeliveredName = ClipNameFromDeliveredName;
    return ReadDeliveredManifests(returned, delivery, lookups, approximate);
}

// Builds the item of one print from its returned lead clips. A first loop collects picks per event
// and the changes the clips report; a second goes through the print's events and sorts each into
// not restored, unmoved or restore entries. The clips must share one print id and the list must
// not be empty, since the first clip supplies the item's clip and its provenance.
void BuildRestoreGroup(ReconformBuild& build, ReconformPlan& plan, const std::vector<int32_t>& clips) {
    ReconformItem item;
    item.isRestoreGroup = true;
    item.clip = SessionClipAt(build, clips.front());
    const ClipProvenance* own = FindIndexedClip(build, item.clip);
    if (own != nullptr) item.provenance = *own;
    const ClipProvenance& provenance = item.provenance;
    std::map<int32_t, std::vector<LayerPick>> picksOfEvent;
    std::map<DeliveredSlot, int32_t> clipsAt;
    // Keeps the changes in the order they were first said, which becomes their order in the plan,
    // while saidAt below finds the index of a change by slot and text.
    std::vector<SaidChange> said;
    std::map<std::pair<DeliveredSlot, std::string>, size_t> saidAt;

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
        // Computed once per clip and given to each layer it carries: layers within one clip can
        // only move together.
        const double moveSec = MoveSecOf(placement);
        const double headTrim = static_cast<double>(placement.headTrimSamples) / RateOf(placement);
        const double tailTrim = static_cast<double>(placement.tailTrimSamples) / RateOf(placement);
        const double slip = static_cast<double>(placement.slipSamples) / RateOf(placement);
        plan.clipReport.push_back(CutText(
            CLocale::FormatString("%s%s on \"%s\": %s%s, moved %+.5f s%s, carries %d layer(s)%s%s%s", cut.c_str(),
                                  ClipNameFromDeliveredName(clip.clipName, cut).c_str(), clip.trackName.c_str(),
                                  HowLocated(placement.kind), score.c_str(), moveSec,
                                  TrimText(headTrim, tailTrim, slip).c_str(), static_cast<int>(carried.size()),
                                  approximate ? " (list approximate)" : "", placement.note.empty() ? "" : " - ",
                                  placement.note.c_str()),
            kClipReportBytes));
        if (carried.empty()) plan.warnings.push_back("no layers identified for returned clip \"" + cut + "\"");

        // What the plan has no place for is named with the layers and events it
        // touches, when every returned clip of the same delivered clip says it
        // (a duplicate of the edit beside it may lack the editor's fades).
        const bool alone = MovedOnItsOwn(placement);
        // One clip may carry layers of several events, so a change of the clip is said once for
        // each event it touches.
        for (const auto& [e, layers] : CarriedLayersByEvent(provenance, carried)) {
            const std::string names = LayersOfEventText(layers, provenance.events[static_cast<size_t>(e)]);
            const DeliveredSlot slot{e, names, placement.deliveredStart, placement.piece};
            // Counted even when the clip says nothing. Of two copies of one delivered clip where
            // only one has a fade, the fade is said by 1 clip of 2 and is therefore dropped.
            ++clipsAt[slot];
            // For a piece that went its own way the event is where the other pieces are, so their
            // move is recorded instead of this one's.
            const double eventMove = alone ? placement.piecesMovedSec : moveSec;
            std::vector<std::string> texts;
            for (const std::string& change : placement.changes) texts.push_back(names + ": " + change + ", not carried");
            // The text gives the distance from the other pieces, not from the print: a piece moved
            // by 1.20 s among pieces moved by 1.00 s reads "+0.20 s".
            if (alone)
                texts.push_back(CLocale::FormatString("piece %d of '%s' moved %+.2f s in the return, not carried",
                                                      placement.piece, LayerName(*layers.front()).c_str(),
                                                      moveSec - placement.piecesMovedSec));
            for (std::string& text : texts) {
                // said.size() is the index that a new change is about to get. The key holds its
                // own copy of the text, so the text can be moved into the change on the next line.
                const auto [at, added] = saidAt.try_emplace({slot, text}, said.size());
                if (added) said.push_back({NotCarriedOnEvent(provenance, e, std::move(text), eventMove), slot, 0});
                ++said[at->second].clips;
            }
        }

        for (int32_t li : carried) {
            if (alone) break;  // the layer goes with its other pieces
            if (li < 0 || static_cast<size_t>(li) >= provenance.layers.size()) continue;
            const int32_t e = provenance.layers[static_cast<size_t>(li)].eventIdx;
            if (e < 0 || static_cast<size_t>(e) >= provenance.events.size()) continue;
            // Each pick takes along the tolerance of its own clip, because clips of one event may
            // have been located in different ways.
            picksOfEvent[e].push_back({li, moveSec, placement.sampleAccurate, ToleranceOf(placement), clip.trackName,
                                       placement.trimKnown, headTrim, tailTrim, slip});
        }
        // Link groups are added up with their leads included; the item's own clip is taken off
        // after the loop. Groups of 2 and 1 clips give 3 - 1 = 2 extra clips.
        item.extraClips += CountLinkGroup(build, c);
        // Without this BuildClipItems would place the same clips a second time as clip items.
        MarkLinkGroupConsumed(build, c);
    }
    item.extraClips -= 1;
    std::set<std::string> named;
    // The count is tested first, so a text enters the set only when it is reported. The same text
    // from a second slot, such as the same layers delivered at another position, is then named
    // once.
    for (SaidChange& change : said)
        if (change.clips == clipsAt[change.slot] && named.insert(change.change.text).second)
            plan.notCarried.push_back(std::move(change.change));

    const std::vector<std::vector<int32_t>> deliveredOfEvent = DeliveredLayersOfEvents(provenance);
    const std::vector<size_t> fileLayersOfEvent = FileLayersOfEvents(provenance.layers, provenance.events.size());
    for (size_t j = 0; j < provenance.events.size(); ++j) {
        const auto picks = picksOfEvent.find(static_cast<int32_t>(j));
        if (picks == picksOfEvent.end()) {
            plan.notRestored.push_back(NotRestoredLine(provenance.events[j]));
            continue;
        }
        // The loosest tolerance among the event's picks decides whether the event counts as
        // unmoved, so one clip measured from its edges widens it to 2 ms for the whole event.
        double tolerance = 0.0;
        std::set<int32_t> carriedLayers;
        for (const LayerPick& pick : picks->second) {
            tolerance = std::max(tolerance, pick.tolerance);
            carriedLayers.insert(pick.layerIndex);
        }
        // The first pick in clip order gives the event's place in the return; the picks are still
        // unsorted here, as ClusterPicks sorts its own copy.
        NameLayersNotReturned(plan, provenance, static_cast<int32_t>(j), deliveredOfEvent[j], carriedLayers,
                              picks->second.front().moveSec);
        for (RestoreEntry& entry :
             ClusterPicks(static_cast<int32_t>(j), picks->second, provenance.layers, fileLayersOfEvent[j])) {
            // An event whose every layer came back where and as the delivery put it has not changed.
            if (entry.layerSources.empty() && std::fabs(double(entry.moveSec)) <= tolerance && !AnyTrimmed(entry)) {
                // layerSources stays empty for an event that came back whole in one cluster. A
                // part of an event that names its files keeps its entry even at a move of 0, since
                // its missing or split layers are a change in themselves.
                ++plan.unmovedEvents;
                continue;
            }
            item.restoreEntries.push_back(std::move(entry));
        }
    }
    // Must be counted before the item is moved into the plan below, which empties its entries.
    plan.restoreEntryCount += static_cast<int32_t>(item.restoreEntries.size());
    ++plan.identifiedCount;
    if (provenance.linkedByName) ++plan.linkedByNameCount;
    // A print whose events all stayed in place is still counted as identified but adds no item.
    if (!item.restoreEntries.empty()) plan.items.push_back(std::move(item));
}

// The key under which later copies of the clip's file at its position fold into it; empty for none.
std::string DuplicateKey(const ClipProvenance* p, const AafImportClip& clip) {
    // Without a print id or events there is nothing to tell two clips apart by, so such clips are
    // never folded.
    if (p == nullptr || (p->printId.empty() && p->events.empty())) return {};
    const long long at = static_cast<long long>(clip.timelineStart);
    // The position is part of the key, so one print used at two places stays two items. Print id
    // "a1" at position 96000 gives "a1@96000"; without an id the signature of the events takes its
    // place behind "sig".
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
        // Already taken by a restore group or skipped as a reverb stem.
        if (build.consumed[j]) continue;
        const AafImportClip& clip = clips[j];
        const bool grouped = clip.groupId >= 0;
        if (grouped && !groupsMet.insert(clip.groupId).second) {
            // at() finds the group: its first clip either made an item or was folded into one, and
            // both paths record the index.
            ++plan.items[itemOfGroup.at(clip.groupId)].extraClips;
            continue;
        }
        const ClipProvenance* p = FindIndexedClip(build, clip);
        const std::string key = DuplicateKey(p, clip);
        if (!key.empty()) {
            const auto dup = itemOfKey.find(key);
            if (dup != itemOfKey.end()) {
                ++plan.items[dup->second].extraClips;
                // The group's first clip is itself a duplicate, so the rest of its group must
                // count on the item it folded into.
                if (grouped) itemOfGroup[clip.groupId] = dup->second;
                continue;
            }
        }

        // The class is read from the lead, which speaks for all the clips linked to it.
        const int32_t lead = build.lead[j];
        const bool hostPiece = build.clipClass[static_cast<size_t>(lead)] == ClipClassHostPiece;
        const double rate = clip.editRate > 0.0 ? clip.editRate : double(kDefaultRate);
        ReconformItem item;
        item.clip = clip;
        if (p != nullptr)
            item.provenance = *p;
        else
            item.provenance.kind = hostPiece ? ProvenanceUnidentified : ProvenanceUnresolved;
        // Seconds from the start of the session: position 480000 at a rate of 48000 with a session
        // start of 4.0 s gives 10.0 - 4.0 = 6.0 s.
        item.startSec = static_cast<double>(clip.timelineStart) / rate - plan.sessionStart;
        item.sourceOffsetSec = static_cast<double>(clip.sourceOffset) / rate;
        item.lengthSec = clip.length < 1 ? 0.0 : static_cast<double>(clip.length) / rate;
        // The returned session's own fades, a crossfade as the two fades it is.
        if (clip.fadeIn > 0) item.fadeInSec = static_cast<float>(double(clip.fadeIn) / rate);
        if (clip.fadeOut > 0) item.fadeOutSec = static_cast<float>(double(clip.fadeOut) / rate);
        // Measures are kept under the lead clip and replace everything worked out above, fades
        // included, even where a measured fade is 0.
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
        // A clip that begins before the session start is placed at 0; its length and source offset
        // are left as they are.
        item.startSec = std::max(0.0, item.startSec);
        item.startSecClamped = item.startSec;

        if (hostPiece) ++plan.hostPiecesKept;
        if (item.provenance.linkedByName) ++plan.linkedByNameCount;
        CountProvenanceKind(plan, item.provenance.kind);
        // The index this item will have. Nothing may be added to plan.items between here and the
        // push_back below, or the note and both maps would point at the wrong item.
        const size_t index = plan.items.size();
        if (!clip.gainPoints.empty()) {
            // A placed clip keeps one gain: its level automation has no place.
            ChangeNotCarried curve;
            curve.text = CutText(CLocale::FormatString("level automation on \"%s\" at %.3f s on \"%s\", not carried",
                                                       (clip.clipName.empty() ? clip.sourceName : clip.clipName).c_str(),
                                                       item.startSec, clip.trackName.c_str()),
                                 kNotCarriedBytes);
            curve.clipItem = static_cast<int32_t>(index);
            plan.notCarried.push_back(std::move(curve));
        }
        if (!key.empty()) itemOfKey.emplace(key, index);
        if (grouped) itemOfGroup[clip.groupId] = index;
        plan.items.push_back(std::move(item));
    }
}

// A returned pan has a place only on a clip placed as a clip; restored
// events keep the pan the print gave them.
void NotePansNotCarried(ReconformPlan& plan) {
    // Clip items are included when their provenance holds events, since these are restored from
    // the events too.
    const auto restored = std::count_if(plan.items.begin(), plan.items.end(), [](const ReconformItem& item) {
        return item.clip.panned && (item.isRestoreGroup || !item.provenance.events.empty());
    });
    if (restored > 0)
        plan.warnings.push_back("the returned pan of " + std::to_string(restored) +
                                " clip(s) is ignored: their restored events keep the print's pan");
}

}  // namespace

// For callers without the count at hand. The condition must stay the same as in
// FileLayersOfEvents, or the two entry points would disagree on what a whole event is.
std::vector<RestoreEntry> ClusterLayerPicks(int32_t eventIndex, std::vector<LayerPick> picks,
                                            const std::vector<ResultBlock>& layers) {
    size_t eventLayers = 0;
    for (const ResultBlock& layer : layers)
        if (layer.eventIdx == eventIndex && !layer.filepath.empty()) ++eventLayers;
    return ClusterPicks(eventIndex, std::move(picks), layers, eventLayers);
}

std::vector<RestoreEntry> ClusterPicks(int32_t eventIndex, std::vector<LayerPick> picks,
                                       const std::vector<ResultBlock>& layers, size_t eventLayers) {
    // Clustering needs ascending moves. NaN moves go last to keep the ordering valid, and the
    // stable sort leaves equal moves in clip order, so the same input gives the same track name.
    std::stable_sort(picks.begin(), picks.end(),
                     [](const LayerPick& a, const LayerPick& b) { return NanLastLess(a.moveSec, b.moveSec); });
    // Points into picks, which must not be changed from here on.
    std::vector<std::vector<const LayerPick*>> clusters;
    for (const LayerPick& pick : picks) {
        if (!clusters.empty()) {
            const LayerPick& first = *clusters.back().front();
            // Measured from the cluster's first pick, not its latest, so a chain of small steps
            // cannot stretch a cluster. With a tolerance of 0.002, moves of 1.000, 1.0015 and
            // 1.003 give two clusters, the last being 0.003 from the first. A NaN move fails the
            // comparison and starts a cluster of its own.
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
        // The cluster is in ascending order, so this is a move that some clip really made. Of two
        // picks at 1.000 and 1.001 index 1 is taken, giving 1.001.
        entry.moveSec = static_cast<float>(cluster[cluster.size() / 2]->moveSec);
        entry.trackName = cluster.front()->trackName;
        // Several clips, such as pieces of a layer, may carry the same layer; the set lists it
        // once and in ascending order.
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
                                     pick->headTrimSec == first->headTrimSec &&
                                     pick->tailTrimSec == first->tailTrimSec && pick->slipSec == first->slipSec;
            }
            // first is not null here, as each index in distinct came from a pick of this cluster.
            // When the picks disagree, say 0.5 s off the head of one and none off the other, the
            // trims keep their defaults.
            if (restored.trimKnown) {
                restored.headTrimSec = static_cast<float>(first->headTrimSec);
                restored.tailTrimSec = static_cast<float>(first->tailTrimSec);
                restored.slipSec = static_cast<float>(first->slipSec);
            }
            entry.layers.push_back(restored);
        }
        // Sources are listed only for a part of an event. With three file layers, two that came
        // back list their paths, while all three in one cluster list none, which the caller reads
        // as the whole event.
        if (clusters.size() > 1 || distinct.size() < eventLayers) {
            for (int32_t li : distinct) {
                if (li < 0 || static_cast<size_t>(li) >= layers.size()) continue;
                const std::string& path = layers[static_cast<size_t>(li)].filepath;
                // Layers that share a file list its path once.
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

// Depends on the order of the events and on the exact bits of their numbers. Keywords do not
// enter, so sets that differ only in these get the same signature.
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
    // Remembers the order in which prints are first met, since the map would hand them out sorted
    // by id.
    std::vector<std::string> printOrder;
    std::map<std::string, std::vector<int32_t>> clipsOfPrint;
    for (int32_t l : build.leadClips) {
        if (build.clipClass[static_cast<size_t>(l)] != ClipClassDelivered) continue;
        const ClipProvenance* p = FindIndexedClip(build, SessionClipAt(build, l));
        const std::string printId = p != nullptr ? p->printId : std::string();
        std::vector<int32_t>& clips = clipsOfPrint[printId];
        // An empty list was just created by the lookup above, so this is the first clip of its
        // print.
        if (clips.empty()) printOrder.push_back(printId);
        clips.push_back(l);
    }
    for (const std::string& printId : printOrder) BuildRestoreGroup(build, plan, clipsOfPrint[printId]);

    for (int32_t l : build.leadClips) {
        // Stems are consumed before the clip items are built, otherwise they would be placed as
        // ordinary clips.
        if (build.clipClass[static_cast<size_t>(l)] != ClipClassReverbStem) continue;
        MarkLinkGroupConsumed(build, l);
        ++plan.reverbStemsSkipped;
    }
    BuildClipItems(build, plan);
    // Comes last because it looks at the finished items of both kinds.
    NotePansNotCarried(plan);
}
