/*
 * Chooses the sounds for an event's layers and does the curve, coverage and pitch arithmetic
 * around them. PickLayerSound loosens its demands tier by tier until some candidate survives, then
 * draws among the survivors by score. AddLayerSound enters the result in the palette and updates
 * the used list, tone profile and character sum that the next pick ranks against, so it belongs
 * directly after its pick, whose tier it stores. SegmentCurveByLevels cuts a curve into gapless
 * sections, one level each, and merges those too short to stand. The remaining functions measure
 * transitions and tone, and place sources in blocks and bands.
 */
#include "build/LayerPlanning.h"

#include <algorithm>
#include <cmath>

#include "build/BuildMeasures.h"
#include "build/CurveMatching.h"
#include "build/RandomDraw.h"
#include "build/SwapCandidates.h"
#include "build/UsedSounds.h"
#include "core/Clamp.h"
#include "core/EventCurves.h"

namespace {
constexpr float kMinProfileValue = 0.01f;
constexpr float kMinPitchVariation = 0.001f;
constexpr float kNoticeablePitchShift = 0.01f;  // semitones
constexpr float kLevelJitter = 0.15f;      // times pitchVariation, either way
constexpr float kTierLevelStep = 0.15f;    // tier 1 looks this far above, then below
constexpr int32_t kTierRankCount = 16;
constexpr float kLooseLevel = 0.5f;
constexpr float kPickReuseExtra = 0.25f;
constexpr float kNarrowMargin = 0.05f;     // weight units beyond the nearest sound
constexpr float kLevelHysteresis = 0.05f;
constexpr float kStepCrossing = 0.75f;     // share of the step a section must reach to stand
constexpr float kTransitionLow = 0.1f;
constexpr float kTransitionHigh = 0.9f;
constexpr float kMidLevelInset = 0.15f;
constexpr float kCoverageEndInset = 0.001f;
constexpr float kMinProfileWindow = 0.01f;  // seconds
constexpr float kMinWindowWeight = 0.05f;
constexpr float kWindowWeightFalloff = 5.0f;
constexpr double kMinWindowPeak = 1e-8;
constexpr float kPitchSpanSemitones = 24.0f;
constexpr float kMinRateChange = 0.001f;

// Removes the entries whose weight lies more than margin beyond the nearest
// one to the weight m; the others keep their order.
void KeepNearestWeight(std::vector<ScoredFile>& list, float m, float margin) {
    // With weights 0.30, 0.34 and 0.50, m = 0.32 and a margin of 0.05, the nearest distance is
    // 0.02, so entries beyond 0.07 go and 0.50 is dropped. The nearest entry stays, so a filled
    // list never becomes empty.
    float d = INFINITY;
    for (const ScoredFile& s : list) d = std::min(d, std::fabs(s.file->weight - m));
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ScoredFile& s) { return std::fabs(s.file->weight - m) > d + margin; }),
               list.end());
}

// One tier's ranking and the filters that follow it within the tier.
struct TierQuery {
    int32_t tier = 0;
    float rankLevel = 0.0f;
    bool keywords = true;
    int32_t maxCount = kTierRankCount;
    float intensity = 0.0f;
    const ToneProfile* profile = nullptr;
    float character = -1.0f;
    int32_t taken = 0;
};

std::vector<ScoredFile> RankTier(LayerPickState& st, const TierQuery& q, float level, float length) {
    static const std::vector<KeywordTerm> kNoTerms;
    std::vector<ScoredFile> list =
        RankCandidates(st.model, st.candidates, q.rankLevel, length, st.event.shape, q.keywords ? st.terms : kNoTerms,
                       q.maxCount, q.intensity, q.profile, q.character, q.taken);
    // Compares with the wanted level, not q.rankLevel: tier 1 ranks around a shifted level, yet
    // its sounds must still lie within tolerance of the original one. A negative level means none
    // is wanted.
    if (q.tier <= 1 && level >= 0.0f) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const ScoredFile& s) {
                                      return std::fabs(LevelOfWeight(s.file->weight) - level) > st.tolerance;
                                  }),
                   list.end());
    }
    for (ScoredFile& s : list) {
        // Up to tier 3, earlier use only scales the score. In the last tiers a sound already used
        // in this event gets 0 and is removed below.
        if (q.tier <= 3)
            s.score *= ReuseFactor(s.file->path, st.eventUsed, st.buildUsed, kPickReuseExtra, st.eventTime,
                                   s.file->groupId);
        else if (ListHasLibraryFile(s.file->path, s.file->groupId, st.eventUsed))
            s.score = 0.0f;
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](const ScoredFile& s) { return !(s.score > 0.0f); }),
               list.end());
    return list;
}

float LevelOf(const std::vector<float>& levels, const CurveSection& s) {
    return levels[static_cast<size_t>(s.level)];
}

// At least one sample, for a length in seconds.
int32_t SamplesFor(float seconds, float secondsPerSample) {
    if (!(secondsPerSample > 0.0f)) return 1;
    // Rounds up, so 0.25 s at 0.1 s per sample gives 3. The cap keeps the cast to int32_t within
    // range.
    const double n = std::ceil(static_cast<double>(seconds) / secondsPerSample);
    return n >= 1.0 ? static_cast<int32_t>(std::min(n, 2147483647.0)) : 1;
}

// Whether a short section holds its own against merging.
bool IsProtectedSection(const std::vector<CurveSection>& sections, const float* curve,
                        const std::vector<float>& levels, size_t i, int32_t keep, float tolerance) {
    // Needs at least two sections, since a first or last one is compared with its only neighbour.
    const CurveSection& s = sections[i];
    if (s.end - s.first < keep) return false;
    const float own = LevelOf(levels, s);
    const bool first = i == 0, last = i + 1 == sections.size();
    if (!first && !last) {
        // A middle section at 0.5 between 0.2 and 0.8 is only passed through on the way up and may
        // be merged. One at 0.8 between two at 0.2 is a peak and goes on to the next tests.
        const float below = LevelOf(levels, sections[i - 1]) - own, above = LevelOf(levels, sections[i + 1]) - own;
        if ((below < 0.0f && above > 0.0f) || (below > 0.0f && above < 0.0f)) return false;  // a step
    }
    const float mean = MeanInRange(curve, s);
    size_t other;
    if (first)
        other = i + 1;
    else if (last)
        other = i - 1;
    else
        other = std::fabs(LevelOf(levels, sections[i + 1]) - mean) >= std::fabs(LevelOf(levels, sections[i - 1]) - mean)
                    ? i - 1
                    : i + 1;
    // If the nearer neighbour's level already lies within tolerance of this section's mean,
    // merging loses little and no protection is needed.
    if (!(std::fabs(LevelOf(levels, sections[other]) - mean) > tolerance)) return false;

    const float J = LevelOf(levels, sections[static_cast<size_t>(
        NearestNeighbourIndex(sections, curve, levels, static_cast<int32_t>(i)))]);
    const float D = own - J;
    // Equal levels would make the division below meaningless.
    if (std::fabs(D) < 0.001f) return true;
    float reach = 0.0f;
    // D carries the sign, so peaks and dips are measured alike. With the neighbour at 0.2 and the
    // own level at 0.6, the curve must reach 0.5 somewhere: (0.5 - 0.2) / 0.4 = 0.75.
    for (int32_t k = s.first; k < s.end; ++k) reach = std::max(reach, (curve[k] - J) / D);
    return reach >= kStepCrossing;
}

void MergeSection(std::vector<CurveSection>& sections, const float* curve, const std::vector<float>& levels,
                  size_t a) {
    // Needs at least two sections. The removed range always passes to a neighbour, so the sections
    // still cover the curve without gaps.
    if (a == 0) {
        sections[1].first = sections[0].first;
    } else {
        const float t = MeanInRange(curve, sections[a]);
        // A tie goes to the previous section, the same choice as in NearestNeighbourIndex.
        const bool toNext = a + 1 < sections.size() &&
                            std::fabs(LevelOf(levels, sections[a + 1]) - t) < std::fabs(LevelOf(levels, sections[a - 1]) - t);
        if (toNext)
            sections[a + 1].first = sections[a].first;
        else
            sections[a - 1].end = sections[a].end;
    }
    sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(a));
    // Removing the middle of levels 0, 1, 0 leaves two sections of level 0 side by side, which are
    // joined here. Walking from the back keeps the indexes still to be visited valid.
    for (size_t k = sections.size(); k-- > 1;) {
        if (sections[k].level != sections[k - 1].level) continue;
        sections[k - 1].end = sections[k].end;
        sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

// Integer part of a slot position, with NaN and out-of-range values pinned.
int32_t SlotOf(double x, int32_t n) {
    if (!(x >= 0.0)) return 0;
    return x >= n ? n : static_cast<int32_t>(x);
}
}  // namespace

// Returns null when no tier up to highestTier yields a sound; st.tier is then the last tier tried.
const LibraryFile* PickLayerSound(LayerPickState& st, float a, float length, float intensity, int32_t highestTier) {
    // Stays null until some band of the sounds picked so far exceeds the minimum, so a first pick
    // has no tone to be ranked against.
    const ToneProfile* profile = nullptr;
    for (float v : st.profile.bands)
        if (v > kMinProfileValue) profile = &st.profile;
    // -1 stands for no picks yet, which also avoids dividing by zero.
    const float character = st.taken >= 1 ? st.characterSum / static_cast<float>(st.taken) : -1.0f;
    if (a >= 0.0f && st.event.pitchVariation >= kMinPitchVariation) {
        const float u = static_cast<float>(DrawUnit(st.seed));
        // With pitchVariation 1 and u = 0.9 the level moves by 0.4 * 2 * 0.15 = 0.12; the shift
        // never exceeds 0.15 times the variation before clamping.
        a = Clamp01(a + (u - 0.5f) * 2.0f * kLevelJitter * st.event.pitchVariation);
    }

    const int32_t n = std::clamp(highestTier, 0, kLastPickTier);
    bool noNarrow = st.event.weightAny;
    const int32_t used = static_cast<int32_t>(st.eventUsed.size());
    std::vector<ScoredFile> survivors;
    int32_t found = n;
    for (int32_t i = 0; i <= n && survivors.empty(); ++i) {
        TierQuery q;
        q.tier = i;
        // Tier 0 ranks by level and keywords, tier 2 drops the keywords, tier 3 brings them back
        // but drops the level. Tier 4 ranks without keywords around a middle level, and tier 5
        // without either.
        if (i <= 3) {
            q.rankLevel = i == 3 ? -1.0f : a;
            q.keywords = i != 2;
            q.intensity = intensity;
            q.profile = profile;
            q.character = character;
            q.taken = st.taken;
        } else {
            q.rankLevel = i == 4 ? kLooseLevel : -1.0f;
            q.keywords = false;
            // RankTier removes sounds this event has used only after ranking, so the list grows
            // with their number to leave fresh ones in it.
            q.maxCount = 2 * used + (i == 4 ? kLooseRankCount : kLoosestRankCount);
            q.intensity = kLooseIntensity;
        }
        // Tier 1 looks above the level first and below only if that finds nothing: 0.5 tries 0.65,
        // then 0.35.
        if (i == 1) {
            q.rankLevel = Clamp01(a + kTierLevelStep);
            survivors = RankTier(st, q, a, length);
            if (survivors.empty()) {
                q.rankLevel = Clamp01(a - kTierLevelStep);
                survivors = RankTier(st, q, a, length);
            }
        } else {
            survivors = RankTier(st, q, a, length);
        }
        // These tiers rank without a level, so there is no weight to narrow towards. The flag
        // stays set, which leaves tier 4 unnarrowed too once tier 3 has been tried.
        if (i == 3 || i == 5) noNarrow = true;
        if (!survivors.empty()) found = i;
    }
    st.tier = found;
    if (survivors.empty()) return nullptr;

    // Stable, so equal scores keep the order of the ranking and the same seed meets the same list
    // in the draw.
    std::stable_sort(survivors.begin(), survivors.end(),
                     [](const ScoredFile& x, const ScoredFile& y) { return x.score > y.score; });
    if (!noNarrow && survivors.size() >= 2) KeepNearestWeight(survivors, WeightOfLevel(a), kNarrowMargin);
    if (survivors.size() < 2) return survivors.front().file;
    return survivors[DrawByScore(survivors, st.seed)].file;
}

// Returns the sound's palette index, or -1 for a null sound. A negative layer still adds to the
// palette but records no layer pick.
int32_t AddLayerSound(LayerPickState& st, int32_t layer, const LibraryFile* sound) {
    if (!sound) return -1;
    std::vector<int32_t>* picks = nullptr;
    if (layer >= 0) {
        // Grows the list up to this layer, so layer 2 on an empty list creates three entries. The
        // pointer taken next stays valid because the list is not resized again here.
        if (st.layerPicks.size() <= static_cast<size_t>(layer)) st.layerPicks.resize(static_cast<size_t>(layer) + 1);
        picks = &st.layerPicks[static_cast<size_t>(layer)];
    }
    for (size_t k = 0; k < st.palette.size(); ++k) {
        // A sound already in the palette is shared: its index joins the layer's picks once, and
        // neither the used list nor the tone sums count it again.
        if (st.palette[k].sound != sound) continue;
        const int32_t index = static_cast<int32_t>(k);
        if (picks && std::find(picks->begin(), picks->end(), index) == picks->end()) picks->push_back(index);
        return index;
    }

    // When the event accepts any weight, the sound's own weight says nothing about the layer, so
    // the level planned for that layer is stored instead.
    const bool wanted = st.event.weightAny && layer >= 0 && static_cast<size_t>(layer) < st.layerLevels.size();
    const float level = wanted ? st.layerLevels[static_cast<size_t>(layer)] : LevelOfWeight(sound->weight);
    const int32_t index = static_cast<int32_t>(st.palette.size());
    st.palette.push_back({sound, level, layer, st.tier});
    if (picks) picks->push_back(index);
    st.eventUsed.push_back({FirstMemberOf(sound->path), 0.0f, 0.0f, st.eventTime, sound->groupId});
    // These running sums are what PickLayerSound reads as profile and, divided by st.taken, as
    // character; the three must change together.
    for (int k = 0; k < kTiltBands; ++k) st.profile.bands[k] += sound->bands[k];
    st.characterSum += FileCharacterScore(*sound);
    ++st.taken;
    return index;
}

// A tie goes to the lower index. An empty list also gives 0, so a caller must rule that out before
// indexing with the result.
int32_t NearestLevelIndex(const std::vector<float>& levels, float x) {
    if (levels.size() < 2) return 0;
    int32_t best = 0;
    for (size_t k = 1; k < levels.size(); ++k)
        if (std::fabs(x - levels[k]) < std::fabs(x - levels[static_cast<size_t>(best)])) best = static_cast<int32_t>(k);
    return best;
}

float MeanInRange(const float* curve, const CurveSection& section) {
    // An empty section has no mean; the middle value stands in and avoids a division by zero.
    if (section.end <= section.first) return 0.5f;
    double sum = 0.0;
    for (int32_t k = section.first; k < section.end; ++k) sum += curve[k];
    return static_cast<float>(sum / (section.end - section.first));
}

int32_t NearestNeighbourIndex(const std::vector<CurveSection>& sections, const float* curve,
                              const std::vector<float>& levels, int32_t i) {
    const int32_t count = static_cast<int32_t>(sections.size());
    // -1 means there is no neighbour. IsProtectedSection uses the result as an index unchecked,
    // relying on its caller having two sections or more.
    if (count < 2 || i < 0 || i >= count) return -1;
    if (i == 0) return 1;
    if (i == count - 1) return i - 1;
    const float x = MeanInRange(curve, sections[static_cast<size_t>(i)]);
    return std::fabs(LevelOf(levels, sections[static_cast<size_t>(i + 1)]) - x) >=
                   std::fabs(LevelOf(levels, sections[static_cast<size_t>(i - 1)]) - x)
               ? i - 1
               : i + 1;
}

std::vector<CurveSection> SegmentCurveByLevels(const CurveSectioning& p, const std::vector<float>& levels) {
    std::vector<CurveSection> sections;
    if (p.count <= 0 || !p.gate || !p.curve || levels.empty()) return sections;

    // The starting level comes from the first sample that passes the gate, so a lead-in below the
    // gate joins the first real section. If none passes, the last sample decides.
    int32_t start = p.count - 1;
    for (int32_t i = 0; i < p.count; ++i) {
        if (p.gate[i] >= p.gateThreshold) {
            start = i;
            break;
        }
    }
    int32_t c = NearestLevelIndex(levels, p.curve[start]);
    for (int32_t i = 0; i < p.count; ++i) {
        if (p.gate[i] >= p.gateThreshold) {
            const float x = p.curve[i];
            const int32_t f = NearestLevelIndex(levels, x);
            // Leaving a level takes a clear lead, so a curve hovering between two does not
            // flicker. From 0.2 towards 0.6, x = 0.41 stays (0.21 against 0.19 + 0.05) while 0.43
            // switches (0.23 against 0.17 + 0.05). Samples below the gate keep the current level.
            if (f != c && std::fabs(x - levels[static_cast<size_t>(c)]) >
                              std::fabs(x - levels[static_cast<size_t>(f)]) + kLevelHysteresis)
                c = f;
        }
        if (!sections.empty() && sections.back().level == c)
            sections.back().end = i + 1;
        else
            sections.push_back({c, i, i + 1});
    }

    const int32_t minLen = SamplesFor(p.minSectionSeconds, p.secondsPerSample);
    const int32_t keep = SamplesFor(p.protectedSeconds, p.secondsPerSample);
    // Merges the shortest unprotected section first, the earliest on a tie. Every merge changes
    // neighbours, so protection is judged afresh each round; each round removes at least one
    // section, so the loop ends.
    while (sections.size() >= 2) {
        size_t pick = sections.size();
        int32_t pickLen = 0;
        for (size_t i = 0; i < sections.size(); ++i) {
            const int32_t len = sections[i].end - sections[i].first;
            if (len >= minLen || (pick < sections.size() && len >= pickLen)) continue;
            if (IsProtectedSection(sections, p.curve, levels, i, keep, p.tolerance)) continue;
            pick = i;
            pickLen = len;
        }
        if (pick == sections.size()) break;
        MergeSection(sections, p.curve, levels, pick);
    }
    return sections;
}

// Measures the time the curve takes from 10 to 90 percent of the way from x to y around the border
// after section a. Between 0.2 and 0.8 those marks are 0.26 and 0.74. The search never leaves the
// two sections, and dividing by the signed D makes falling curves work too.
float TransitionSpan(const std::vector<CurveSection>& sections, int32_t a, const float* curve, float x, float y,
                     float secondsPerSample) {
    const float D = y - x;
    if (a < 0 || static_cast<size_t>(a) + 1 >= sections.size() || D == 0.0f || !curve) return 0.0f;
    const CurveSection& from = sections[static_cast<size_t>(a)];
    const CurveSection& to = sections[static_cast<size_t>(a) + 1];
    int32_t low = to.first;
    while (low > from.first && (curve[low - 1] - x) / D > kTransitionLow) --low;
    int32_t high = to.first;
    while (high < to.end - 1 && (curve[high] - x) / D < kTransitionHigh) ++high;
    return static_cast<float>(high - low) * secondsPerSample;
}

int32_t MidLevelIndex(const std::vector<float>& levels, float a, float b) {
    // For 0.2 and 0.8 only levels from 0.35 to 0.65 qualify, and the one nearest 0.5 wins. Ends
    // less than 0.3 apart leave no room, so the result is -1.
    const float low = std::min(a, b) + kMidLevelInset, high = std::max(a, b) - kMidLevelInset;
    const float middle = 0.5f * (a + b);
    int32_t best = -1;
    for (size_t k = 0; k < levels.size(); ++k) {
        if (!(levels[k] >= low && levels[k] <= high)) continue;
        if (best < 0 || std::fabs(levels[k] - middle) < std::fabs(levels[static_cast<size_t>(best)] - middle))
            best = static_cast<int32_t>(k);
    }
    return best;
}

void MarkCoverage(int32_t n, int32_t* counts, float a, float b) {
    if (n <= 0 || !counts) return;
    const int32_t first = std::min(SlotOf(static_cast<double>(n) * a, n), n - 1);
    // The inset keeps a range ending exactly on a slot border out of the next slot: with n = 10,
    // 0.2 to 0.5 counts slots 2, 3 and 4.
    const double end = static_cast<double>(n) * b - kCoverageEndInset;
    const int32_t last = end < 0.0 ? -1 : std::min(n - 1, SlotOf(end, n));
    // A range too short to reach past the inset, or a reversed one, still counts its first slot.
    if (last < first) {
        ++counts[first];
        return;
    }
    for (int32_t k = first; k <= last; ++k) ++counts[k];
}

ToneProfile SumOverlappingBlockProfile(const ProjectModel& model, float start, float end, int32_t excludedEvent) {
    ToneProfile profile;
    // The floor prevents a division by zero for an empty window.
    const float span = std::max(kMinProfileWindow, end - start);
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx == excludedEvent || layer.muted) continue;
        const float layerEnd = layer.startTime + layer.duration;
        if (!(layer.startTime < end && layerEnd > start)) continue;
        float tilt[kTiltBands];
        SpectralTiltProfile(layer.weight, tilt);
        // A block adds its tilt in proportion to the share of the window it overlaps: half the
        // window at volume 0.8 and gain 1 gives a factor of 0.4.
        const float w =
            (std::min(layerEnd, end) - std::max(layer.startTime, start)) / span * layer.userVolume * layer.layerGain;
        for (int k = 0; k < kTiltBands; ++k) profile.bands[k] += tilt[k] * w;
    }
    return profile;
}

std::array<float, kCurveWindowBands> SampleCurveWindow16(const SyncEvent& event, float target, float b, float c) {
    std::array<float, kCurveWindowBands> out{};
    float peak = 0.0f;
    for (int i = 0; i < kCurveWindowBands; ++i) {
        // Samples the middle of each equal part between b and c, so neither end itself is read.
        const float d = b + (static_cast<float>(i) + 0.5f) / kCurveWindowBands * (c - b);
        const float weight = EventWeightAt(event, d);
        const float intensity = Clamp01(SampleCurve256(event.intensity, d));
        const float miss = target - weight;
        // Moments whose weight is far from the target count less: a miss of 0.5 leaves about 0.29,
        // and from about 0.77 on the floor of 0.05 applies.
        out[i] = intensity * event.intensityScale *
                 std::max(kMinWindowWeight, std::exp(-kWindowWeightFalloff * miss * miss));
        peak = std::max(peak, out[i]);
    }
    // Scales the largest band to 1; a window with practically no intensity is left as it is rather
    // than divided by almost nothing.
    if (peak > kMinWindowPeak)
        for (float& v : out) v /= peak;
    return out;
}

void KeepNearestTone(std::vector<ScoredFile>& list, float level, float tolerance) {
    if (!(level >= 0.0f) || list.size() < 2) return;
    KeepNearestWeight(list, WeightOfLevel(level), tolerance);
}

// Lower bounds are inclusive, so 0.5 gives 3. NaN fails every comparison and lands in 1.
int32_t IntensityBucket(float x) {
    if (x >= 1.0f) return 5;
    if (x >= 0.75f) return 4;
    if (x >= 0.5f) return 3;
    if (x >= 0.25f) return 2;
    return 1;
}

void ApplyPitchVariation(ResultBlock& layer, float amount, uint32_t& seed) {
    if (!(amount >= kMinPitchVariation)) return;
    const float u = static_cast<float>(DrawUnit(seed));
    // Spreads evenly around zero: amount 0.1 and u = 0.75 give 0.5 * 0.1 * 24 = 1.2 semitones.
    const float s = (2.0f * u - 1.0f) * amount * kPitchSpanSemitones;
    layer.pitchVarShift = s;
    layer.pitchShift += s;
    const float r = std::exp2(s / 12.0f);
    if (std::fabs(r - 1.0f) < kMinRateChange) return;

    // The block keeps its length on the timeline, so it consumes r times as much source.
    layer.sourceDuration *= r;
    // The source runs r times as fast, so the sync point keeps its source
    // instant only when the layer starts earlier in the source.
    const float offset = layer.sourceOffset - layer.audioSyncOffset * (r - 1.0f);
    if (offset >= 0.0f) {
        layer.sourceOffset = offset;
        return;
    }
    // Too little source lies before the sync point, so playback begins at source 0 and the block
    // starts later instead. With offset 0.02, sync 0.5 and r = 1.2, the new sync is 0.433 and the
    // start moves by 0.067, which leaves startTime + audioSyncOffset unchanged.
    const float sync = (layer.audioSyncOffset + layer.sourceOffset) / r;
    layer.startTime += layer.audioSyncOffset - sync;
    layer.audioSyncOffset = sync;
    layer.sourceOffset = 0.0f;
}

float PlaybackRate(float semitones) {
    // Shifts up to 0.01 semitones give exactly 1, while 12 semitones double the rate.
    return std::fabs(semitones) > kNoticeablePitchShift ? std::exp2(semitones / 12.0f) : 1.0f;
}

bool ListHasFile(const std::vector<const LibraryFile*>& list, const LibraryFile& sound) {
    // The path is compared as well, so another object describing the same file also counts as
    // present.
    for (const LibraryFile* f : list)
        if (f == &sound || f->path == sound.path) return true;
    return false;
}

const LibraryFile* PickAlloyBandSound(const AlloySwapContext& ctx, float level, int32_t band) {
    if (!ctx.model || !ctx.candidates || !ctx.event || !ctx.terms || !ctx.eventUsed || !ctx.buildUsed || !ctx.seed)
        return nullptr;
    return CollectSwapCandidates(*ctx.model, *ctx.candidates, *ctx.event, *ctx.terms, level, band, *ctx.eventUsed,
                                 *ctx.buildUsed, ctx.time, *ctx.seed, std::string());
}

void AssignAlloyBandSource(const AlloyBandContext& ctx, const LibraryFile* sound, AlloyBandRef& band, float& start,
                           float& length) {
    // Without a sound or event the band, start and length keep their former values.
    if (!sound || !ctx.event) return;
    // Must run before the used region is built, because that region records start and length as
    // they stand after this call.
    ChooseSectionByCurves(*ctx.event, *sound, ctx.level, start, length);
    band.filepath = sound->path;
    band.fileId = sound->fileId;
    band.name = sound->name;
    const UsedRegion used{FirstMemberOf(sound->path), start, length, ctx.time, sound->groupId};
    if (ctx.layerUsed) ctx.layerUsed->push_back(used);
    if (ctx.buildUsed) ctx.buildUsed->push_back(used);
}
