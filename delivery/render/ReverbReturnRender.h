// The reverb return of a whole mix rendered offline over a time range: every
// audible voice of a frozen mixer is sent into a fresh reverb with its own
// send level; the stereo return and, on request, the eight directional
// returns come back. The block form carries the reverb from block to block
// and gives, block after block, exactly what the whole-range call gives, so
// long deliveries can stream it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ReverbParams.h"

struct FrozenMixerView;
struct ResultBlock;
struct ReverbReturnStreamState;

// Blocks the reverb runs in, as the live engine's reverb is built for.
inline constexpr int32_t kReverbReturnBlockFrames = 2048;
inline constexpr int32_t kReverbReturnDirections = 8;

// Renders duration x sampleRate (truncated) samples whose first lies at
// startTime seconds on the timeline into left and right, and into 8
// directional buffers when `directional` is given. False, with nothing
// touched, for less than one sample or when the view's voices are not ready.
bool RenderReverbReturn(const FrozenMixerView& view, const ReverbParams& params, int32_t sampleRate,
                        double duration, double startTime, std::vector<float>& left, std::vector<float>& right,
                        std::vector<std::vector<float>>* directional);

// The block form: begin once, then take blocks of any size in order.
struct ReverbReturnStream {
    ReverbReturnStream();
    ~ReverbReturnStream();
    ReverbReturnStream(ReverbReturnStream&&) noexcept;
    ReverbReturnStream& operator=(ReverbReturnStream&&) noexcept;

    int64_t total = 0;     // samples of the whole range
    int64_t position = 0;  // samples handed out so far
    bool directional = false;
    std::unique_ptr<ReverbReturnStreamState> state;
};

// Same conditions as RenderReverbReturn. The view must outlive the stream.
bool BeginReverbReturn(ReverbReturnStream& stream, const FrozenMixerView& view, const ReverbParams& params,
                       int32_t sampleRate, double duration, double startTime, bool directional);

// Writes (not adds) the next min(count, what is left) samples into left,
// right and, when the stream was begun with them and `directional` is given,
// 8 directional buffers; returns how many were written.
int64_t RenderReverbReturnBlock(ReverbReturnStream& stream, int64_t count, float* left, float* right,
                                float* const* directional);

// Whether the dry sound feeding the reverb over the range should be heard in
// its return: some voice sends into it early enough in the range to reach
// the return through the pre-delay, and is audible by VoiceSourceAudible (its
// own audio, or what its layer plays from its sources). A reverb fed by
// silence may return silence; one fed by sound may not.
bool ReverbFeedSounds(const FrozenMixerView& view, const ReverbParams& params, int32_t sampleRate, double duration,
                      double startTime, const std::vector<ResultBlock>& layers);
