/*
 * Packs a pool's layers into lanes and, while some layer finds none, folds two overlapping ones
 * into a comp, until all fit or no pair may fold. PlanFolds drives the loop: PackLanes tests the
 * fit, FindPeakOverlapTime finds the crowded moment, PassAllows and PairCost pick the pair, and
 * ApplyFold rewrites the plan and the list. Layers are passed around as indices into plan.blocks;
 * a fold may append a comp there, so indices stay valid while references to blocks may not.
 */
#include "delivery/fit/FoldPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/LayerExportRole.h"

namespace {
constexpr float kTransientMaxSeconds = 0.75f;
constexpr double kLaneSlack = 0.001;        // a layer may start this early over a lane's end
// So far in the past that an unused lane accepts any finite start.
constexpr double kLaneUnused = -1e30;
constexpr float kNoGroupStart = 1e30f;
constexpr double kPeakProbe = 0.0001;       // seconds after the peak at which the candidates sound
constexpr float kMinOverlapBase = 0.01f;    // seconds a duration counts as at least
constexpr float kSpectralMergeMax = 0.3f;
// Bounds the loop in PlanFolds. A completed fold makes the list one entry shorter, but ApplyFold
// can also return without changing anything.
constexpr int kMaxFoldRounds = 4097;
constexpr float kMinCompSeconds = 0.001f;
// Pair cost: the spectral distance over the covered share plus this, then
// cheaper within one event, for a layer whose folding is preferred, and
// much cheaper for a layer and the partner it names.
constexpr float kCoverBias = 0.25f;
constexpr float kSameEventFactor = 0.6f;
constexpr float kPreferredFactor = 0.25f;
constexpr float kTargetFactor = 0.05f;
// Keeps a layer out of every pass, the last resort included, because PlanFolds drops its pairs
// before the passes begin.
constexpr int8_t kPinNever = 1;
constexpr int8_t kPinPreferred = 2;

// Tried in this order. The values index kPassReasons, whose empty first entry stands for no pass
// chosen, so both lists must change together.
enum FoldPass { PassSpectral = 1, PassEvent, PassCrossEvent, PassTransientTail, PassHero, PassLastResort };
constexpr const char* kPassReasons[] = {
    "",
    "spectral merge",
    "event comp",
    "cross-event merge",
    "last resort: transient with its tail",
    "last resort: hero with non-hero",
    "last resort: separability given up to fit",
};

// Covered share of a span of the given length, 0 for no overlap, at most 1.
float PlannerCoveredShare(float overlap, float duration) {
    // Written as a negated test so that a NaN overlap also counts as none.
    if (!(overlap > 0.0f)) return 0.0f;
    const float f = overlap / std::max(kMinOverlapBase, duration);
    // An infinite overlap over an infinite duration gives NaN, which would upset the cost
    // comparison.
    if (std::isnan(f)) return 0.0f;
    return std::min(f, 1.0f);
}

// Negative when there is a gap between the two spans, zero when they just touch.
float PlannerOverlap(const ResultBlock& a, const ResultBlock& b) {
    return std::min(a.startTime + a.duration, b.startTime + b.duration) - std::max(a.startTime, b.startTime);
}

// Gain in thousandths for the packing order; what is not finite sorts lowest.
double PlannerGainKey(float gain) {
    if (!std::isfinite(gain)) return -std::numeric_limits<double>::infinity();
    return std::round(static_cast<double>(gain) * 1000.0);
}

// Ascending with starts that are not numbers last; 0 when equal.
int PlannerCompareStart(float a, float b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na != nb) return na ? 1 : -1;
    if (na || a == b) return 0;
    return a < b ? -1 : 1;
}

// What the pair conditions read of a candidate.
struct FoldTraits {
    bool pinned;
    bool isProtected;
    bool lowBand;
    bool hero;
    bool transient;
};

// The tests run from the loosest pass to the strictest, so each early return skips the conditions
// that pass gives up. The last resort accepts anything, the hero pass still keeps protected layers
// out and low-band apart from the rest, the transient-tail pass also keeps heroes with heroes, and
// the first three also keep transients apart from long layers.
bool PassAllows(int pass, const ResultBlock& a, const ResultBlock& b, const FoldTraits& ta, const FoldTraits& tb,
                float distance) {
    if (pass == PassLastResort) return true;
    if (ta.isProtected || tb.isProtected) return false;
    if (ta.lowBand != tb.lowBand) return false;
    if (pass == PassHero) return true;
    if (ta.hero != tb.hero) return false;
    if (pass == PassTransientTail) return true;
    if (ta.transient != tb.transient) return false;
    if (pass == PassEvent) return a.eventIdx == b.eventIdx;
    if (pass == PassSpectral) return distance <= kSpectralMergeMax;
    return true;
}

// Lower is better. At distance 0.3 a fully covered pair costs 0.3 / 1.25 = 0.24 and a half covered
// one 0.3 / 0.75 = 0.4; sharing an event brings the first down to 0.144. Two layers without an
// event, both at -1, count as sharing one.
float PairCost(const ResultBlock& a, const ResultBlock& b, float distance) {
    const float overlap = PlannerOverlap(a, b);
    const float fa = PlannerCoveredShare(overlap, a.duration), fb = PlannerCoveredShare(overlap, b.duration);
    float cost = distance / (std::max(fa, fb) + kCoverBias);
    if (a.eventIdx == b.eventIdx) cost *= kSameEventFactor;
    if (a.foldPin == kPinPreferred || b.foldPin == kPinPreferred) cost *= kPreferredFactor;
    // A target is a uid, not an index, and it is enough that one of the two names the other. The
    // check for 0 or more keeps an unset target from matching.
    if ((a.foldTarget >= 0 && a.foldTarget == b.uid) || (b.foldTarget >= 0 && b.foldTarget == a.uid))
        cost *= kTargetFactor;
    return cost;
}

int FoldOfComp(const DeliveryPlan& plan, int32_t comp) {
    for (size_t f = 0; f < plan.folds.size(); ++f)
        if (plan.folds[f].comp == comp) return static_cast<int>(f);
    return -1;
}

void DropFromList(std::vector<int32_t>& list, int32_t layer) {
    list.erase(std::remove(list.begin(), list.end(), layer), list.end());
}

// The comp spans its members (at their sounding times) and is named after the first.
void RespanComp(DeliveryPlan& plan, const DeliveryFold& fold) {
    // A fold whose members moved to another comp is empty and has no span to compute.
    if (fold.members.empty() || fold.comp < 0) return;
    float start = std::numeric_limits<float>::infinity(), end = -std::numeric_limits<float>::infinity();
    for (int32_t m : fold.members) {
        const ResultBlock& member = plan.blocks[static_cast<size_t>(m)];
        start = std::min(start, member.startTime + member.deconOffset);
        end = std::max(end, member.startTime + member.deconOffset + member.duration);
    }
    ResultBlock& comp = plan.blocks[static_cast<size_t>(fold.comp)];
    // The start already includes the members' offsets, and MakeCompLayer set the comp's own offset
    // to 0, so nothing is added twice. Members sounding from 1.0 to 3.0 and from 2.5 to 3.5 give
    // start 1.0 and duration 2.5.
    comp.startTime = start;
    comp.duration = std::max(end - start, kMinCompSeconds);
    comp.name = plan.blocks[static_cast<size_t>(fold.members.front())].name + " +" +
                std::to_string(fold.members.size() - 1);
}

// A fresh comp layer shaped from its first member: plain, unpinned, at unit gains.
ResultBlock MakeCompLayer(const ResultBlock& first) {
    // What is not reset below, such as the group, the event and the sync flag, stays that of the
    // first member and steers how the comp is packed and paired later.
    ResultBlock comp = first;
    comp.uid = NextBlockUid();
    comp.foldState = FoldComp;
    comp.foldComp = -1;
    comp.foldPin = 0;
    comp.foldTarget = -1;
    comp.muted = false;
    comp.name = first.name + " +1";
    comp.intGain.Reset();
    comp.hasIntGain = false;
    comp.fillGain.Reset();
    comp.hasFillGain = false;
    comp.deconGain.Reset();
    comp.hasDeconGain = false;
    comp.deconOffset = 0.0f;
    comp.fadeIn = 0.0f;
    comp.fadeOut = 0.0f;
    comp.layerGain = 1.0f;
    comp.userVolume = 1.0f;
    comp.normGain = 1.0f;
    comp.pitchShift = 0.0f;
    comp.pitchVarShift = 0.0f;
    // A comp made from a fill layer therefore loses the fill exemption in IsTransientLike and can
    // count as a transient when it is short.
    comp.procMode = ProcPlain;
    comp.fillChunks.clear();
    comp.alternatives.clear();
    comp.selectedAlternative = -1;
    return comp;
}
}  // namespace

float BlockSpectralDistance(const ResultBlock& a, const ResultBlock& b) {
    const std::array<float, kBandEnergyCount> pa = LayerBandProfile(a), pb = LayerBandProfile(b);
    float sum = 0.0f;
    for (int i = 0; i < kBandEnergyCount; ++i) sum += (pa[i] - pb[i]) * (pa[i] - pb[i]);
    return std::sqrt(sum);
}

// Not symmetric, as the share is taken of a's duration: a 1 s layer inside a 4 s one gives 1, the
// other way round 0.25.
float BlockOverlapFraction(const ResultBlock& a, const ResultBlock& b) {
    return PlannerCoveredShare(PlannerOverlap(a, b), a.duration);
}

bool BlockEventIsHero(const std::vector<SyncEvent>& events, const ResultBlock& layer) {
    return IsValidEventIndex(events, layer.eventIdx) && events[static_cast<size_t>(layer.eventIdx)].hero;
}

bool IsTransientLike(const ResultBlock& layer) {
    return layer.procMode != ProcFill && (layer.syncTransient || layer.duration <= kTransientMaxSeconds);
}

int LayerPackClass(const std::vector<SyncEvent>& events, const ResultBlock& layer) {
    // Tested first, so a low-band transient is class 3 even in a hero event.
    if (IsLowBandDominant(layer)) return 3;
    if (!IsTransientLike(layer)) return 2;
    if (layer.eventIdx < 0 || !BlockEventIsHero(events, layer)) return 1;
    return 0;
}

// Greedy first fit: events go in order of their earliest start, and within an event the layers go
// by class, then louder, earlier and lower index. A lane remembers only its latest end, so a gap
// before that end is not filled later. The map is cleared first and gets an entry for each listed
// layer.
bool PackLanes(const std::vector<ResultBlock>& layers, const std::vector<SyncEvent>& events,
               const std::vector<int32_t>& list, int capacity, std::map<int32_t, int32_t>& lanes) {
    lanes.clear();
    if (list.empty()) return true;
    if (capacity < 1) {
        for (int32_t layer : list) lanes[layer] = -1;
        return false;
    }

    struct PackGroup {
        int32_t event;
        float key;
        std::vector<int32_t> members;
    };
    std::vector<PackGroup> groups;
    for (int32_t index : list) {
        const ResultBlock& layer = layers[static_cast<size_t>(index)];
        // Layers with any negative event index share one group.
        const int32_t event = layer.eventIdx < 0 ? -1 : layer.eventIdx;
        auto it = std::find_if(groups.begin(), groups.end(), [event](const PackGroup& g) { return g.event == event; });
        if (it == groups.end()) {
            groups.push_back({event, kNoGroupStart, {}});
            it = groups.end() - 1;
        }
        it->members.push_back(index);
        // A start that is not a number leaves the key alone; a group with no usable start keeps
        // kNoGroupStart and goes after the normal ones.
        if (!std::isnan(layer.startTime) && layer.startTime < it->key) it->key = layer.startTime;
    }
    std::sort(groups.begin(), groups.end(), [](const PackGroup& a, const PackGroup& b) {
        if (a.key != b.key) return a.key < b.key;
        // Each event has one group, so this tie-break makes the order fully determined.
        return a.event < b.event;
    });

    std::vector<double> ends(static_cast<size_t>(capacity), kLaneUnused);
    bool fits = true;
    for (PackGroup& group : groups) {
        std::vector<std::pair<int, int32_t>> order;  // (class, layer)
        order.reserve(group.members.size());
        for (int32_t index : group.members)
            order.emplace_back(LayerPackClass(events, layers[static_cast<size_t>(index)]), index);
        std::sort(order.begin(), order.end(), [&layers](const auto& x, const auto& y) {
            if (x.first != y.first) return x.first < y.first;
            const ResultBlock& a = layers[static_cast<size_t>(x.second)];
            const ResultBlock& b = layers[static_cast<size_t>(y.second)];
            const double ga = PlannerGainKey(a.layerGain), gb = PlannerGainKey(b.layerGain);
            if (ga != gb) return ga > gb;
            const int start = PlannerCompareStart(a.startTime, b.startTime);
            if (start != 0) return start < 0;
            return x.second < y.second;
        });
        for (const auto& [cls, index] : order) {
            const ResultBlock& layer = layers[static_cast<size_t>(index)];
            const double start = layer.startTime;
            int lane = -1;
            for (int j = 0; j < capacity; ++j) {
                // With a lane ending at 2.0, a start of 1.9995 still fits. A NaN start fails this
                // test for every lane, unused ones too, and ends up without one.
                if (start + kLaneSlack >= ends[static_cast<size_t>(j)]) {
                    lane = j;
                    break;
                }
            }
            lanes[index] = lane;
            if (lane < 0) {
                fits = false;
                // Packing goes on after a miss, because PlanFolds uses the lanes of the other
                // layers even when the list does not fit.
                continue;
            }
            double& end = ends[static_cast<size_t>(lane)];
            // Within the slack a very short layer can end before the lane's current end, which
            // must not move back.
            end = std::max(end, start + static_cast<double>(layer.duration));
        }
    }
    return fits;
}

// Sweeps over the sorted edges with a running count, +1 at a start and -1 at an end.
float FindPeakOverlapTime(const std::vector<ResultBlock>& layers, const std::vector<int32_t>& list) {
    std::vector<std::pair<float, int>> edges;
    edges.reserve(list.size() * 2);
    for (int32_t index : list) {
        const ResultBlock& layer = layers[static_cast<size_t>(index)];
        edges.emplace_back(layer.startTime, 1);
        edges.emplace_back(layer.startTime + layer.duration, -1);
    }
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
        const int order = PlannerCompareStart(a.first, b.first);
        if (order != 0) return order < 0;
        // Starts go before ends at the same time, so spans 0 to 1 and 1 to 2 count as two at time
        // 1.
        return a.second > b.second;
    });
    int sum = 0, best = -1;
    float at = 0.0f;
    for (const auto& [time, change] : edges) {
        sum += change;
        // Strictly greater, so the earliest of several equal peaks is kept.
        if (sum > best) {
            best = sum;
            at = time;
        }
    }
    return at;
}

// Two plain layers make a new comp, a plain layer joins an existing comp, and of two comps the
// first takes over the second's members. Both indices must be in list and must differ, since the
// last case walks one member list while it appends to the other.
void ApplyFold(DeliveryPlan& plan, int32_t a, int32_t b, int32_t pool, const char* reason,
               std::vector<int32_t>& list) {
    const bool aComp = plan.blocks[static_cast<size_t>(a)].foldState == FoldComp;
    const bool bComp = plan.blocks[static_cast<size_t>(b)].foldState == FoldComp;
    int receiving = -1;
    if (!aComp && !bComp) {
        ResultBlock comp = MakeCompLayer(plan.blocks[static_cast<size_t>(a)]);
        // Taken before the push, so it is the index the comp lands on.
        const int32_t compIndex = static_cast<int32_t>(plan.blocks.size());
        plan.blocks.push_back(std::move(comp));
        for (int32_t member : {a, b}) {
            plan.blocks[static_cast<size_t>(member)].foldState = FoldMember;
            plan.blocks[static_cast<size_t>(member)].foldComp = compIndex;
            DropFromList(list, member);
        }
        list.push_back(compIndex);
        plan.folds.push_back({{a, b}, compIndex, pool, reason});
        receiving = static_cast<int>(plan.folds.size()) - 1;
    } else if (aComp != bComp) {
        const int32_t comp = aComp ? a : b, other = aComp ? b : a;
        receiving = FoldOfComp(plan, comp);
        // A comp without a fold record changes nothing, neither plan nor list.
        if (receiving < 0) return;
        plan.folds[static_cast<size_t>(receiving)].members.push_back(other);
        plan.blocks[static_cast<size_t>(other)].foldState = FoldMember;
        plan.blocks[static_cast<size_t>(other)].foldComp = comp;
        DropFromList(list, other);
    } else {
        receiving = FoldOfComp(plan, a);
        const int given = FoldOfComp(plan, b);
        if (receiving < 0 || given < 0) return;
        DeliveryFold& into = plan.folds[static_cast<size_t>(receiving)];
        DeliveryFold& from = plan.folds[static_cast<size_t>(given)];
        for (int32_t member : from.members) {
            into.members.push_back(member);
            plan.blocks[static_cast<size_t>(member)].foldComp = into.comp;
        }
        // The emptied fold and its comp block stay in their vectors, so the indices held by other
        // folds and members remain valid.
        from.members.clear();
        plan.blocks[static_cast<size_t>(b)].foldState = FoldMember;
        DropFromList(list, b);
    }
    // Looked up by index, as the new-comp case may have reallocated plan.folds.
    RespanComp(plan, plan.folds[static_cast<size_t>(receiving)]);
}

// The list is taken by value because folding edits it; the caller's copy stays as it was.
void PlanFolds(FoldPlanning& planning, int32_t pool, std::vector<int32_t> list, std::vector<int32_t>* carry) {
    DeliveryPlan& plan = planning.plan;
    TrackPool& target = planning.pools[static_cast<size_t>(pool)];
    const int capacity = static_cast<int>(target.positions.size());
    std::map<int32_t, int32_t> lanes;
    bool fits = PackLanes(plan.blocks, planning.events, list, capacity, lanes);

    std::vector<int32_t> candidates;
    std::vector<FoldTraits> traits;
    std::vector<float> distances;
    for (int round = 0; round < kMaxFoldRounds && !fits; ++round) {
        // Just past the peak, so that layers ending exactly there drop out and those starting
        // there are in.
        const double probe = static_cast<double>(FindPeakOverlapTime(plan.blocks, list)) + kPeakProbe;
        candidates.clear();
        for (int32_t index : list) {
            const ResultBlock& layer = plan.blocks[static_cast<size_t>(index)];
            if (layer.startTime <= probe && probe < static_cast<double>(layer.startTime) + layer.duration)
                candidates.push_back(index);
        }
        // Happens when the peak was only spans touching end to start; the pair is then sought in
        // the whole list.
        if (candidates.size() < 2) candidates = list;

        traits.clear();
        for (int32_t index : candidates) {
            const ResultBlock& layer = plan.blocks[static_cast<size_t>(index)];
            // The flags cover the project's layers, so a comp appended beyond them counts as
            // unprotected, even with protected members.
            const bool isProtected =
                static_cast<size_t>(index) < planning.isProtected.size() && planning.isProtected[static_cast<size_t>(index)];
            traits.push_back({layer.foldPin == kPinNever, isProtected, IsLowBandDominant(layer),
                              BlockEventIsHero(planning.events, layer), IsTransientLike(layer)});
        }
        const size_t n = candidates.size();
        distances.assign(n * n, -1.0f);  // pairs that can fold at all; -1 marks the others
        for (size_t i = 0; i < n; ++i) {
            const ResultBlock& a = plan.blocks[static_cast<size_t>(candidates[i])];
            for (size_t j = i + 1; j < n; ++j) {
                const ResultBlock& b = plan.blocks[static_cast<size_t>(candidates[j])];
                // These conditions hold in all passes: no pinned layer, no pair across busses, and
                // below, no pair without overlap.
                if (traits[i].pinned || traits[j].pinned || a.group != b.group) continue;
                if (!(BlockOverlapFraction(a, b) > 0.0f)) continue;
                distances[i * n + j] = BlockSpectralDistance(a, b);
            }
        }

        int chosenPass = 0;
        size_t bestI = 0, bestJ = 0;
        // The first pass that finds a pair wins, even if a later and looser one would hold a
        // cheaper pair.
        for (int pass = PassSpectral; pass <= PassLastResort && chosenPass == 0; ++pass) {
            float bestCost = std::numeric_limits<float>::infinity();
            bool found = false;
            for (size_t i = 0; i < n; ++i) {
                const ResultBlock& a = plan.blocks[static_cast<size_t>(candidates[i])];
                for (size_t j = i + 1; j < n; ++j) {
                    const float distance = distances[i * n + j];
                    if (distance < 0.0f) continue;
                    const ResultBlock& b = plan.blocks[static_cast<size_t>(candidates[j])];
                    if (!PassAllows(pass, a, b, traits[i], traits[j], distance)) continue;
                    const float cost = PairCost(a, b, distance);
                    // The found flag lets in the first allowed pair whatever its cost; equal costs
                    // keep the earlier pair.
                    if (!found || cost < bestCost) {
                        found = true;
                        bestCost = cost;
                        bestI = i;
                        bestJ = j;
                    }
                }
            }
            if (found) chosenPass = pass;
        }
        // No pair may fold, so the layers left without a lane are dealt with below.
        if (chosenPass == 0) break;
        ApplyFold(plan, candidates[bestI], candidates[bestJ], pool, kPassReasons[chosenPass], list);
        // The whole list is packed again, as the comp has its own span, gain and class and may
        // shift the others.
        fits = PackLanes(plan.blocks, planning.events, list, capacity, lanes);
    }

    // The map is from the last packing, so it holds the comps and not the layers folded into them.
    // A layer without a lane goes to carry if there is one; otherwise it is just left out of the
    // pool's lanes.
    for (const auto& [index, lane] : lanes) {
        if (lane < 0) {
            if (carry) carry->push_back(index);
            continue;
        }
        target.lanes[index] = lane;
        // Highest lane plus one, so lane 3 makes it at least 4.
        target.lanesUsed = std::max(target.lanesUsed, lane + 1);
    }
}
