/*
 * Hands out a voice's audio as spans of limited length, each with a left pointer and, where there
 * is one, a right pointer. The constructor settles how many frames each side has and whether the
 * equaliser is needed. NextSpan then either points straight into the voice's memory or fills the
 * reader's own buffers by streaming or copying, and filters those in place. The pointers hold
 * until the next NextSpan call, which may refill the buffers.
 */
#include "delivery/render/VoiceSpanReader.h"

#include <algorithm>
#include <limits>

#include "delivery/ExportRunReport.h"
#include "delivery/NeverClipGain.h"

namespace {

// Frame counts are kept in 32 bits, so 3000000000 becomes 2147483647 and a negative count becomes
// 0.
int32_t ClampFrames(int64_t n) { return static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max())); }

}  // namespace

bool ExportAppliesVoiceEq() {
    return GetThreadExportState().exportEqOverride || ExportEqActive().load(std::memory_order_acquire);
}

void PrepareVoiceRender(FourBandEQ& eq, const ChannelEQ& settings, double sampleRate) {
    eq = FourBandEQ{};
    if (!HasEnvelope(settings)) return;
    const EqBandSet set = DesignEQBiquads(settings, sampleRate);
    // When no band would change the sound, active stays off and the reader can avoid copying
    // in-memory audio.
    if (std::all_of(set.begin(), set.end(), [](const EqBand& b) { return b.IsPassThrough(); })) return;
    eq.SetCoefficients(set);
    eq.active = true;
}

VoiceSpanReader::VoiceSpanReader(const CachedAudio& v, int32_t sampleRate, bool applyEq) : voice(&v) {
    if (v.streamed) {
        const int64_t n = std::min<int64_t>(v.ratio != 1.0 ? v.frames : v.sourceFrames, v.length);
        leftFrames = ClampFrames(n);
        rightFrames = v.stereo != 0 ? leftFrames : 0;
    } else {
        leftFrames = ClampFrames(static_cast<int64_t>(v.samplesLeft.size()));
        rightFrames = ClampFrames(static_cast<int64_t>(v.samplesRight.size()));
    }
    if (applyEq && HasEnvelope(v.eqSettings)) {
        PrepareVoiceRender(leftEq, v.eqSettings, sampleRate);
        rightEq = leftEq;  // same design, fresh state
        useEq = leftEq.active;
    }
}

int32_t VoiceSpanReader::NextSpan(int32_t start) {
    spanStart = start;
    // A span never starts before the voice.
    spanLength = start < 0 ? 0 : ClampFrames(std::min<int64_t>(int64_t(leftFrames) - start, kVoiceSpanFrames));
    // Zero or negative for a mono voice or once the right side has run out, which the r >= 1 tests
    // below turn into a null right pointer.
    const int32_t r = std::min(rightFrames - start, spanLength);
    left = right = nullptr;
    if (spanLength == 0) return 0;
    const size_t s = static_cast<size_t>(start);
    if (!voice->streamed && !useEq) {
        left = voice->samplesLeft.data() + s;
        right = r >= 1 ? voice->samplesRight.data() + s : nullptr;
        return spanLength;
    }
    spanLeft.assign(static_cast<size_t>(spanLength), 0.0f);
    // Sized to the whole span even when the right side is shorter, so in-memory samples past r
    // read as silence.
    spanRight.assign(r >= 1 ? static_cast<size_t>(spanLength) : 0, 0.0f);
    if (voice->streamed) {
        unreadFrames += voice->RenderSpanForExport(spanLeft.data(), r >= 1 ? spanRight.data() : nullptr, start,
                                                   spanLength, workLeft, workRight);
    } else {
        std::copy_n(voice->samplesLeft.begin() + static_cast<ptrdiff_t>(s), spanLength, spanLeft.begin());
        if (r >= 1) std::copy_n(voice->samplesRight.begin() + static_cast<ptrdiff_t>(s), r, spanRight.begin());
    }
    if (useEq) {
        leftEq.ProcessBlock(spanLeft.data(), spanLength);
        if (r >= 1) rightEq.ProcessBlock(spanRight.data(), r);
    }
    left = spanLeft.data();
    right = r >= 1 ? spanRight.data() : nullptr;
    return spanLength;
}
