// The live stereo mix on the audio thread: every playing voice placed at its
// sub-sample position with fades, gain curves, live varispeed, equaliser,
// pan and reverb send; then the reverb return, the play/stop fade, the
// preview clip, the master section, the meters and the reference audio. It
// never allocates, logs or blocks: a busy engine lock gives a silent buffer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "engine/AudioMixerState.h"
#include "engine/Equaliser.h"
#include "engine/RenderPass.h"
#include "engine/SpeakerGains.h"
#include "engine/VoiceFades.h"

ReferenceAudioTapFn ReferenceAudioTap = nullptr;

namespace {

constexpr double kSpinMaxSeconds = 0.001;
constexpr double kSpinBufferShare = 0.25;
// The clock is read once per this many attempts, so the loop mostly retries the lock.
constexpr uint32_t kSpinClockEvery = 64;
constexpr double kRateCrossfadeSeconds = 0.025;
constexpr int kCaptureMaxFrames = 8192;

// A NaN sample fails the comparison inside std::max and leaves the peak as it was.
float PeakOf(const float* buffer, int frames) {
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(buffer[i]));
    return peak;
}

}  // namespace

// Retries the lock until a deadline of a quarter of the buffer's duration, capped at 1 ms. At
// 48000 Hz, 128 frames allow about 0.67 ms, while 512 frames would allow 2.67 ms and get 1 ms. The
// deadline is tested on every 64th attempt, so even a zero-length buffer gets 64 tries.
bool SpinTryLock(const AudioMixerState& engine, std::unique_lock<std::mutex>& lock, int frames) {
    if (lock.owns_lock()) return true;
    const double deadline =
        std::min(kSpinMaxSeconds, frames * kSpinBufferShare / static_cast<double>(std::max(engine.sampleRate.load(), 1)));
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t attempt = 1;; ++attempt) {
        if (lock.try_lock()) return true;
        if (attempt % kSpinClockEvery == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > deadline) {
            return false;
        }
    }
}

// While a stop is still fading out, the next buffer continues where the last one ended, and a
// waiting seek stays queued so that the fade doesn't jump to other audio. Otherwise the exchange
// takes the seek exactly once; INT64_MIN means that none is waiting.
int64_t AudioMixerState::TakeRenderPosition(bool isPlaying) {
    if (!isPlaying && stopFade > kStopFadeFloor) return renderEndFrame;
    const int64_t seek = pendingSeek.exchange(INT64_MIN);
    if (seek != INT64_MIN) playPosition.store(seek);
    return playPosition.load();
}

// Zeroes the stretch ahead of the write index, because the captured voices are added into it and
// not stored over it. The write index itself doesn't move here.
void AudioMixerState::ClearCaptureRing(int frames) {
    const int64_t write = captureWrite.load(std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>((write + i) & kCaptureMask);
        std::atomic_ref<float>(captureRing[0][at]).store(0.0f, std::memory_order_relaxed);
        std::atomic_ref<float>(captureRing[1][at]).store(0.0f, std::memory_order_relaxed);
    }
}

// Works in pieces of at most kMaxRenderFrames, the amount handed to the tap through the scratch
// buffers at a time. The tap gets each piece's start in seconds: at 48000 Hz, a piece beginning at
// frame 96000 is asked for at 2.0.
void AudioMixerState::MixReferenceTap(float* left, float* right, int frames, int64_t start) {
    const ReferenceAudioTapFn tap = ReferenceAudioTap;
    const int32_t rate = sampleRate.load();
    if (!tap || rate <= 0 || monitorMuted || frames <= 0) return;
    float* sl = referenceScratch[0].data();
    float* sr = referenceScratch[1].data();
    for (int done = 0; done < frames; done += kMaxRenderFrames) {
        const int n = std::min(kMaxRenderFrames, frames - done);
        std::fill(sl, sl + n, 0.0f);
        std::fill(sr, sr + n, 0.0f);
        tap(sl, sr, n, static_cast<double>(start + done) / rate, rate);
        bool silent = true;
        for (int i = 0; i < n && silent; ++i) silent = sl[i] == 0.0f && sr[i] == 0.0f;
        // A silent piece leaves the mix untouched; otherwise SoftClip would run over samples to
        // which nothing was added.
        if (silent) continue;
        for (int i = 0; i < n; ++i) {
            left[done + i] = SoftClip(monitorGain * sl[i] + left[done + i]);
            right[done + i] = SoftClip(monitorGain * sr[i] + right[done + i]);
        }
    }
}

bool AudioMixerState::AtRest() const {
    return !WantsSound() && stopFade <= kStopFadeFloor;
}

// Picks one of three paths: the binaural fold-down, the voice mix, or the idle path. The outputs
// are zeroed first, so an early return leaves silence. The in-flight marker is the first local and
// therefore covers every path.
void AudioMixerState::RenderStereo(float* left, float* right, int frames) {
    RenderInFlight inFlight;
    frames = std::max(frames, 0);
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    if (sampleRate <= 0) return;
    if (monitorBinaural) {
        RenderFoldDown(left, right, frames);
        return;
    }
    FlushDenormals();
    // Read once, so the whole buffer is rendered under one transport state even if the flag
    // changes meanwhile.
    const bool isPlaying = playing.load();
    if (voicesReady.load() && (isPlaying || stopFade > kStopFadeFloor)) {
        RenderVoices(left, right, frames, isPlaying);
        return;
    }

    // Idle: no voices to mix, but previews and the picture's sound go on.
    if (!isPlaying) stopFade = 0.0f;
    ClearPublishedPeaks(meters);
    if (HasPreviewFrames()) {
        MixPreview(left, right, frames);
        ApplyMasterSection(left, right, frames);
    }
    // The voice mix normally moves the play position. With no voices ready it doesn't run, so the
    // seek and the advance are handled here to keep the reference audio moving.
    if (isPlaying && ReferenceAudioTap) {
        const int64_t seek = pendingSeek.exchange(INT64_MIN);
        if (seek != INT64_MIN) playPosition.store(seek);
        MixReferenceTap(left, right, frames, playPosition.load());
        playPosition.fetch_add(frames);
    }
}

// Mixes all voices under the engine lock and then runs the output chain, whose order matters. The
// preview joins after the transport fade, so stopping doesn't fade it, and the reference audio
// joins after the meters are stored, so they don't show it.
void AudioMixerState::RenderVoices(float* left, float* right, int frames, bool isPlaying) {
    // The send buffers are filled for at most kMaxRenderFrames; frames past that get the dry mix
    // without reverb.
    const int sendFrames = std::min(frames, kMaxRenderFrames);
    std::fill(reverbSendLeft.begin(), reverbSendLeft.begin() + sendFrames, 0.0f);
    std::fill(reverbSendRight.begin(), reverbSendRight.begin() + sendFrames, 0.0f);
    renderCallbacks.fetch_add(1);
    std::unique_lock<std::mutex> lock(engineMutex, std::try_to_lock);
    if (!SpinTryLock(*this, lock, frames)) {
        renderDropouts.fetch_add(1);
        stopFade = 0.0f;  // the next buffer fades in from silence
        if (HasPreviewFrames()) {
            MixPreview(left, right, frames);
            ApplyMasterSection(left, right, frames);
        }
        return;
    }

    // Taken only once the lock is held. A buffer dropped above neither consumes a pending seek nor
    // moves the play position, so playback resumes from the same frame.
    const int64_t start = TakeRenderPosition(isPlaying);
    const int32_t capture = frames > kCaptureMaxFrames ? -1 : captureVoice.load(std::memory_order_relaxed);
    const int64_t captureBase = captureWrite.load(std::memory_order_relaxed);
    if (capture >= 0) ClearCaptureRing(frames);
    const int32_t outputRate = sampleRate.load();
    const double rate = outputRate;
    const double t0 = static_cast<double>(start) / rate;
    const double t1 = static_cast<double>(start + frames) / rate;
    std::array<float, kMixerGroups> groupPeakL{}, groupPeakR{};
    const size_t liveCount = voices.size();
    const size_t foldCount = foldActive ? foldVoices.size() : 0;
    bool anySolo = false;
    for (bool& solo : groupSolo) anySolo = anySolo || RelaxedLoad(solo);
    // The 25 ms rate crossfade is 1200 frames at 48000 Hz, and the 5 ms page ramp below takes 240
    // steps.
    const int32_t crossfade = std::max(1, static_cast<int32_t>(rate * kRateCrossfadeSeconds));
    const float rampStep = static_cast<float>(1.0 / std::max(1.0, rate * kPageRampSeconds));
    const int32_t eqGlide = EqGlideLength(outputRate);

    const int32_t solo = soloVoice.load(std::memory_order_relaxed);
    // One index runs over the live voices and then the fold voices, so soloVoice can name either
    // kind: with 10 live voices, index 12 is the third fold voice.
    for (size_t m = 0; m < liveCount + foldCount; ++m) {
        const bool fold = m >= liveCount;
        CachedAudio& v = fold ? foldVoices[m - liveCount] : voices[m];
        if (solo >= 0 && static_cast<size_t>(solo) != m) continue;
        if (!fold && foldActive && m < voiceFolded.size() && voiceFolded[m]) continue;
        // Soloing a voice overrides its own mute, but a released voice stays silent.
        if ((v.muted && solo < 0) || v.released) continue;
        if (v.streamed && !v.pagedSource && !v.nativeEntry) continue;

        const double s = v.placedStart;
        double windowStart = s;
        double windowEnd = s + v.duration;
        const bool varispeed = !fold && v.liveRate;
        LiveRateParams live;
        if (varispeed) {
            live = v.LiveParams();
            v.LiveWindow(s, live.offset, live.length, windowStart, windowEnd);
        }
        // Both ranges are half-open: a voice that ends exactly where the buffer starts is skipped.
        if (windowStart >= t1 || t0 >= windowEnd) continue;
        const size_t fi = fold ? m - liveCount : m;
        const float fadeIn = FadeRequest(fold ? foldFadeIn : voiceFadeIn, fi, kDefaultFadeInSeconds);
        const float fadeOut = FadeRequest(fold ? foldFadeOut : voiceFadeOut, fi, kDefaultFadeOutSeconds);
        const int g = std::clamp(v.group, 0, kMixerGroups - 1);
        // A group mute wins over solo: a group that is both muted and soloed stays silent.
        if (RelaxedLoad(groupMute[g]) || (anySolo && !RelaxedLoad(groupSolo[g]))) continue;

        // Per-voice setup.
        const float gain = v.gain * v.normGain * EventGainOf(v) * RelaxedLoad(groupGains[g]);
        // A streamed voice counts as stereo by its flag alone, since its frames come from pages.
        // An in-memory voice also needs a right buffer that covers its length.
        const bool two = v.stereo != 0 && (v.streamed || v.samplesRight.size() >= static_cast<size_t>(std::max(v.length, 0)));
        float pa, pb, pc, pd;
        PanGains(v, two, pa, pb, pc, pd);
        // A negative send on the voice means that it follows its group's send.
        const float send = (v.reverbSend >= 0.0f ? v.reverbSend : RelaxedLoad(reverb.groupSends[g])) * kSendScale;
        VoiceFade fade;
        if (!varispeed) fade = MakeVoiceFade(v, v.duration, fadeIn, fadeOut);
        int i0 = 0, i1 = frames;
        // The edges round to the nearest output frame: a window opening 100.6 frames into the
        // buffer starts at 101. The clamps below keep i0 <= i1 <= frames, so a window that rounds
        // to nothing gives an empty loop.
        if (windowStart > t0) i0 = static_cast<int>((windowStart - t0) * rate + 0.5);
        if (t1 > windowEnd) i1 = static_cast<int>((windowEnd - t0) * rate + 0.5);
        i0 = std::clamp(i0, 0, std::max(frames, 0));
        i1 = std::clamp(i1, i0, std::max(frames, i0));
        // t is the time since the voice's placed start in seconds, and k is the same position in
        // frames, whose fractional part drives the interpolation.
        double t = static_cast<double>(i0 + start) / rate - s;
        double k = t * rate;
        const bool pagedDirect = v.streamed && !varispeed;
        int64_t usable = v.length;
        if (!pagedDirect) usable = std::min<int64_t>(usable, static_cast<int64_t>(v.samplesLeft.size()));
        if (pagedDirect) {
            // The range has a margin for the interpolation neighbour and for rounding: k = 1000.5
            // with 512 frames asks for 999 to 1514. If the pages aren't there, the voice sits out
            // this buffer, and its zeroed pageGain makes it ramp in when they are.
            const int64_t from = static_cast<int64_t>(std::floor(k)) - 1;
            const int64_t to = static_cast<int64_t>(std::floor(k + (i1 - i0))) + 2;
            if (!v.EnsurePagesFor(from, to)) {
                v.pageGain = 0.0f;
                Paged::pageMissFrames.fetch_add(i1 - i0);
                continue;
            }
            // The window is shared by all voices. Dropping it here keeps frames resampled for
            // another voice or an earlier buffer from being taken for this one's.
            resampleWindow.voice = nullptr;
            resampleWindow.count = 0;
        }
        VoiceFade currentFade, previousFade;
        // Both envelopes are rebuilt for each buffer, because a rate crossfade may still be
        // running from the buffer before.
        if (varispeed) {
            currentFade = MakeVoiceFade(v, v.liveLength, fadeIn, fadeOut);
            previousFade = MakeVoiceFade(v, v.previousLength, fadeIn, fadeOut);
        }
        const int64_t tailFrames = v.tailStart >= 0 ? static_cast<int64_t>(v.tailLeft.size()) : 0;
        const float* tailL = v.tailLeft.data();
        // A tail without a matching right channel plays its left one on both sides.
        const float* tailR = v.tailRight.size() == v.tailLeft.size() ? v.tailRight.data() : tailL;
        const bool runEq = !fold && v.BeginEqBlock(i0 + start, eqGlide);
        const bool captured = capture >= 0 && !fold && v.eventIndex == capture;

        VoiceTapContext taps;
        taps.voice = &v;
        taps.sampleRate = outputRate;
        taps.usableFrames = usable;
        taps.gain = gain;
        // The highest frame that interpolation may touch: the declared length for paged voices,
        // the samples actually held for the others.
        const int64_t last = pagedDirect ? int64_t(v.length) - 1 : usable - 1;
        const float* rightBuffer = v.samplesRight.size() > static_cast<size_t>(std::max<int64_t>(last, 0))
                                       ? v.samplesRight.data() : nullptr;
        int32_t cursor = v.segmentCursor;
        float pageGain = v.pageGain;
        int64_t heldFrame = -1;  // the later frame of the last paged read, reused by the next
        float heldL = 0.0f, heldR = 0.0f;
        // At ratio 1, output frame d reads d and d + 1, and the next one reads d + 1 and d + 2.
        // Holding the later frame therefore saves one of the two reads. At other ratios the frames
        // come from the shared resample window, and a frame that the refill doesn't cover reads as
        // silence.
        auto pagedFrame = [&](int64_t f, float& l, float& r) {
            if (v.ratio == 1.0) {
                if (f != heldFrame) {
                    v.ReadFrameAt(f, heldL, heldR, cursor);
                    heldFrame = f;
                }
                l = heldL;
                r = heldR;
                return;
            }
            ResampleWindow& w = resampleWindow;
            // Two frames more than the loop has left room for, so the neighbour of the last frame
            // is usually inside the same fill.
            if (w.voice != &v || f < w.first || f >= w.first + w.count) FillResampleWindow(w, v, f, i1 - i0 + 2);
            const bool inside = w.voice == &v && f >= w.first && f < w.first + w.count;
            l = inside ? w.left[static_cast<size_t>(f - w.first)] : 0.0f;
            r = inside ? w.right[static_cast<size_t>(f - w.first)] : 0.0f;
        };

        for (int i = i0; i < i1; ++i, t += 1.0 / rate, k += 1.0) {
            taps.t = t;
            taps.count = 0;
            float envelope;
            if (varispeed) {
                // A change is taken up only when no crossfade is running, so two settings at most
                // sound at once. A change that arrives during a fade waits, and the values current
                // at its end are used.
                if (v.rateFadeLeft <= 0 &&
                    (live.rate != v.rate || live.offset != v.shift || live.length != v.liveLength)) {
                    v.previousRate = v.rate;
                    v.previousShift = v.shift;
                    v.previousLength = v.liveLength;
                    v.rate = live.rate;
                    v.shift = live.offset;
                    v.liveLength = live.length;
                    v.rateFadeLeft = crossfade;
                    previousFade = currentFade;
                    currentFade = MakeVoiceFade(v, live.length, fadeIn, fadeOut);
                }
                float w = 1.0f;
                if (v.rateFadeLeft > 0) {
                    const double done = 1.0 - static_cast<double>(v.rateFadeLeft) / crossfade;
                    // A raised cosine from the old setting to the new: with 1200 frames, w is 0 on
                    // the first, 0.5 when 600 remain and near 1 at the end. The two taps are
                    // weighted w and 1 - w, so the switch starts without a jump.
                    w = static_cast<float>(0.5 - 0.5 * std::cos(done * std::numbers::pi));
                }
                envelope = AddVarispeedTap(taps, v.rate, v.shift, currentFade, w);
                if (v.rateFadeLeft > 0) {
                    AddVarispeedTap(taps, v.previousRate, v.previousShift, previousFade, 1.0f - w);
                    --v.rateFadeLeft;
                }
            } else {
                // The whole part picks the frame and the rest is the blend: k = 1000.25 gives
                // frame 1000 with a fraction of 0.25.
                const int64_t d = static_cast<int64_t>(k);
                envelope = v.EnvelopeGain(fade, t) * gain;
                if (d >= 0 && d < v.length && (v.streamed || d < static_cast<int64_t>(v.samplesLeft.size()))) {
                    taps.taps[0] = VoiceTap{d, static_cast<float>(k - static_cast<double>(d)), envelope};
                    taps.count = 1;
                }
            }

            float l = 0.0f, r = 0.0f;
            if (!pagedDirect) {
                l = SumVoiceTaps(taps.taps, taps.count, v.samplesLeft.data(), last, varispeed);
                if (two && rightBuffer) r = SumVoiceTaps(taps.taps, taps.count, rightBuffer, last, varispeed);
            } else {
                if (taps.count > 0) {
                    const VoiceTap& tap = taps.taps[0];
                    float l0, r0, l1, r1;
                    pagedFrame(tap.frame, l0, r0);
                    // On the final frame the neighbour is clamped to the frame itself, so nothing
                    // is read past the end.
                    pagedFrame(std::min(tap.frame + 1, last), l1, r1);
                    l = ((1.0f - tap.fraction) * l0 + tap.fraction * l1) * tap.gain;
                    if (two) r = ((1.0f - tap.fraction) * r0 + tap.fraction * r1) * tap.gain;
                }
                if (pageGain < 1.0f) {
                    pageGain = std::min(1.0f, pageGain + rampStep);
                    l *= pageGain;
                    r *= pageGain;
                }
            }

            if (tailFrames > 0) {
                const int64_t j = start + i - v.tailStart;
                if (j >= 0 && j < tailFrames) {
                    // The stored tail hands over to the voice along a straight line sampled at
                    // frame centres: over 100 frames, q runs from 0.005 to 0.995. The tail gets
                    // the envelope here because l already carries it.
                    const float q = (static_cast<float>(j) + 0.5f) / static_cast<float>(tailFrames);
                    l = envelope * (1.0f - q) * tailL[j] + q * l;
                    if (two) r = envelope * (1.0f - q) * tailR[j] + q * r;
                }
            }
            if (runEq) {
                // Stepped even when the sample is silent, so that an equaliser transition keeps
                // its pace in frames.
                v.StepEqTransition();
                if (l != 0.0f || !StateIsZero(v.eqStates[0])) l = v.eq.ProcessSample(v.eqStates[0], l);
                if (two && (r != 0.0f || !StateIsZero(v.eqStates[1]))) r = v.eq.ProcessSample(v.eqStates[1], r);
            }
            if (captured) {
                // Captured after the equaliser but before pan, group peaks and master. The ring
                // was zeroed up front, so a zero right sample needs no write.
                const size_t at = static_cast<size_t>((captureBase + i) & kCaptureMask);
                AddCapture(0, at, l);
                if (r != 0.0f) AddCapture(1, at, r);
            }
            // pa and pb send the left channel to the two outputs; pc and pd do so for the right
            // one.
            float outL = l * pa;
            float outR = l * pb;
            if (two) {
                outL += r * pc;
                outR += r * pd;
            }
            left[i] += outL;
            right[i] += outR;
            groupPeakL[g] = std::max(groupPeakL[g], std::fabs(outL));
            groupPeakR[g] = std::max(groupPeakR[g], std::fabs(outR));
            if (i < kMaxRenderFrames) {
                reverbSendLeft[i] += outL * send;
                reverbSendRight[i] += outR * send;
            }
        }

        // The loop worked on local copies; the cursor and page gain are handed back for the next
        // buffer.
        if (pagedDirect) {
            v.segmentCursor = cursor;
            v.pageGain = pageGain;
        }
        if (!fold) v.EndEqBlock(i1 + start);
        // The tail is dropped once playback has passed its end or lies before its start. A tail at
        // 1000 with 200 frames goes when the rendered part reaches 1200 or begins below 1000.
        if (tailFrames >= 1 && (start + i1 >= tailFrames + v.tailStart || start + i0 < v.tailStart)) v.tailStart = -1;
    }

    if (capture >= 0) PublishCapture(frames);
    // The reverb sends were gathered in the voice loop, so they don't carry this gain.
    const float master = RelaxedLoad(masterGain);
    if (master != 1.0f) {
        for (int i = 0; i < frames; ++i) {
            left[i] *= master;
            right[i] *= master;
        }
    }
    if (RelaxedLoad(reverb.enabled) && sendFrames >= 1) {
        reverbProcessor.SetParameters(LoadReverbParams(reverb));
        // A seek empties the reverb so that the old position doesn't ring on at the new one. With
        // the reverb off, the flag stays set until it is enabled again.
        if (seekPending.exchange(false)) reverbProcessor.Clear();
        ProcessReverbSends(sendFrames, nullptr, 0);
        for (int i = 0; i < sendFrames; ++i) {
            left[i] += reverbReturnLeft[i];
            right[i] += reverbReturnRight[i];
        }
    }
    // The fade moves towards its target by one step per frame, 288 frames for the full 6 ms at
    // 48000 Hz. It starts from the current level, so stopping halfway through a fade-in turns
    // around without a click.
    const float target = isPlaying ? 1.0f : 0.0f;
    const float fadeStep = static_cast<float>(1.0 / std::max(1.0, rate * kStopFadeSeconds));
    float f = stopFade;
    for (int i = 0; i < frames; ++i) {
        f = f < target ? std::min(target, f + fadeStep) : std::max(target, f - fadeStep);
        const float shaped = TransportFadeShape(f);
        left[i] *= shaped;
        right[i] *= shaped;
    }
    stopFade = f;
    MixPreview(left, right, frames);
    ApplyMasterSection(left, right, frames);
    const float peakLeft = PeakOf(left, frames), peakRight = PeakOf(right, frames);
    RelaxedStore(meters.peakLeft, peakLeft);
    RelaxedStore(meters.peakRight, peakRight);
    RelaxedStore(meters.channels[0], peakLeft);
    RelaxedStore(meters.channels[1], peakRight);
    RelaxedStore(meters.channelCount, 2);
    RelaxedCopy(meters.groupPeakLeft, groupPeakL);
    RelaxedCopy(meters.groupPeakRight, groupPeakR);
    MixReferenceTap(left, right, frames, start);
    renderEndFrame = start + frames;
    // During a stop fade the play position is left alone and renderEndFrame carries the
    // continuation. When the fade has ended, the position is set to the frame where the sound
    // stopped.
    if (isPlaying || stopFade <= kStopFadeFloor) playPosition.store(start + frames);
}
