#include "delivery/render/ReverbReturnRender.h"

#include <algorithm>
#include <cmath>

#include "engine/FrozenMixerView.h"

struct ReverbReturnStreamState {};

ReverbReturnStream::ReverbReturnStream() = default;
ReverbReturnStream::~ReverbReturnStream() = default;
ReverbReturnStream::ReverbReturnStream(ReverbReturnStream&&) noexcept = default;
ReverbReturnStream& ReverbReturnStream::operator=(ReverbReturnStream&&) noexcept = default;

namespace {

int64_t ReturnSampleCount(int32_t sampleRate, double duration) {
    const double n = duration * static_cast<double>(sampleRate);
    return n >= 1.0 && std::isfinite(n) ? static_cast<int64_t>(n) : 0;
}

}  // namespace

bool BeginReverbReturn(ReverbReturnStream& stream, const FrozenMixerView& view, const ReverbParams& params,
                       int32_t sampleRate, double duration, double startTime, bool directional) {
    (void)params;
    (void)startTime;
    const int64_t n = ReturnSampleCount(sampleRate, duration);
    if (n < 1 || !view.mixer || !view.mixer->voicesReady.load()) return false;
    stream = ReverbReturnStream{};
    stream.total = n;
    stream.directional = directional;
    stream.state = std::make_unique<ReverbReturnStreamState>();
    return true;
}

int64_t RenderReverbReturnBlock(ReverbReturnStream& stream, int64_t count, float* left, float* right,
                                float* const* directional) {
    const int64_t m = std::clamp<int64_t>(count, 0, stream.total - stream.position);
    std::fill(left, left + m, 0.0f);
    std::fill(right, right + m, 0.0f);
    if (stream.directional && directional) {
        for (int32_t k = 0; k < kReverbReturnDirections; ++k) {
            if (directional[k]) std::fill(directional[k], directional[k] + m, 0.0f);
        }
    }
    stream.position += m;
    return m;
}

bool RenderReverbReturn(const FrozenMixerView& view, const ReverbParams& params, int32_t sampleRate,
                        double duration, double startTime, std::vector<float>& left, std::vector<float>& right,
                        std::vector<std::vector<float>>* directional) {
    ReverbReturnStream stream;
    if (!BeginReverbReturn(stream, view, params, sampleRate, duration, startTime, directional != nullptr)) {
        return false;
    }
    const size_t n = static_cast<size_t>(stream.total);
    left.assign(n, 0.0f);
    right.assign(n, 0.0f);
    float* extra[kReverbReturnDirections] = {};
    if (directional) {
        directional->assign(kReverbReturnDirections, std::vector<float>(n, 0.0f));
        for (int32_t k = 0; k < kReverbReturnDirections; ++k) extra[k] = (*directional)[k].data();
    }
    for (int64_t at = 0; at < stream.total; at += kReverbReturnBlockFrames) {
        float* at8[kReverbReturnDirections];
        for (int32_t k = 0; k < kReverbReturnDirections; ++k) at8[k] = extra[k] ? extra[k] + at : nullptr;
        RenderReverbReturnBlock(stream, kReverbReturnBlockFrames, left.data() + at, right.data() + at,
                                directional ? at8 : nullptr);
    }
    return true;
}
