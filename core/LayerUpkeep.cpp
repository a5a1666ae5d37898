/*
 * Adjusts the layers of a project in separate passes that communicate through fields on the
 * layers. The density and masking passes drop audible layers into fixed time cells, then sample
 * those cells at evenly spaced points along each layer to form a gain envelope. DeconflictLayers
 * multiplies the density envelope into its own, so ComputeBlockDensity has to run before it. Muted
 * layers neither count nor get new envelopes, which means a layer muted by ProtectSilenceGaps
 * drops out of later runs. The remaining functions repair times, settle the export equaliser and
 * lengthen the project.
 */
#include "core/LayerUpkeep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include "core/EventCurves.h"
#include "core/EventSettings.h"

namespace {
constexpr float kProjectEndMargin = 1.0f;  // seconds after the last clip

// Density and masking envelopes share this length, which lets them be multiplied point by point.
constexpr int kEnvPoints = kDeconGainPoints;
// The cell passes cover at most this much timeline: a damaged layer far out
// (or at infinity) must not make them allocate without bound.
constexpr float kMaxUpkeepSeconds = 86400.0f;
constexpr float kEnvMarkLimit = 0.99f;  // an envelope is kept only when some point is below it

// Density pass.
constexpr double kDensityCellsPerSecond = 4.0;  // 0.25 s cells
constexpr int kDensitySmoothCells = 4;          // each side
constexpr float kDensityFreeLayers = 4.0f;      // this many layers per cell cost nothing
constexpr float kDensitySlope = 0.25f;
constexpr float kDensityMaxCutDb = 4.0f;
constexpr float kDensityLevelPivot = 1.3f;
constexpr float kDensityMinShare = 0.3f;
constexpr float kQuietMeanLevel = 0.001f;
constexpr int kDensitySmoothPoints = 2;  // each side

// Deconfliction pass.
constexpr double kDeconCellSeconds = 0.05;
constexpr float kClusterWindow = 0.015f;
constexpr float kStaggerSpread = 0.01f;
constexpr float kStaggerBase = 0.005f;
constexpr float kStaggerQuietExtra = 0.015f;
constexpr float kStaggerEarlyShare = 0.6f;
constexpr float kMinBandWeight = 0.05f;
constexpr float kMinBandSum = 0.01f;
constexpr float kMaskRatioStart = 1.5f;
constexpr float kMaskSlope = 0.5f;
constexpr float kMaskBandDb = 6.0f;
constexpr float kMaskMaxDb = 9.0f;
// Scales the masking cut per band: the outer bands are cut hardest, the middle one least.
constexpr float kBandFactor[kTiltBands] = {1.4f, 0.7f, 0.5f, 1.0f, 1.4f};

// Silence protection.
constexpr float kGapMinSeconds = 0.01f;
constexpr float kMuteBelowSeconds = 0.05f;
constexpr float kFadeShare = 0.45f;
constexpr float kMinFadeOut = 0.03f;

// Integer part of a non-negative cell position; 0 for negative or NaN.
int CellFloor(double x) {
    // Written as a negated comparison so that NaN lands here as well.
    if (!(x >= 0.0)) return 0;
    // Converting a double beyond int's range is undefined. Stopping at half the range also leaves
    // room for callers to add 1.
    if (x >= static_cast<double>(std::numeric_limits<int>::max() / 2)) return std::numeric_limits<int>::max() / 2;
    return static_cast<int>(x);
}

// Raises end to the layer's end when that is finite; the result is capped.
float ExtendEnd(float end, float layerEnd) {
    // With the cap at 86400 s the density pass allocates at most 345601 cells. A layer starting
    // beyond the last cell adds nothing, and its envelope points read the last cell.
    if (std::isfinite(layerEnd)) end = std::max(end, std::min(layerEnd, kMaxUpkeepSeconds));
    return end;
}

float LayerLevel(const ResultBlock& layer) { return layer.layerGain * layer.userVolume; }

bool OfHeroEvent(const ProjectModel& model, const ResultBlock& layer) {
    return IsValidEventIndex(model, layer.eventIdx) && model.events[layer.eventIdx].hero;
}

bool IsScatter(const ResultBlock& layer) { return layer.procMode == ProcScatter; }

// Moving average over up to `reach` neighbours each side (fewer at the ends).
std::array<float, kEnvPoints> Smoothed(const std::array<float, kEnvPoints>& in, int reach) {
    std::array<float, kEnvPoints> out{};
    for (int i = 0; i < kEnvPoints; ++i) {
        int lo = std::max(0, i - reach), hi = std::min(kEnvPoints - 1, i + reach);
        float sum = 0.0f;
        for (int j = lo; j <= hi; ++j) sum += in[j];
        out[i] = sum / static_cast<float>(hi - lo + 1);
    }
    return out;
}

bool AnyBelow(const std::array<float, kEnvPoints>& gains) {
    return std::any_of(gains.begin(), gains.end(), [](float g) { return g < kEnvMarkLimit; });
}

// Point 0 falls on the layer's start and the last point on its end. The stagger offset is not
// included, so DeconflictLayers adds it itself. Points follow the duration at the time of the
// call: shortening a layer afterwards leaves an envelope computed for the old length.
float PointTime(const ResultBlock& layer, int i) {
    return layer.startTime + static_cast<float>(i) / static_cast<float>(kEnvPoints - 1) * layer.duration;
}

// Energy per band in one time cell, and which layer holds each band. The holder is the layer that
// the others in the cell are turned down against.
struct BandCell {
    float sum[kTiltBands] = {};
    int loudest[kTiltBands] = {-1, -1, -1, -1, -1};  // layer index, -1 none
    float loudestEnergy[kTiltBands] = {};
    int layers = 0;
};

// Whether two start times lie strictly less than the cluster window apart.
// Times are floats, whose spacing grows along the timeline (a quarter of a
// millisecond an hour in), so a gap that is the window to within that spacing
// counts as the window itself: the answer must not depend on where the
// layers sit.
bool StartsWithinClusterWindow(float a, float b) {
    const double gap = std::fabs(static_cast<double>(a) - static_cast<double>(b));
    const float larger = std::max(std::fabs(a), std::fabs(b));
    const double spacing = static_cast<double>(std::nextafter(larger, std::numeric_limits<float>::infinity()) - larger);
    // At 3600 s floats are about 0.000244 s apart, so a gap of 60 steps (0.01465 s) is inside and
    // one of 61 steps (0.01489 s) already counts as the window. A NaN or infinite time makes this
    // false, which leaves such a layer in a cluster of its own.
    return gap + spacing < static_cast<double>(kClusterWindow);
}

// Stagger of the layers of one event that start together.
void StaggerClusters(ProjectModel& model) {
    struct Cluster {
        int32_t event;
        std::vector<int> members;
    };
    std::vector<Cluster> clusters;
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        ResultBlock& layer = model.blocks[i];
        if (layer.muted) continue;
        // Reset before the scatter test, so scatter layers end up with no offset. Muted layers
        // keep the one they had.
        layer.deconOffset = 0.0f;
        if (IsScatter(layer)) continue;
        Cluster* home = nullptr;
        for (Cluster& c : clusters) {
            if (c.event != layer.eventIdx) continue;
            // Compared with the cluster's first member, not its latest, so clusters cannot grow by
            // chaining: starts at 0, 0.010 and 0.020 s give one cluster of two, and the third
            // layer opens another.
            if (StartsWithinClusterWindow(model.blocks[c.members.front()].startTime, layer.startTime)) {
                home = &c;
                break;
            }
        }
        if (home)
            home->members.push_back(static_cast<int>(i));
        else
            clusters.push_back({layer.eventIdx, {static_cast<int>(i)}});
    }
    for (Cluster& c : clusters) {
        if (c.members.size() < 2) continue;
        // Loudest first; the layer at the front keeps offset 0 and the others move around it.
        // Equal levels stay in list order, so repeated runs give the same offsets.
        std::stable_sort(c.members.begin(), c.members.end(), [&](int a, int b) {
            float la = LayerLevel(model.blocks[a]), lb = LayerLevel(model.blocks[b]);
            // NaN levels form one group at the front. Comparing them with > alone would break the
            // strict ordering that the sort requires.
            if (std::isnan(la) || std::isnan(lb)) return std::isnan(la) && !std::isnan(lb);
            return la > lb;
        });
        const float n = static_cast<float>(c.members.size());
        const float first = LayerLevel(model.blocks[c.members.front()]);
        for (size_t pos = 1; pos < c.members.size(); ++pos) {
            ResultBlock& layer = model.blocks[c.members[pos]];
            // A front layer that is nearly silent, or NaN, gives no usable ratio, so the extra
            // delay for quiet layers is dropped.
            float ratio = first > kQuietMeanLevel ? LayerLevel(layer) / first : 1.0f;
            float w = static_cast<float>(pos) / n * kStaggerSpread + kStaggerBase + (1.0f - ratio) * kStaggerQuietExtra;
            // Odd positions start later, even ones earlier by 0.6 of the amount. With three layers
            // at levels 1.0, 0.5 and 0.2, the second gets 0.0033 + 0.005 + 0.0075 = +0.0158 s and
            // the third -0.6 * (0.0067 + 0.005 + 0.012) = -0.0142 s.
            layer.deconOffset = (pos % 2 == 1) ? w : -kStaggerEarlyShare * w;
        }
    }
}
}  // namespace

void ComputeBlockDensity(ProjectModel& model) {
    // Cleared before the early returns, and on muted layers too, so no envelope from an earlier
    // run stays marked valid.
    for (ResultBlock& layer : model.blocks) layer.hasDensityGain = false;
    if (model.blocks.empty() || model.events.empty()) return;
    float end = 0.0f;
    for (const ResultBlock& layer : model.blocks)
        if (!layer.muted) end = ExtendEnd(end, layer.startTime + layer.duration);
    if (!(end > 0.0f)) return;

    // The extra cell holds the end itself: 10 s at 4 cells a second gives cells 0 to 40.
    const int count = 1 + CellFloor(kDensityCellsPerSecond * end);
    std::vector<int> layers(count, 0);
    std::vector<double> levels(count, 0.0);
    for (const ResultBlock& layer : model.blocks) {
        if (layer.muted) continue;
        int c0 = CellFloor(kDensityCellsPerSecond * layer.startTime);
        int c1 = std::min(CellFloor(kDensityCellsPerSecond * (layer.startTime + layer.duration)), count - 1);
        for (int c = c0; c <= c1; ++c) {
            ++layers[c];
            levels[c] += LayerLevel(layer);
        }
    }
    std::vector<float> smoothed(count, 0.0f);
    // Averages the layer counts over up to nine cells, so a short burst of layers raises the
    // density less than a sustained one.
    for (int k = 0; k < count; ++k) {
        int lo = std::max(0, k - kDensitySmoothCells), hi = std::min(count - 1, k + kDensitySmoothCells);
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) sum += layers[j];
        smoothed[k] = static_cast<float>(sum / (hi - lo + 1));
    }

    for (ResultBlock& layer : model.blocks) {
        // Layers of hero events are not turned down, though they were counted above and so add to
        // the cut of the others.
        if (layer.muted || OfHeroEvent(model, layer)) continue;
        const float level = LayerLevel(layer);
        std::array<float, kEnvPoints> gains{};
        for (int i = 0; i < kEnvPoints; ++i) {
            int c = std::min(CellFloor(kDensityCellsPerSecond * PointTime(layer, i)), count - 1);
            float d = smoothed[c];
            if (d <= kDensityFreeLayers) {
                gains[i] = 1.0f;
                continue;
            }
            // The cut grows from nothing at 4 layers to its full strength at 8.
            float g = (d - kDensityFreeLayers) * kDensitySlope;
            g = std::isnan(g) ? 0.0f : std::clamp(g, 0.0f, 1.0f);
            float r;
            if (layers[c] == 0) {
                r = level;
            } else {
                float mean = static_cast<float>(levels[c] / layers[c]);
                r = mean > kQuietMeanLevel ? level / mean : 1.0f;
            }
            // Layers quiet against the cell's mean take more of the cut. At a density of 6 (g =
            // 0.5), a layer at the mean has share 0.3 and loses 4 * 0.5 * 0.3 = 0.6 dB, a gain of
            // 0.933; one at half the mean has share 0.8 and loses 1.6 dB.
            float share = kDensityLevelPivot - r;
            // std::clamp passes NaN through, so it has to be caught first.
            share = std::isnan(share) ? kDensityMinShare : std::clamp(share, kDensityMinShare, 1.0f);
            gains[i] = std::pow(10.0f, -kDensityMaxCutDb * g * share / 20.0f);
        }
        // Tested before smoothing: a single point at 0.98 among ones keeps the envelope, although
        // smoothing lifts it to 0.996.
        if (AnyBelow(gains)) {
            layer.densityGain = Smoothed(gains, kDensitySmoothPoints);
            layer.hasDensityGain = true;
        }
    }
}

void UpdateBlockLanes(ProjectModel& model) {
    for (ResultBlock& layer : model.blocks) layer.hasHeroClearGain = false;
}

// Works in three steps: stagger the starts, collect band energy and the holder of each band per
// cell, then turn each layer down where the energy in bands it does not hold piles up.
void DeconflictLayers(ProjectModel& model) {
    float end = 0.0f;
    for (const ResultBlock& layer : model.blocks)
        if (!layer.muted) end = ExtendEnd(end, layer.deconOffset + layer.startTime + layer.duration);
    if (!(end > 0.0f)) return;
    // Sized before StaggerClusters rewrites the offsets, so a layer may afterwards reach past the
    // last cell. The clamps to count - 1 below keep the indices valid.
    const int count = 1 + CellFloor(end / kDeconCellSeconds);

    // Has to come before the cells are filled, since both the cells and the envelope points are
    // placed by deconOffset.
    StaggerClusters(model);

    // Indexed like model.blocks, so the list must not change during the pass.
    std::vector<std::array<float, kTiltBands>> bandWeights(model.blocks.size());
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        float w[kTiltBands];
        SpectralTiltProfile(model.blocks[i].weight, w);
        std::copy(std::begin(w), std::end(w), bandWeights[i].begin());
    }

    std::vector<BandCell> cells(count);
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        const ResultBlock& layer = model.blocks[i];
        if (layer.muted) continue;
        const bool hero = OfHeroEvent(model, layer);
        const float level = LayerLevel(layer);
        const float start = layer.deconOffset + layer.startTime;
        int c0 = CellFloor(start / kDeconCellSeconds);
        int c1 = std::min(CellFloor((start + layer.duration) / kDeconCellSeconds), count - 1);
        for (int c = c0; c <= c1; ++c) {
            BandCell& cell = cells[c];
            ++cell.layers;
            for (int k = 0; k < kTiltBands; ++k) {
                float energy = level * bandWeights[i][k];
                cell.sum[k] += energy;
                int holder = cell.loudest[k];
                bool holderHero = holder >= 0 && OfHeroEvent(model, model.blocks[holder]);
                // A hero layer takes a band from a non-hero one even when quieter, and a non-hero
                // layer cannot take it back. Between layers of the same kind the louder wins, and
                // on a tie the earlier one stays.
                bool take;
                if (hero)
                    take = holder < 0 || energy > cell.loudestEnergy[k] || !holderHero;
                else
                    take = energy > cell.loudestEnergy[k] && !holderHero;
                if (take) {
                    cell.loudest[k] = static_cast<int>(i);
                    cell.loudestEnergy[k] = energy;
                }
            }
        }
    }

    for (size_t i = 0; i < model.blocks.size(); ++i) {
        ResultBlock& layer = model.blocks[i];
        if (layer.muted) continue;
        if (OfHeroEvent(model, layer)) {
            layer.hasDeconGain = false;
            continue;
        }
        std::array<float, kEnvPoints> gains{};
        for (int p = 0; p < kEnvPoints; ++p) {
            int c = std::min(CellFloor((layer.deconOffset + PointTime(layer, p)) / kDeconCellSeconds), count - 1);
            const BandCell& cell = cells[c];
            // A layer alone in a cell has nothing to be masked by. Scatter layers are left at 1
            // here, but their energy was added to the cells and can mask others.
            if (cell.layers < 2 || IsScatter(layer)) {
                gains[p] = 1.0f;
                continue;
            }
            float reduction = 0.0f;
            for (int k = 0; k < kTiltBands; ++k) {
                float w = bandWeights[i][k];
                // Skips bands the layer hardly uses, bands it holds itself and bands that are
                // close to silent.
                if (w < kMinBandWeight || cell.loudest[k] == static_cast<int>(i) || cell.sum[k] < kMinBandSum) continue;
                float x = cell.sum[k] / std::max(kMinBandSum, cell.loudestEnergy[k]);
                // Masking starts when the band's sum passes 1.5 times its holder's energy and is
                // full at 3.5 times. A sum of 1.25 over a holder of 0.5 gives x = 2.5 and strength
                // 0.5; with weight 0.5 and factor 1.4 that adds 0.5 * 6 * 0.5 * 1.4 = 2.1 dB.
                if (x > kMaskRatioStart)
                    reduction += std::min((x - kMaskRatioStart) * kMaskSlope, 1.0f) * kMaskBandDb * w * kBandFactor[k];
            }
            gains[p] = std::pow(10.0f, -std::min(reduction, kMaskMaxDb) / 20.0f);
        }
        if (AnyBelow(gains)) {
            // The stored envelope is the product of masking and density gains, so whatever applies
            // deconGain must not apply densityGain on top.
            layer.deconGain = Smoothed(gains, 1);
            if (layer.hasDensityGain)
                for (int p = 0; p < kEnvPoints; ++p) layer.deconGain[p] *= layer.densityGain[p];
            layer.hasDeconGain = true;
        } else if (layer.hasDensityGain) {
            // Without masking the density envelope is still handed on through deconGain.
            layer.deconGain = layer.densityGain;
            layer.hasDeconGain = true;
        } else {
            layer.hasDeconGain = false;
        }
    }
}

// Merges the event spans, notes where each gap between them begins, and ends layers there. The
// time after the last event is not a gap, so final tails ring out.
void ProtectSilenceGaps(ProjectModel& model) {
    if (model.events.empty() || model.blocks.empty()) return;
    struct Span {
        float start, end;
    };
    std::vector<Span> spans;
    spans.reserve(model.events.size());
    for (const SyncEvent& e : model.events) {
        float s = e.time - e.syncOffset;
        if (std::isfinite(s) && std::isfinite(s + e.duration)) spans.push_back({s, s + e.duration});  // sortable only
    }
    // Sorting by start lets the merge look only at the last span: 0-2, 1-3 and 5-6 become 0-3 and
    // 5-6, with one gap starting at 3.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && s.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, s.end);
        else
            merged.push_back(s);
    }
    std::vector<float> gapStarts;
    for (size_t i = 1; i < merged.size(); ++i)
        if (merged[i].start > merged[i - 1].end + kGapMinSeconds) gapStarts.push_back(merged[i - 1].end);

    for (ResultBlock& layer : model.blocks) {
        if (layer.muted || IsScatter(layer) || !IsValidEventIndex(model, layer.eventIdx)) continue;
        const SyncEvent& e = model.events[layer.eventIdx];
        const float eventEnd = e.time - e.syncOffset + e.duration;
        for (float g : gapStarts) {
            // The gap must begin inside the layer and not before its own event has ended, within
            // 0.01 s. Gap starts are in ascending order, so the first match is the earliest and
            // the loop stops there.
            if (!(layer.startTime < g && g < layer.startTime + layer.duration) || g < eventEnd - kGapMinSeconds)
                continue;
            float kept = g - layer.startTime;
            if (kept < kMuteBelowSeconds) {
                layer.muted = true;
            } else {
                layer.duration = kept;
                // Each fade gets at most 45% of what is kept, so the two cannot overlap. The
                // fade-out is raised to 0.03 s against a click at the cut, unless the share is
                // smaller: 0.06 s kept allows 0.027 s.
                layer.fadeIn = std::min(layer.fadeIn, kFadeShare * kept);
                layer.fadeOut = std::min(std::max(layer.fadeOut, kMinFadeOut), kFadeShare * kept);
            }
            break;
        }
    }
}

void HealNonFiniteTimes(ProjectModel& model) {
    // The mutex is recursive, so a thread already holding it can call this.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (ResultBlock& layer : model.blocks) {
        bool bad = !std::isfinite(layer.startTime) || !std::isfinite(layer.sourceOffset) ||
                   !std::isfinite(layer.fadeIn) || !std::isfinite(layer.fadeOut) ||
                   !std::isfinite(layer.duration) || layer.duration < 0.0f;
        if (!bad) continue;
        std::printf("[Engine] block '%s' had a non-finite time - healed to 0\n", layer.name.c_str());
        for (float* f : {&layer.startTime, &layer.sourceOffset, &layer.fadeIn, &layer.fadeOut})
            if (!std::isfinite(*f)) *f = 0.0f;
        // Negative durations are replaced as well: -2 becomes 0.
        if (!std::isfinite(layer.duration) || !(layer.duration > 0.0f)) layer.duration = 0.0f;
    }
    for (SyncEvent& e : model.events) {
        bool bad = !std::isfinite(e.time) || !std::isfinite(e.syncOffset) || !std::isfinite(e.duration) ||
                   e.duration < 0.0f;
        if (!bad) continue;
        std::printf("[Engine] an event had a non-finite time - healed\n");
        if (!std::isfinite(e.time)) e.time = 0.0f;
        // Healed before the sync offset, which is limited to the duration: a NaN duration with an
        // offset of 3 ends as 1 and 1.
        if (!std::isfinite(e.duration) || !(e.duration > 0.0f)) e.duration = 1.0f;
        if (!std::isfinite(e.syncOffset) || e.syncOffset < 0.0f)
            e.syncOffset = 0.0f;
        else
            e.syncOffset = std::min(e.syncOffset, e.duration);
    }
}

// The decision only goes one way. While no event qualifies it stays open and the next call looks
// again; once made, later changes to events do not alter it.
void UpdateProcessingFlag(ProjectModel& model) {
    if (model.exportEQDecided) return;
    for (const SyncEvent& e : model.events) {
        if (EventEqActive(e) && !e.eqBypass) {
            model.exportEQ = true;
            model.exportEQDecided = true;
            return;
        }
    }
}

// Never shortens the project. With a length of 10, a time of 12 gives 13, while 9.5 or exactly 10
// changes nothing.
void ExtendProjectLength(ProjectModel& model, float time) {
    if (std::isfinite(time) && time > model.totalDuration) model.totalDuration = time + kProjectEndMargin;
}
