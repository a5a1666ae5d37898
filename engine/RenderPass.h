// What the stereo and the multichannel render passes share on the audio
// thread: the per-pass floating-point mode, the in-flight count the page
// cache waits on, and the transport and voice constants both apply.
#pragma once

#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include "engine/Equaliser.h"
#include "library/PagedSource.h"

inline constexpr float kStopFadeFloor = 0.0001f;
inline constexpr double kStopFadeSeconds = 0.006;
inline constexpr double kPageRampSeconds = 0.005;  // a streamed voice's fade-in after missing pages
inline constexpr float kSendScale = 0.5f;

// Denormals cost tens of cycles each in decaying tails and filters; the
// mode stays on for the calling thread.
inline void FlushDenormals() {
#if defined(__x86_64__) || defined(_M_X64)
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | (uint64_t(1) << 24)));
#endif
}

// Marks one render pass as running; the page cache frees a retired page
// only once no pass that could hold it still runs.
struct RenderInFlight {
    RenderInFlight() { Paged::rendersInFlight.fetch_add(1); }
    ~RenderInFlight() {
        Paged::renderEpoch.fetch_add(1);
        Paged::rendersInFlight.fetch_sub(1);
    }
    RenderInFlight(const RenderInFlight&) = delete;
    RenderInFlight& operator=(const RenderInFlight&) = delete;
};

// A silent sample into a quiet filter stays silent without running it.
inline bool StateIsZero(const EqChannelState& state) {
    for (double v : state) {
        if (v != 0.0) return false;
    }
    return true;
}

// Fade request of voice m, with the default for a voice past the list.
inline float FadeRequest(const std::vector<float>& list, size_t m, float fallback) {
    return m < list.size() ? list[m] : fallback;
}

// The smoothstep of the transport fade level.
inline float TransportFadeShape(float f) { return (3.0f - 2.0f * f) * f * f; }
