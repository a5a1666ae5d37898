/*
 * Moves one chunk of a fill layer to a different stretch of the layer's source. The chunk's
 * current start is first noted in the tried list. The search then reads and analyses the source,
 * rejects stretches near the tried starts or the neighbours' natural run-on, takes the one whose
 * edges are most like the neighbours', and slides it by a few samples to fit. Because the list
 * grows until another chunk is noted, repeated tries lead to new places.
 */
#include "build/AnotherSection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "build/Correlation.h"
#include "build/LayerPlanning.h"
#include "build/SourceWindows.h"
#include "library/SourceAudio.h"

namespace {

constexpr double kReadStepSeconds = 600.0;    // reads come in whole ten-minute steps
constexpr double kMaxReadSeconds = 10800.0;
constexpr double kMinGapShare = 0.2;          // of the sounding range, away from a neighbour's join
constexpr double kMinGapSeconds = 0.3;
constexpr int64_t kMaxAlignRadius = 128;      // samples
constexpr int64_t kMinAlignRadius = 4;
constexpr int32_t kMaxAlignWindow = 256;
constexpr int32_t kMinAlignWindow = 16;

float FrameDistance(const WindowFeatures& a, const WindowFeatures& b) {
    // Level counts double: a level gap of 0.1 alone gives 0.2, while a crossings gap of 0.1 alone
    // gives 0.1.
    const float level = a.level - b.level;
    const float centroid = a.brightness - b.brightness;
    const float residual = a.highShare - b.highShare;
    const float zcr = a.crossings - b.crossings;
    return std::sqrt(4.0f * level * level + 2.0f * centroid * centroid + 2.0f * residual * residual + zcr * zcr);
}

// Seconds to read: enough for every chunk and the layer's span, in whole
// ten-minute steps, at most three hours.
double ReadSeconds(const ResultBlock& layer, int32_t rate, float playbackRate) {
    int64_t end = 0;
    for (const FillChunk& c : layer.fillChunks) end = std::max(end, int64_t(c.s) + c.l);
    // At 48000 Hz a last chunk end at sample 30,000,000 is 625 s and reads 1200 s; a short layer
    // still reads 600 s. The playback rate turns the layer's seconds into source seconds.
    const double v = std::max(static_cast<double>(end) / std::max(rate, 1), double(layer.duration) * playbackRate);
    return std::min(kMaxReadSeconds, std::max(kReadStepSeconds, std::ceil(v / kReadStepSeconds) * kReadStepSeconds));
}

}  // namespace

void NoteTriedSection(TriedSectionList& tried, int32_t eventIdx, const ResultBlock& layer, int32_t chunkIndex) {
    if (tried.eventIdx != eventIdx || tried.filepath != layer.filepath || tried.chunkIndex != chunkIndex) {
        tried.starts.clear();
        tried.eventIdx = eventIdx;
        tried.filepath = layer.filepath;
        tried.chunkIndex = chunkIndex;
    }
    if (chunkIndex >= 0 && static_cast<size_t>(chunkIndex) < layer.fillChunks.size())
        tried.starts.push_back(layer.fillChunks[chunkIndex].s);
}

bool TryAnotherSection(ResultBlock& layer, int32_t sampleRate, int32_t chunkIndex, const TriedSectionList& tried) {
    const std::vector<FillChunk>& chunks = layer.fillChunks;
    if (layer.fillLoop || chunkIndex < 0 || static_cast<size_t>(chunkIndex) >= chunks.size()) return false;
    const FillChunk chunk = chunks[chunkIndex];
    const int64_t l = chunk.l;
    const float playbackRate = PlaybackRate(layer.pitchShift);

    std::vector<float> samples, right;
    int32_t rate = 0;
    bool stereo = false;
    if (!ReadSourceAudio(layer.filepath, 0.0f, static_cast<float>(ReadSeconds(layer, sampleRate, playbackRate)),
                         sampleRate, layer.fmt != 0, samples, right, rate, stereo))
        return false;
    const int64_t N = static_cast<int64_t>(samples.size());

    // Search the sounding part, or the whole source when that is too short.
    int64_t E = 0, D = N;
    TrimSilence(samples, sampleRate, E, D);
    if (D - E < l) {
        E = 0;
        D = N;
        if (D - E < l) return false;
    }
    int32_t hop = 0, window = 0;
    std::vector<WindowFeatures> frames;
    AnalyseSourceWindows(samples, sampleRate, E, D, hop, window, frames);
    const int64_t count = static_cast<int64_t>(frames.size());
    if (count < 2 || hop <= 0) return false;
    // The division takes the frames to lie hop samples apart from E on; positions outside are held
    // to the first or last frame.
    auto frameAt = [&](int64_t position) -> const WindowFeatures& {
        return frames[std::clamp<int64_t>((position - E) / hop, 0, count - 1)];
    };

    const bool hasPrev = chunkIndex > 0;
    const bool hasNext = static_cast<size_t>(chunkIndex) + 1 < chunks.size();
    // P is where the previous chunk leaves the source and Q where the next one enters it. A
    // stretch starting at P or ending at Q would just carry on the neighbour's sound.
    const int64_t P = hasPrev ? int64_t(chunks[chunkIndex - 1].s) + chunks[chunkIndex - 1].l : 0;
    const int64_t Q = hasNext ? int64_t(chunks[chunkIndex + 1].s) : 0;
    const int64_t range = D - E;
    // Distance to keep, in samples. At 48000 Hz a 10 s range gives 96000 (a fifth), 1 s gives
    // 14400 (0.3 s) and 0.6 s gives 9600, where the cap of a third keeps the gap from taking up
    // the range.
    const int64_t g = std::min(range / 3, std::max(static_cast<int64_t>(std::floor(kMinGapShare * range)),
                                                   static_cast<int64_t>(std::floor(kMinGapSeconds * sampleRate))));

    // The frame that joins best, away from the neighbours' natural
    // continuation and from every start tried before.
    int64_t best = -1;
    float bestCost = std::numeric_limits<float>::infinity();
    for (int64_t f = 0; f < count; ++f) {
        const int64_t J = frames[f].position;
        if (J < E || J + l > D) continue;
        bool near = false;
        int64_t nearest = range;
        for (int32_t t : tried.starts) {
            near = near || static_cast<int64_t>(std::llabs(J - t)) < g / 2;
            nearest = std::min(nearest, static_cast<int64_t>(std::llabs(J - t)));
        }
        if (near || (hasPrev && std::llabs(J - P) < g) || (hasNext && std::llabs(J + l - Q) < g)) continue;
        float cost = 0.0f;
        // Without neighbours there is no join to score, so the stretch furthest from the tried
        // starts wins; with none tried the costs are equal and the first frame wins.
        if (!hasPrev && !hasNext) cost = -static_cast<float>(nearest);
        // Compares the frame half a window before the previous chunk's end with the candidate's
        // first frame; the next line does the same at the tail.
        if (hasPrev) cost += FrameDistance(frameAt(P - window / 2), frames[f]);
        if (hasNext) cost += FrameDistance(frameAt(Q), frameAt(J + l - window / 2));
        if (cost < bestCost) {
            bestCost = cost;
            best = J;
        }
    }
    if (best < 0) return false;

    // Slide it a little so its head and tail line up with the neighbours'
    // crossfades.
    const int64_t xin = hasPrev ? chunk.x : 0;
    // The join after this chunk goes by the next chunk's x, the join before it by its own.
    const int64_t xout = hasNext ? chunks[chunkIndex + 1].x : 0;
    int64_t radius = kMaxAlignRadius;
    if (xin > 0) radius = std::min(radius, xin / 4);
    if (xout > 0) radius = std::min(radius, xout / 4);
    // The slide must not push the stretch outside E..D: a best at E leaves a radius of 0 and no
    // slide.
    radius = std::min({radius, best - E, D - best - l});
    int64_t offset = 0;
    if (radius > kMinAlignRadius && (xin > 0 || xout > 0)) {
        const int32_t win = static_cast<int32_t>(std::min<int64_t>(xin / 2, kMaxAlignWindow));
        const int32_t wout = static_cast<int32_t>(std::min<int64_t>(xout / 2, kMaxAlignWindow));
        float bestScore = -std::numeric_limits<float>::infinity();
        for (int64_t i = -radius; i <= radius; ++i) {
            float score = 0.0f;
            // The samples before P are what the previous chunk ends on, matched here against the
            // candidate's head; the next line matches its tail against the samples from Q.
            if (win > kMinAlignWindow) score += NormalizedCorrelation(samples, P - win, best + i, win);
            if (wout > kMinAlignWindow) score += NormalizedCorrelation(samples, best + i + l - wout, Q, wout);
            if (score > bestScore) {
                bestScore = score;
                offset = i;
            }
        }
    }

    const int64_t start = std::clamp<int64_t>(best + offset, 0, std::max<int64_t>(0, N - l));
    // Landing on the old start counts as failure, so the caller can tell that nothing changed.
    if (start == chunk.s) return false;
    layer.fillChunks[chunkIndex].s = static_cast<int32_t>(start);
    return true;
}
