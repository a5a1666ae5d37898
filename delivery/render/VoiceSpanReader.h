#pragma once
// Reads a mixer voice in spans for offline renders, whether it holds its
// audio in memory or streams it from its source, optionally through its
// export equaliser with the filter state running on from span to span.
#include <cstdint>
#include <vector>

#include "engine/CachedAudio.h"
#include "engine/Equaliser.h"

inline constexpr int32_t kVoiceSpanFrames = 32768;

// Whether offline renders on this thread apply each voice's export
// equaliser: the thread's own flag, or the export run's for its duration.
bool ExportAppliesVoiceEq();

// Clears the equaliser and, when the settings filter anything at this rate
// (a section at or above 0.45 of the rate stays a pass-through), loads them
// and marks it active.
void PrepareVoiceRender(FourBandEQ& eq, const ChannelEQ& settings, double sampleRate);

// One per voice and render; the span pointers address its own buffers, so it
// is neither copied nor moved.
struct VoiceSpanReader {
    VoiceSpanReader(const CachedAudio& voice, int32_t sampleRate, bool applyEq);
    VoiceSpanReader(const VoiceSpanReader&) = delete;
    VoiceSpanReader& operator=(const VoiceSpanReader&) = delete;

    // Makes the span from voice sample `start` current and returns its
    // length, 0 when nothing is left. With the equaliser on, spans must be
    // asked for in order without gaps.
    int32_t NextSpan(int32_t start);

    const CachedAudio* voice = nullptr;
    int32_t leftFrames = 0;
    int32_t rightFrames = 0;  // 0 for a mono voice
    bool useEq = false;
    const float* left = nullptr;
    const float* right = nullptr;  // null when the span has no right samples
    int32_t spanStart = 0;
    int32_t spanLength = 0;
    // Source frames of a streamed voice that could not be read (they read
    // as silence), so a writer can warn about gaps.
    int64_t unreadFrames = 0;
    FourBandEQ leftEq;
    FourBandEQ rightEq;
    std::vector<float> spanLeft;
    std::vector<float> spanRight;
    std::vector<float> workLeft;
    std::vector<float> workRight;
};
