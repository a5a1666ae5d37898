/*
 * Keeps a voice's equaliser in step with playback, measures its level envelope, hands over or
 * frees its buffers, and compares segment lists. The equaliser calls share state across buffers:
 * BeginEqBlock decides from the last end frame whether playback ran on without a gap,
 * StepEqTransition advances a glide, and EndEqBlock records the new end frame. Once buffers are
 * swapped out or released, HasAudio returns false because of the released flag.
 */
#include "engine/CachedAudio.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool CachedAudio::BeginEqBlock(int64_t blockStart, int32_t glideLength) {
    // Returns before the serial is taken, so a pending change waits until the states have been
    // sized.
    if (eqStates.size() < kVoiceEqStates) {
        return false;
    }
    if (eqSerial != eqAppliedSerial) {
        // Equality means this buffer starts exactly where the last one ended. A glide is only
        // useful there; after a jump there is no continuous sound to protect, so the target is set
        // at once.
        if (blockStart == eqEndFrame) {
            eq.RampTo(eqTarget, glideLength);
        } else {
            eq.SetCoefficients(eqTarget);
        }
        eqAppliedSerial = eqSerial;
    }
    if (!eq.IsActive()) {
        eqActive = false;
        return false;
    }
    // Filter memory from another position, or from before the equaliser was last idle, would leak
    // old sound into this buffer, so it is zeroed.
    if (blockStart != eqEndFrame || !eqActive) {
        for (EqChannelState& state : eqStates) {
            state.fill(0.0);
        }
    }
    eqActive = true;
    return true;
}

void CachedAudio::StepEqTransition() {
    eq.StepTransition();
}

void CachedAudio::EndEqBlock(int64_t blockEnd) {
    // Recorded even while the equaliser is idle, so that switching it on during playback still
    // counts as continuous.
    eqEndFrame = blockEnd;
    if (eqActive) {
        for (EqChannelState& state : eqStates) {
            FourBandEQ::SanitiseState(state);
        }
    }
}

bool CachedAudio::HasAudio() const {
    if (released) return false;
    const size_t frames = static_cast<size_t>(std::max(length, 0));
    if (samplesLeft.size() < frames) return false;
    if (stereo && !samplesRight.empty() && samplesRight.size() < frames) return false;
    return true;
}

void CachedAudio::BuildLevelEnvelope() {
    size_t n;
    if (streamed) {
        n = static_cast<size_t>(std::max<int64_t>(sourceFrames, 0));
    } else {
        n = samplesLeft.size();
        if (stereo && !samplesRight.empty()) n = std::min(n, samplesRight.size());
    }
    // Rounds up so a partial last block gets an entry: 600 frames give 3 blocks, the last holding
    // 88.
    const size_t blocks = (n + kLevelBlockFrames - 1) / kLevelBlockFrames;
    levelPeak.assign(blocks, 0.0f);
    levelPower.assign(blocks, 0.0f);

    // A streamed voice may hold fewer frames than it spans: those count as silence.
    const size_t heldLeft = std::min(n, samplesLeft.size());
    // A right channel shorter than the held left is ignored, which keeps the index below in range.
    const bool twoChannels = stereo && samplesRight.size() >= heldLeft;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t from = b * kLevelBlockFrames;
        const size_t to = std::min(n, from + kLevelBlockFrames);
        const size_t heldTo = std::min(to, heldLeft);
        float peak = 0.0f;
        double sumSquares = 0.0;
        for (size_t f = from; f < heldTo; ++f) {
            float v = std::fabs(samplesLeft[f]);
            // Both peak and power follow the louder channel at each frame, not the sum or average
            // of the two.
            if (twoChannels) v = std::max(v, std::fabs(samplesRight[f]));
            peak = std::max(peak, v);
            sumSquares += static_cast<double>(v) * v;
        }
        levelPeak[b] = peak;
        // Divides by the frames the block spans, not those held, so missing frames lower the power
        // as silence would. The span is at least 1 frame because blocks are counted from n.
        levelPower[b] = static_cast<float>(sumSquares / static_cast<double>(to - from));
    }
}

// The voice receives whatever the holder had. A second swap returns the buffers but leaves
// released and hasNativeChannels as set here, so a caller restoring a voice must set those itself.
void SwapVoiceBuffers(AudioMixerState&, CachedAudio& voice, VoiceBuffers& holder) {
    voice.samplesLeft.swap(holder.samplesLeft);
    voice.samplesRight.swap(holder.samplesRight);
    voice.nativeChannels.swap(holder.nativeChannels);
    voice.nativeEntry.swap(holder.nativeEntry);
    voice.nativeMultichannel.swap(holder.nativeMultichannel);
    voice.hasNativeChannels = false;
    voice.released = true;
}

void ReleaseVoiceAudio(AudioMixerState&, CachedAudio& voice) {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap(voice.samplesLeft);
    std::vector<float>().swap(voice.samplesRight);
    std::vector<std::vector<float>>().swap(voice.nativeChannels);
    voice.nativeEntry.reset();
    voice.nativeMultichannel.reset();
    voice.hasNativeChannels = false;
    voice.released = true;
}

bool VoiceRefillable(const CachedAudio& voice) { return voice.blockIndex >= 0 && !voice.isScatterMix; }

int64_t SegmentPrefixFrames(const std::vector<CachedAudio::Segment>& segmentsA, const std::vector<int64_t>& positionsA,
                            const std::vector<CachedAudio::Segment>& segmentsB, const std::vector<int64_t>& positionsB) {
    constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
    const size_t countA = std::min(segmentsA.size(), positionsA.size());
    const size_t countB = std::min(segmentsB.size(), positionsB.size());
    size_t i = 0;
    auto same = [](const CachedAudio::Segment& a, const CachedAudio::Segment& b) {
        return a.s == b.s && a.l == b.l && a.x == b.x;
    };
    while (i < countA && i < countB && same(segmentsA[i], segmentsB[i]) && positionsA[i] == positionsB[i]) ++i;

    if (i < countA && i < countB) {
        const CachedAudio::Segment& a = segmentsA[i];
        const CachedAudio::Segment& b = segmentsB[i];
        if (a.s == b.s && a.x == b.x && positionsA[i] == positionsB[i]) {
            // Only the lengths differ: they agree up to the shorter piece's end.
            auto end = [i](const std::vector<CachedAudio::Segment>& segments, const std::vector<int64_t>& positions,
                           size_t count) {
                // A following piece starts its crossfade at its own position, so the shared audio
                // stops there rather than at this piece's full length. Single pieces at 0 with
                // lengths 1000 and 800 give 800.
                return i + 1 < count ? positions[i + 1] : positions[i] + segments[i].l;
            };
            return std::min(end(segmentsA, positionsA, countA), end(segmentsB, positionsB, countB));
        }
    }
    if (i == 0) return 0;
    // A list that has run out sets no limit: if A ends and B goes on with a piece at 1000, the
    // result is 1000. Both running out together gives kAll.
    const int64_t atA = i < countA ? positionsA[i] : kAll;
    const int64_t atB = i < countB ? positionsB[i] : kAll;
    return std::min(atA, atB);
}
