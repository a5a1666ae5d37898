#include "ui/timeline/HeatStrip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/EventCurves.h"
#include "core/Hash.h"

namespace {
constexpr float kMinPeak = 0.01f;

float DeconAt(const ResultBlock& layer, float u) {
    const float p = (kDeconGainPoints - 1) * std::clamp(u, 0.0f, 1.0f);
    const int i = std::clamp(static_cast<int>(p), 0, kDeconGainPoints - 2);
    return layer.deconGain[i] + (layer.deconGain[i + 1] - layer.deconGain[i]) * (p - static_cast<float>(i));
}
}  // namespace

void BandOverlapsAt(const std::vector<ResultBlock>& layers, float time, float (&out)[kHeatBands]) {
    float sum[kHeatBands] = {}, peak[kHeatBands] = {};
    int n = 0;
    for (const ResultBlock& layer : layers) {
        const float start = layer.startTime + layer.deconOffset;
        if (layer.muted || !(start <= time && time < start + layer.duration)) continue;
        float tilt[kTiltBands];
        SpectralTiltProfile(layer.weight, tilt);
        float scale = layer.layerGain * layer.userVolume;
        if (layer.hasDeconGain && layer.duration > 0.0f) scale *= DeconAt(layer, (time - start) / layer.duration);
        for (int b = 0; b < kHeatBands; ++b) {
            const float e = tilt[b] * scale;
            sum[b] += e;
            peak[b] = std::max(peak[b], e);
        }
        ++n;
    }
    for (int b = 0; b < kHeatBands; ++b)
        out[b] = n > 1 && peak[b] >= kMinPeak ? std::max(0.0f, sum[b] / peak[b] - 1.0f) : 0.0f;
}

float BandOverlapAt(const std::vector<ResultBlock>& layers, float time, int band) {
    if (band < 0 || band >= kHeatBands) return 0.0f;
    float out[kHeatBands];
    BandOverlapsAt(layers, time, out);
    return out[band];
}

uint64_t HeatStripKey(const std::vector<ResultBlock>& layers) {
    uint64_t h = static_cast<uint64_t>(layers.size()) ^ kFnv1aOffsetBasis;
    for (const ResultBlock& layer : layers) {
        const float fields[] = {layer.muted ? 1.0f : 2.0f, layer.startTime, layer.deconOffset, layer.duration,
                                layer.weight, layer.layerGain, layer.userVolume, layer.hasDeconGain ? 3.0f : 4.0f};
        h = HashMixBytes(h, fields, sizeof fields);
        if (layer.hasDeconGain) h = HashMixBytes(h, layer.deconGain.data(), kDeconGainPoints * sizeof(float));
    }
    return h;
}

bool RefreshHeatStrip(HeatStripCache& cache, const std::vector<ResultBlock>& layers, float viewStart,
                      float viewSpan, float laneX, float laneWidth) {
    const uint64_t key = HeatStripKey(layers);
    if (key == cache.key && viewStart == cache.viewStart && viewSpan == cache.viewSpan && laneX == cache.laneX &&
        laneWidth == cache.laneWidth)
        return false;
    ++HeatStripRecomputes();
    cache.key = key;
    cache.viewStart = viewStart;
    cache.viewSpan = viewSpan;
    cache.laneX = laneX;
    cache.laneWidth = laneWidth;
    cache.values.clear();
    if (!(laneWidth > 0.0f)) return true;
    for (float x = 0.0f; x < laneWidth; x += kHeatColumnPixels) {
        float bands[kHeatBands];
        BandOverlapsAt(layers, x / laneWidth * viewSpan + viewStart, bands);
        cache.values.insert(cache.values.end(), std::begin(bands), std::end(bands));
    }
    return true;
}

int64_t& HeatStripRecomputes() {
    static int64_t count = 0;
    return count;
}
