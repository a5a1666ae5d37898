// Swapping a re-rendered event's voices into the live mixer without a click:
// tails of the old voices, equaliser hand-over, and frees after unlocking.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"

namespace {
constexpr double kSwapTailSeconds = 0.03;
// A tail made before locking runs this much longer, so the play position
// may move on while the lock is taken.
constexpr double kSwapTailLeadSeconds = 0.05;

// The old voice's equaliser runs with a full set of channel states.
bool EqReady(const CachedAudio& voice) { return voice.eqStates.size() >= kVoiceEqStates; }

void TakeOverEqualiser(const CachedAudio& from, CachedAudio& to) {
    to.eqSettings = from.eqSettings;
    to.eqTarget = from.eqTarget;
    to.eqSerial = from.eqSerial;
    to.eqAppliedSerial = from.eqAppliedSerial;
    to.eq = from.eq;
    to.eqActive = from.eqActive;
    to.eqStates = from.eqStates;
    to.eqEndFrame = from.eqEndFrame;
}

float FadeInOf(const std::vector<std::pair<float, float>>& fades, size_t i) {
    return i < fades.size() ? fades[i].first : kDefaultFadeInSeconds;
}
float FadeOutOf(const std::vector<std::pair<float, float>>& fades, size_t i) {
    return i < fades.size() ? fades[i].second : kDefaultFadeOutSeconds;
}

// What the old voice would have played over the next n frames from play
// position p, into the new voice's tail. window is scratch for a resampled source.
void MakeTail(const CachedAudio& old, CachedAudio& fresh, int64_t p, int rate, int64_t n, ResampleWindow& window) {
    const bool sourceMode = old.streamed && (old.pagedSource || old.nativeEntry) && old.samplesLeft.empty();
    if (old.released || (old.samplesLeft.empty() && !sourceMode)) return;
    const double m = (static_cast<double>(p) / rate - old.placedStart) * rate;  // voice frame at p, unrounded
    const int64_t frames = sourceMode ? old.length
                                      : std::min<int64_t>(static_cast<int64_t>(old.samplesLeft.size()), old.length);
    const bool stereo =
        old.stereo && (sourceMode || static_cast<int64_t>(old.samplesRight.size()) >= frames);
    const bool pitched = sourceMode && std::isfinite(old.ratio) && old.ratio != 1.0;
    // A resampled tail reads one window fill (n + 2 frames from floor(m)):
    // above 68 kHz 30 ms would run past it into silence, so the tail is shorter.
    if (pitched) n = std::min<int64_t>(n, kResampleWindowFrames - 2);
    fresh.tailLeft.assign(static_cast<size_t>(n), 0.0f);
    fresh.tailRight.assign(stereo ? static_cast<size_t>(n) : 0, 0.0f);
    int64_t lo = 0;
    window.count = 0;
    window.first = 0;
    if (pitched) {
        lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(std::max(m, -1.0))));
        const int64_t hi =
            std::min<int64_t>(static_cast<int64_t>(std::floor(std::min(static_cast<double>(n - 1) + m,
                                                                         static_cast<double>(frames)))) + 2,
                              frames);
        if (hi > lo) FillResampleWindow(window, old, lo, hi - lo);
    }
    int32_t cursor = old.segmentCursor;
    auto sampleAt = [&](int64_t f, float& l, float& r) {
        if (!sourceMode) {
            l = old.samplesLeft[static_cast<size_t>(f)];
            r = stereo ? old.samplesRight[static_cast<size_t>(f)] : 0.0f;
        } else if (!pitched) {
            old.ReadFrameAt(f, l, r, cursor);
        } else {
            const int64_t k = f - window.first;
            const bool inside = k >= 0 && k < window.count;
            l = inside ? window.left[static_cast<size_t>(k)] : 0.0f;
            r = inside ? window.right[static_cast<size_t>(k)] : 0.0f;
        }
    };
    for (int64_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(i) + m;
        if (u < 0.0 || u >= static_cast<double>(frames - 1)) continue;
        const int64_t v = static_cast<int64_t>(u);
        const float f = static_cast<float>(u - static_cast<double>(v));
        float l0, r0, l1, r1;
        sampleAt(v, l0, r0);
        sampleAt(v + 1, l1, r1);
        fresh.tailLeft[static_cast<size_t>(i)] = l1 * f + (1.0f - f) * l0;
        if (stereo) fresh.tailRight[static_cast<size_t>(i)] = r1 * f + (1.0f - f) * r0;
    }
    fresh.tailStart = p;
}

// A voice playing samples it holds: its tail can be read by the thread
// that alone replaces those samples, without the lock.
bool HoldsItsSamples(const CachedAudio& old) {
    return !old.released && !old.streamed && !old.samplesLeft.empty();
}

// Drops the first `from` frames of a tail made earlier, keeping n.
void AdvanceTail(CachedAudio& fresh, int64_t from, int64_t n) {
    const auto move = [from, n](std::vector<float>& tail) {
        if (tail.empty()) return;
        std::copy(tail.begin() + from, tail.begin() + from + n, tail.begin());
        tail.resize(static_cast<size_t>(n));
    };
    move(fresh.tailLeft);
    move(fresh.tailRight);
    fresh.tailStart += from;
}

// The event's voice of the new voice's layer, or end.
template <typename Voices>
auto OldVoiceOf(Voices& voices, int eventIndex, const CachedAudio& fresh) {
    return std::find_if(voices.begin(), voices.end(), [&](const CachedAudio& v) {
        return v.eventIndex == eventIndex && v.blockUid == fresh.blockUid;
    });
}

}  // namespace

void AudioMixerState::PrepareEventSwap(int eventIndex, std::vector<CachedAudio>& newVoices,
                                       EventSwapSpace& space) const {
    space.window.left.assign(kResampleWindowFrames, 0.0f);
    space.window.right.assign(kResampleWindowFrames, 0.0f);
    space.window.sourceLeft.assign(kResampleScratchFrames, 0.0f);
    space.window.sourceRight.assign(kResampleScratchFrames, 0.0f);
    // Only the calling thread changes the voice set, so it reads it unlocked.
    const size_t eventVoices = static_cast<size_t>(std::count_if(
        voices.begin(), voices.end(), [eventIndex](const CachedAudio& v) { return v.eventIndex == eventIndex; }));
    space.retired.clear();
    space.retired.reserve(std::max(eventVoices, newVoices.size()));
    space.slots.clear();
    space.slots.reserve(newVoices.size());
    const size_t after = voices.size() - eventVoices + newVoices.size();
    SpareRoomFor(voices, after, space.voices);
    SpareRoomFor(voiceFadeIn, after, space.fadeIn);
    SpareRoomFor(voiceFadeOut, after, space.fadeOut);
    SpareRoomFor(voiceSideA, after, space.sideA);
    SpareRoomFor(voiceSideB, after, space.sideB);
    const int32_t rate = sampleRate.load();
    const bool tails = playing.load() && rate > 0;
    const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(rate * kSwapTailSeconds));
    const int64_t lead = static_cast<int64_t>(rate * kSwapTailLeadSeconds);
    space.tailAt.assign(newVoices.size(), -1);
    space.tailFrom.assign(newVoices.size(), nullptr);
    // Held samples are read for the tail now, from a little before where the
    // swap will find the play position.
    const int64_t p = playPosition.load();
    for (size_t i = 0; i < newVoices.size(); ++i) {
        CachedAudio& fresh = newVoices[i];
        if (!tails) continue;
        fresh.tailLeft.reserve(static_cast<size_t>(n + lead));
        fresh.tailRight.reserve(static_cast<size_t>(n + lead));
        const auto old = OldVoiceOf(voices, eventIndex, fresh);
        if (old == voices.end() || !HoldsItsSamples(*old)) continue;
        MakeTail(*old, fresh, p, rate, n + lead, space.window);
        if (fresh.tailStart != p) continue;
        space.tailAt[i] = p;
        space.tailFrom[i] = old->samplesLeft.data();
    }
    for (CachedAudio& fresh : newVoices) {
        // Room for the running equaliser it takes over.
        for (const CachedAudio& old : voices)
            if (old.eventIndex == eventIndex && old.blockUid == fresh.blockUid && EqReady(old))
                fresh.eqStates.reserve(old.eqStates.size());
    }
}

void AudioMixerState::SwapEventVoices(int eventIndex, std::vector<CachedAudio>& newVoices,
                                      const std::vector<std::pair<float, float>>& fades) {
    EventSwapSpace space;  // freed after the lock is released, with the old voices
    PrepareEventSwap(eventIndex, newVoices, space);
    SwapEventVoices(eventIndex, newVoices, fades, space);
}

void AudioMixerState::SwapEventVoices(int eventIndex, std::vector<CachedAudio>& newVoices,
                                      const std::vector<std::pair<float, float>>& fades, EventSwapSpace& space) {
    ResampleWindow& window = space.window;
    FoldOverlay overlay;  // freed after the lock is released
    std::vector<CachedAudio>& retired = space.retired;

    std::lock_guard<std::mutex> lock(engineMutex);
    const int32_t rate = sampleRate.load();
    if (playing.load() && rate > 0) {
        const int64_t p = playPosition.load();
        const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(rate * kSwapTailSeconds));
        for (size_t i = 0; i < newVoices.size(); ++i) {
            CachedAudio& fresh = newVoices[i];
            auto old = OldVoiceOf(voices, eventIndex, fresh);
            const int64_t made = i < space.tailAt.size() ? space.tailAt[i] : -1;
            const int64_t ahead = p - made;
            // The tail made before locking still covers the play position
            // from the same samples: only moved to start there.
            if (made >= 0 && old != voices.end() && old->samplesLeft.data() == space.tailFrom[i] && ahead >= 0 &&
                ahead + n <= static_cast<int64_t>(fresh.tailLeft.size())) {
                AdvanceTail(fresh, ahead, n);
                continue;
            }
            fresh.tailLeft.clear();
            fresh.tailRight.clear();
            fresh.tailStart = -1;
            if (old != voices.end()) MakeTail(*old, fresh, p, rate, n, window);
        }
    }
    TakeVoices(overlay);

    // In place only when every new voice has an old one of its own. The count
    // is taken once, so that no new voices at all still remove the old ones.
    const size_t eventVoices = static_cast<size_t>(std::count_if(
        voices.begin(), voices.end(), [eventIndex](const CachedAudio& v) { return v.eventIndex == eventIndex; }));
    std::vector<size_t>& slots = space.slots;
    slots.clear();
    bool inPlace = eventVoices == newVoices.size();
    for (size_t i = 0; inPlace && i < newVoices.size(); ++i) {
        int64_t last = -1;
        for (size_t a = 0; a < voices.size(); ++a)
            if (voices[a].eventIndex == eventIndex && voices[a].blockUid == newVoices[i].blockUid)
                last = static_cast<int64_t>(a);
        inPlace = last >= 0 && std::find(slots.begin(), slots.end(), static_cast<size_t>(last)) == slots.end();
        slots.push_back(static_cast<size_t>(last));
    }

    retired.reserve(newVoices.size());
    if (inPlace) {
        for (size_t i = 0; i < newVoices.size(); ++i) {
            const size_t a = slots[i];
            if (EqReady(voices[a])) TakeOverEqualiser(voices[a], newVoices[i]);
            retired.push_back(std::move(voices[a]));
            voices[a] = std::move(newVoices[i]);
            if (a < voiceFadeIn.size()) voiceFadeIn[a] = FadeInOf(fades, i);
            if (a < voiceFadeOut.size()) voiceFadeOut[a] = FadeOutOf(fades, i);
        }
    } else {
        MoveIntoSpareRoom(voices, space.voices);
        MoveIntoSpareRoom(voiceFadeIn, space.fadeIn);
        MoveIntoSpareRoom(voiceFadeOut, space.fadeOut);
        MoveIntoSpareRoom(voiceSideA, space.sideA);
        MoveIntoSpareRoom(voiceSideB, space.sideB);
        const bool sidesParallel = voiceSideA.size() == voices.size() && voiceSideB.size() == voices.size();
        RemoveVoicesLocked(
            *this, [eventIndex](CachedAudio& v) { return v.eventIndex != eventIndex; },
            [&retired](CachedAudio&& v, int32_t, int32_t) { retired.push_back(std::move(v)); });
        voiceFadeIn.resize(voices.size(), kDefaultFadeInSeconds);
        voiceFadeOut.resize(voices.size(), kDefaultFadeOutSeconds);
        for (size_t i = 0; i < newVoices.size(); ++i) {
            CachedAudio& fresh = newVoices[i];
            auto old = std::find_if(retired.begin(), retired.end(), [&](const CachedAudio& v) {
                return v.eventIndex == fresh.eventIndex && v.blockUid == fresh.blockUid;
            });
            if (old != retired.end() && EqReady(*old)) TakeOverEqualiser(*old, fresh);
            voiceFadeIn.push_back(FadeInOf(fades, i));
            voiceFadeOut.push_back(FadeOutOf(fades, i));
            voices.push_back(std::move(fresh));
            if (sidesParallel) {
                voiceSideA.push_back(0);
                voiceSideB.push_back(0);
            }
        }
    }
    voiceCount.store(static_cast<int32_t>(voices.size()));
    voiceSerial.fetch_add(1);
    // The retired voices and the old storage stay in space, the overlay is
    // declared before the lock: all are freed after unlocking.
}
