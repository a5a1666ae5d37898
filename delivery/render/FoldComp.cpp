/*
 * Mixes the members' cached voices into a stereo pair on one shared timeline, then shapes that
 * into the requested format: mono folds the pair down, while 5.1 and 7.1 mix the members a second
 * time into separate channels and keep the pair beside them. A curve shared by all mixed members
 * is sampled before the mixing and left out of it, so the caller can apply it once. Level comes
 * last, when the loudest sample of all buffers sets one make-up gain and its inverse goes into the
 * voice's gain.
 */
#include "delivery/render/FoldComp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/LayerExportRole.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/render/VoiceMix.h"
#include "library/ChannelRoles.h"

namespace {

// One over the square root of two: a centred source at 0.7071 on each side folds back to 1.0 in
// mono.
constexpr float kCompHalfPower = 0.70710677f;
// At or below this peak the comp counts as silence and gets no make-up, which also keeps the
// division by the peak away from zero.
constexpr float kCompSilentPeak = 1e-6f;
constexpr float kCompGainSlack = 1e-4f;
constexpr int kComp51Channels = 6;
constexpr int kComp71Channels = 8;

// The voice pointer refers into the mixer's voice list, so a member is valid only while that list
// stays unchanged. Start and end are seconds on the timeline.
struct CompMember {
    const CachedAudio* voice = nullptr;
    int index = -1;  // in the mixer's voice list
    double start = 0.0;
    double end = 0.0;
    bool startsComp = false;
    bool endsComp = false;
};

bool HasEventCurve(const CachedAudio& v) { return v.intensityCurve && v.curvePoints >= 2; }

bool HasCompCurve(const CachedAudio& v) { return (HasEventCurve(v) || v.hasIntGain) && v.duration > 0.0f; }

// Expects a to have passed HasCompCurve: when it has no event curve, its intGain is taken as
// present without a test. The comparisons are exact, with the pointer test sparing a walk through
// the points when both voices share one curve.
bool SameCurve(const CachedAudio& a, const CachedAudio& b) {
    if (HasEventCurve(a)) {
        if (!HasEventCurve(b) || a.curvePoints != b.curvePoints || a.intensityScale != b.intensityScale ||
            a.isBedEvent != b.isBedEvent)
            return false;
        return a.intensityCurve == b.intensityCurve || *a.intensityCurve == *b.intensityCurve;
    }
    return !HasEventCurve(b) && b.hasIntGain && std::memcmp(a.intGain.data(), b.intGain.data(), sizeof(a.intGain)) == 0;
}

// Whether every member plays the first's curve over the same span, so the
// comp can carry it once instead.
bool MembersShareCurve(const std::vector<CompMember>& members, int sampleRate) {
    // Needs at least one member, which BuildFoldComp ensures. A single member with a curve and an
    // event passes, as there is nothing to compare it with.
    const CachedAudio& first = *members.front().voice;
    if (!HasCompCurve(first) || first.eventIndex < 0) return false;
    // Starts may differ by half a sample, about 10.4 microseconds at 48000 Hz, to absorb rounding;
    // lengths and durations must match exactly.
    const double slack = 0.5 / sampleRate;
    for (size_t k = 1; k < members.size(); ++k) {
        const CachedAudio& v = *members[k].voice;
        if (v.eventIndex != first.eventIndex || std::abs(members[k].start - members.front().start) > slack ||
            v.length != first.length || v.duration != first.duration || !SameCurve(first, v))
            return false;
    }
    return true;
}

// The curve as the members' gain applies it, at 256 points over the span.
void SampleCompCurve(const CachedAudio& v, std::array<float, kIntGainPoints>& curve) {
    // Without an event curve the voice already holds its gain as an array of the size wanted, so
    // it is copied as it is.
    if (!HasEventCurve(v)) {
        curve = v.intGain;
        return;
    }
    // A fade of length 1 lets the loop pass positions from 0 to 1 as times; dividing by the point
    // count less one puts the last point exactly on the end.
    VoiceFade unit;
    unit.length = 1.0f;
    unit.inverseLength = 1.0f;
    unit.useIntensity = true;
    for (size_t j = 0; j < curve.size(); ++j)
        curve[j] = v.EnvelopeGain(unit, static_cast<float>(j) / static_cast<float>(kIntGainPoints - 1));
}

// Takes the peak so far, so calls can be chained over several buffers; an empty buffer returns it
// unchanged.
float PeakOf(const std::vector<float>& samples, float peak) {
    for (float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

}  // namespace

void BuildFoldComp(const DeliveryPlan&, const DeliveryFold& fold, const AudioMixerState& mixer, int sampleRate,
                   int32_t format, float lfeSend, CachedAudio& voice, float* fadeIn, float* fadeOut, bool carryCurves,
                   bool* curveMade, std::array<float, kIntGainPoints>* curve, std::vector<int32_t>* missing) {
    // Outputs are reset before any early return, so a caller never sees values from an earlier
    // comp. The curve array is written only when curveMade becomes true, and missing is appended
    // to, not cleared.
    voice = CachedAudio{};
    if (fadeIn) *fadeIn = 0.0f;
    if (fadeOut) *fadeOut = 0.0f;
    if (curveMade) *curveMade = false;
    if (fold.members.empty() || sampleRate <= 0) return;

    std::vector<CompMember> members;
    double first = 0.0, last = 0.0;
    for (int32_t layer : fold.members) {
        const auto found = std::find_if(mixer.voices.begin(), mixer.voices.end(), [layer](const CachedAudio& v) {
            return v.blockIndex == layer && v.length > 0;
        });
        if (found == mixer.voices.end()) {
            if (missing) missing->push_back(layer);
            continue;
        }
        CompMember m;
        m.voice = &*found;
        m.index = static_cast<int>(found - mixer.voices.begin());
        m.start = found->placedStart;
        m.end = m.start + static_cast<double>(found->length) / sampleRate;
        // The first member sets the span outright; starting from the initial 0.0 would stretch
        // every comp back to time zero. This is why the member is added only afterwards.
        first = members.empty() ? m.start : std::min(first, m.start);
        last = members.empty() ? m.end : std::max(last, m.end);
        members.push_back(m);
    }
    if (members.empty() || last <= first) return;
    const double halfSample = 0.5 / sampleRate;
    for (CompMember& m : members) {
        // Half a sample of tolerance lets members that differ only by rounding count as touching
        // the comp's edge.
        m.startsComp = first + halfSample >= m.start;
        m.endsComp = last - halfSample <= m.end;
    }

    bool bypass = false;
    // Has to be settled before the mixing, because bypass tells both mixes below to leave the
    // curve out.
    if (carryCurves && curve && MembersShareCurve(members, sampleRate)) {
        SampleCompCurve(*members.front().voice, *curve);
        bypass = true;
        if (curveMade) *curveMade = true;
    }

    // Rounds to the nearest frame: 1.00001 seconds at 48000 Hz is 48000.48 and gives 48000.
    const int64_t n = static_cast<int64_t>(std::floor((last - first) * sampleRate + 0.5));
    if (n <= 0) return;
    const float startTime = static_cast<float>(first);
    std::vector<float> left(static_cast<size_t>(n), 0.0f), right(static_cast<size_t>(n), 0.0f);
    float* stereoOut[2] = {left.data(), right.data()};
    float keptIn = 0.0f, keptOut = 0.0f;
    for (const CompMember& m : members) {
        float in = 0.0f, out = 0.0f;
        // This mix runs for every format and is the one that reports fades. Where several members
        // touch an edge, the longest fade is kept.
        MixVoiceToChannels(*m.voice, m.index, mixer, stereoOut, 2, n, sampleRate, 1.0f, startTime, 0.0f, 0, 0.0f,
                           m.startsComp, m.endsComp, &in, &out, bypass);
        if (m.startsComp) keptIn = std::max(keptIn, in);
        if (m.endsComp) keptOut = std::max(keptOut, out);
    }

    voice.length = static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
    voice.placedStart = startTime;
    voice.startTime = startTime;
    voice.duration = static_cast<float>(last - first);
    // Formats out of range fall to the nearest valid one, so -1 becomes mono and 9 becomes 7.1.
    const int32_t fmt = std::clamp(format, int32_t{ChannelFormatMono}, int32_t{ChannelFormat71});
    voice.stereo = fmt;
    if (fmt == ChannelFormatMono) {
        for (size_t i = 0; i < left.size(); ++i) left[i] = (left[i] + right[i]) * kCompHalfPower;
        voice.samplesLeft = std::move(left);
    } else {
        if (fmt == ChannelFormat51 || fmt == ChannelFormat71) {
            const int channels = fmt == ChannelFormat51 ? kComp51Channels : kComp71Channels;
            const SpeakerLayout layout = MakeSpeakerLayout(LayoutCodeForChannels(channels));
            std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(left.size(), 0.0f));
            std::vector<float*> outputs;
            for (std::vector<float>& b : buffers) outputs.push_back(b.data());
            // Same members, span, edges and bypass as the stereo mix, so both versions line up;
            // the fades are already known, and only here does lfeSend apply.
            for (const CompMember& m : members)
                MixVoiceToChannels(*m.voice, m.index, mixer, outputs.data(), channels, n, sampleRate, 1.0f, startTime,
                                   0.0f, 0, lfeSend, m.startsComp, m.endsComp, nullptr, nullptr, bypass);
            voice.nativeChannels = std::move(buffers);
            voice.nativeRoles.assign(layout.roles.begin(), layout.roles.end());
            voice.hasNativeChannels = true;
        }
        voice.samplesLeft = std::move(left);
        voice.samplesRight = std::move(right);
    }

    voice.gain = 1.0f;
    voice.normGain = 1.0f;
    voice.carriesEventGain = true;  // the members were mixed at their event gains
    float peak = PeakOf(voice.samplesRight, PeakOf(voice.samplesLeft, 0.0f));
    for (const std::vector<float>& c : voice.nativeChannels) peak = PeakOf(c, peak);
    if (peak > kCompSilentPeak) {
        // One gain for all buffers keeps their balance. A peak of 0.25 gives 3.565 and a voice
        // gain of about 0.28; a peak of 0.01 would need 89 but is capped at 15.85, leaving the
        // comp at about 0.16. Peaks above the target are turned down the same way.
        const float g = std::min(kFoldCompMaxMakeUp, kFoldCompPeak / peak);
        if (std::abs(g - 1.0f) > kCompGainSlack) {
            const auto scale = [g](std::vector<float>& samples) {
                for (float& s : samples) s *= g;
            };
            scale(voice.samplesLeft);
            scale(voice.samplesRight);
            for (std::vector<float>& c : voice.nativeChannels) scale(c);
            voice.gain = 1.0f / g;
        }
    }
    if (fadeIn) *fadeIn = keptIn;
    if (fadeOut) *fadeOut = keptOut;
    voice.BuildOverview();
}
