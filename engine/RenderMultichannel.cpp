// The live mix into the monitor's speaker layout (5.1, 7.1.4, and the 7.1.4
// bed of headphone monitoring) on the audio thread. Each voice plays as in
// the stereo mix (fades, gain curves, streamed reads, tail take-over,
// equaliser, analyser tap, reverb send) and then reaches the layout by its
// kind: a plain voice by its pan, discrete channels by their roles, an
// ambisonic voice through the layout's decoder, Scatter stems by the grid.
// Gains are found once per voice and pass; per frame only the buses a source
// reaches are touched. Nothing allocates, logs or blocks.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "engine/AudioMixerState.h"
#include "engine/RenderPass.h"
#include "engine/ReverbDirections.h"
#include "engine/ScatterStemPlacement.h"
#include "engine/SpeakerGains.h"
#include "engine/VoiceFades.h"
#include "library/ChannelRoles.h"

namespace {

// Applied with the master gain to each directional reverb return; the plain left and right returns
// do not use it.
constexpr float kReturnShare = 0.5f;
// The size v.stemGains needs before RouteStems remembers a voice's gains in it: one row per stem,
// kMaxPassChannels apart.
constexpr size_t kStemGainEntries = static_cast<size_t>(kMaxRoutedRows) * kMaxPassChannels;

// The kind decides where the routed samples come from. Plain routes the left and right samples,
// StreamedDiscrete reads its channels through the voice's segments, and the other three read the
// nativeChannels lists in memory.
enum class VoiceKind { Plain, Discrete, StreamedDiscrete, Ambisonic, Stems };

// Which sources of a voice reach the layout, and how many of them.
struct VoiceClass {
    VoiceKind kind = VoiceKind::Plain;
    bool stereo = false;
    int32_t channels = 0;  // routed extra channels or stems
};

// Only the first list is measured, and a negative length counts as 0. The frame loop indexes each
// routed list without a check, so the others must be at least as long as the first.
bool ExtraCovers(const CachedAudio& v) {
    return !v.nativeChannels.empty() && v.nativeChannels[0].size() >= static_cast<size_t>(std::max(v.length, 0));
}

// The tests run from the most specific kind down: stems, ambisonic, streamed discrete, discrete in
// memory. A voice whose extra channels are too short, or whose roles do not match its channels in
// number, stays Plain and is heard through its left and right samples.
VoiceClass Classify(const CachedAudio& v) {
    VoiceClass c;
    // A voice in memory counts as stereo only if its right buffer covers the whole length; a
    // streamed one has its samples read later, so its flag is enough.
    c.stereo = v.stereo != 0 && (v.streamed || v.samplesRight.size() >= static_cast<size_t>(std::max(v.length, 0)));
    const int32_t lists = static_cast<int32_t>(v.nativeChannels.size());
    const bool multichannel = v.hasNativeChannels;
    if (multichannel && v.scatterStems && ExtraCovers(v)) {
        c.kind = VoiceKind::Stems;
        c.channels = std::min(lists, kMaxRoutedRows);
    } else if (multichannel && v.ambisonic && ExtraCovers(v)) {
        c.kind = VoiceKind::Ambisonic;
        c.channels = std::min(lists, kMaxPassChannels);
    } else if (const int32_t source = v.SourceChannelCount(); v.streamed && source >= 1 && multichannel &&
               !v.ambisonic && !v.scatterStems && static_cast<int32_t>(v.nativeRoles.size()) == source) {
        c.kind = VoiceKind::StreamedDiscrete;
        c.channels = std::min(source, kMaxPassChannels);
    } else if (multichannel && !v.ambisonic && ExtraCovers(v) && v.nativeRoles.size() == v.nativeChannels.size()) {
        c.kind = VoiceKind::Discrete;
        c.channels = std::min(lists, kMaxPassChannels);
    }
    return c;
}

// Lists the buses of row r whose gain is not 0 (NaN counts as not 0).
void ListBuses(VoiceRoute& route, int32_t r, int n) {
    uint8_t count = 0;
    const size_t base = static_cast<size_t>(r) * kMaxPassChannels;
    for (int j = 0; j < n; ++j) {
        if (route.gain[base + j] != 0.0f) route.buses[base + count++] = static_cast<uint8_t>(j);
    }
    route.busCount[static_cast<size_t>(r)] = count;
}

// Gain row r over the first n buses from a gain vector over the layout.
void SetRow(VoiceRoute& route, int32_t r, const std::vector<float>& gains, int n) {
    const size_t base = static_cast<size_t>(r) * kMaxPassChannels;
    for (int j = 0; j < kMaxPassChannels; ++j)
        route.gain[base + j] = j < n && static_cast<size_t>(j) < gains.size() ? gains[static_cast<size_t>(j)] : 0.0f;
    ListBuses(route, r, n);
}

// Stem rows glide from the gains of the voice's last pass to this pass's,
// reaching them at the pass's last frame.
void RouteStems(CachedAudio& v, const SpeakerLayout& row, int n, int frames, int32_t stems, MultichannelScratch& s) {
    VoiceRoute& route = s.route;
    route.glide = true;
    float* fresh = route.step.data();  // the new rows, before they become steps
    StemSpeakerGains(v, row.roles, row.ambisonic, stems, fresh, kMaxPassChannels, s.wide);
    const bool room = v.stemGains.size() >= kStemGainEntries;
    // Without gains from an earlier pass over the same number of buses, the old gain is taken as
    // the new one, so the step is 0 and the voice starts at its place without a glide.
    const bool haveOld = room && v.stemGainsValid && v.stemGainsChannels == n;
    const float steps = frames < 2 ? 1.0f : static_cast<float>(frames);
    for (int32_t i = 0; i < stems; ++i) {
        const size_t base = static_cast<size_t>(i) * kMaxPassChannels;
        uint8_t count = 0;
        for (int m = 0; m < kMaxPassChannels; ++m) {
            // fresh and route.step are the same memory, so the new gain must be read before the
            // step is written over it.
            const float next = m < n ? fresh[base + m] : 0.0f;
            const float old = haveOld && m < n ? v.stemGains[base + m] : next;
            route.gain[base + m] = old;
            route.step[base + m] = (next - old) / steps;
            // A bus is listed if either end of the glide is not 0; a stem that leaves a speaker
            // thus fades out there instead of stopping at once.
            if (m < n && (old != 0.0f || next != 0.0f)) route.buses[base + count++] = static_cast<uint8_t>(m);
            // The gain reached at the end of this pass is where the next pass starts.
            if (room && m < n) v.stemGains[base + m] = next;
        }
        route.busCount[static_cast<size_t>(i)] = count;
    }
    if (room) {
        v.stemGainsValid = true;
        v.stemGainsChannels = n;
    }
}

// Gain rows of one voice for this pass.
void RouteVoiceRows(AudioMixerState& mixer, CachedAudio& v, const VoiceClass& c, const SpeakerLayout& row, int n,
                    int frames) {
    MultichannelScratch& s = mixer.routeScratch;
    VoiceRoute& route = s.route;
    route.glide = false;
    route.rows = 0;
    switch (c.kind) {
    case VoiceKind::Plain:
        VoiceSpeakerGains(mixer, v, c.stereo, row.roles, 1.0f, s.gains[0], s.gains[1]);
        route.rows = c.stereo ? 2 : 1;
        SetRow(route, 0, s.gains[0], n);
        if (c.stereo) SetRow(route, 1, s.gains[1], n);
        return;
    case VoiceKind::Discrete:
    case VoiceKind::StreamedDiscrete:
        route.rows = c.channels;
        for (int32_t i = 0; i < c.channels; ++i) {
            SpeakerGainsForChannel(static_cast<int32_t>(v.nativeRoles[static_cast<size_t>(i)]), row.roles, s.gains[2]);
            SetRow(route, i, s.gains[2], n);
        }
        return;
    case VoiceKind::Ambisonic:
        route.rows = c.channels;
        for (int32_t i = 0; i < c.channels; ++i) {
            const size_t base = static_cast<size_t>(i) * kMaxPassChannels;
            for (int j = 0; j < kMaxPassChannels; ++j) {
                // The decoder holds four gains per bus, one for each of the first four ambisonic
                // channels: bus 2 and channel 1 are at 2 * 4 + 1 = 9. Higher channels get a row of
                // zeros and reach no bus.
                const size_t at = static_cast<size_t>(j) * 4 + static_cast<size_t>(i);
                route.gain[base + j] = i < 4 && j < n && at < s.decoder.size() ? s.decoder[at] : 0.0f;
            }
            ListBuses(route, i, n);
        }
        return;
    case VoiceKind::Stems:
        route.rows = c.channels;
        RouteStems(v, row, n, frames, c.channels, s);
        return;
    }
}

}  // namespace

// Does the allocating and table building ahead of time, so it belongs before the first pass and
// off the audio thread. It also sets dspPrepared, which lets the reverb come back by direction
// instead of to left and right only.
void PrepareMixerDsp(AudioMixerState& mixer) {
    for (int32_t j = 0; j < kMonitorBuses; ++j) mixer.activeRouting[j] = j;
    MultichannelScratch& s = mixer.routeScratch;
    for (std::vector<float>& g : s.gains) g.reserve(kMaxPassChannels);
    for (std::vector<float>& g : mixer.spreadScratch) g.reserve(kMaxPassChannels);
    s.wide.reserve(kRouteWideEntries);
    s.decoder.reserve(static_cast<size_t>(kMaxPassChannels) * 4);
    mixer.foldScratch.assign(static_cast<size_t>(kMonitorBedChannels) * kMaxRenderFrames, 0.0f);
    // The layout rows and the role fallbacks are built on first use: not on the audio thread.
    const SpeakerLayout& bed = LayoutChannelList(kLayoutCode714);
    SpeakerGainsForChannel(kRoleLrs, bed.roles, s.gains[0]);
    mixer.dspPrepared = true;
}

// Renders one pass: voices into the buses, then master gain, reverb returns, transport fade,
// preview sound and master section. The preview joins after the transport fade, so it is heard
// while playback is stopped.
void AudioMixerState::RenderMultichannel(float* out, int channels, int frames) {
    RenderInFlight inFlight;
    if (frames < 1) return;
    const int k = std::clamp(channels, 0, kMaxPassChannels);
    // Cleared for all frames first, so the early returns below leave silence.
    std::fill(out, out + static_cast<size_t>(frames) * k, 0.0f);
    const int32_t outputRate = sampleRate.load();  // one rate for the whole buffer
    if (outputRate < 1) return;
    FlushDenormals();
    if (RenderTestNoise(out, k, frames)) return;

    // The buses are worked on for at most kMaxRenderFrames; output frames past that stay silent,
    // though the position still moves on by the full frame count.
    const int n0 = std::min(frames, kMaxRenderFrames);
    const SpeakerLayout& row = LayoutChannelList(monitorLayout);
    const bool isPlaying = playing.load();
    if (!isPlaying && stopFade <= kStopFadeFloor) stopFade = 0.0f;
    // After a stop the voices keep rendering until the fade has run down to the floor; only then
    // does the silent pass take over.
    if ((!isPlaying && stopFade <= kStopFadeFloor) || !voicesReady.load()) {
        if (!isPlaying) stopFade = 0.0f;
        SilentMultichannelPass(out, row, k, frames);
        return;
    }

    for (int c = 0; c < k; ++c) std::fill(monitorBuses[c].begin(), monitorBuses[c].begin() + n0, 0.0f);
    std::fill(reverbSendLeft.begin(), reverbSendLeft.begin() + n0, 0.0f);
    std::fill(reverbSendRight.begin(), reverbSendRight.begin() + n0, 0.0f);
    // Covers a mixer that PrepareMixerDsp has not been run on. The capacity stays, so later passes
    // skip this.
    if (routeScratch.gains[0].capacity() < kMaxPassChannels) {
        for (std::vector<float>& g : routeScratch.gains) g.reserve(kMaxPassChannels);
        routeScratch.wide.reserve(kRouteWideEntries);
    }
    renderCallbacks.fetch_add(1);

    // The audio thread never waits on the mutex without limit. If the lock is not won, this pass
    // carries only the preview and the play position stays where it was.
    std::unique_lock<std::mutex> lock(engineMutex, std::try_to_lock);
    if (!SpinTryLock(*this, lock, n0)) {
        renderDropouts.fetch_add(1);
        stopFade = 0.0f;  // the next pass fades in from silence
        if (HasPreviewFrames()) {
            const int n = std::min(k, static_cast<int>(row.roles.size()));
            MixPreviewMultichannel(row.roles.data(), n, n0);
            ApplyMasterSectionMultichannel(out, k, n0);
        }
        return;
    }

    // Buses that have both an output channel and a role. Six roles on eight outputs give 6, and
    // the last two buses get no voices.
    const int n = std::min(k, static_cast<int>(row.roles.size()));
    // The decoder must be filled before the voices are rendered, because the ambisonic rows copy
    // their gains from it.
    LayoutSpeakerAngles(row.roles, routeScratch.decoder);
    const int64_t start = TakeRenderPosition(isPlaying);
    // Read once, so that clearing, adding to and publishing the capture ring all go by the same
    // choice.
    capturePass = captureVoice.load(std::memory_order_relaxed);
    if (capturePass >= 0) ClearCaptureRing(n0);
    bool soloMode = false;
    for (bool& solo : groupSolo) soloMode = soloMode || RelaxedLoad(solo);
    std::array<float, kMixerGroups> groupPeaks{};
    RenderVoicesMultichannel(row, n, n0, start, soloMode, groupPeaks);
    if (capturePass >= 0) PublishCapture(n0);

    const float master = RelaxedLoad(masterGain);
    // Scales the voices before the reverb is added. The returns get the master gain on their own
    // below, so neither part is scaled twice.
    if (master != 1.0f) {
        for (int c = 0; c < k; ++c) {
            float* bus = monitorBuses[c].data();
            for (int i = 0; i < n0; ++i) bus[i] *= master;
        }
    }
    if (RelaxedLoad(reverb.enabled) && n0 >= 1) {
        reverbProcessor.SetParameters(LoadReverbParams(reverb));
        // The flag is taken only while the reverb is on. A seek made with the reverb off stays
        // pending, and the old tail is cleared on the first pass after it is turned on.
        if (seekPending.exchange(false)) reverbProcessor.Clear();
        if (dspPrepared) {
            MixReverbReturnsByDirection(row, n, n0);
        } else {
            ProcessReverbSends(n0, nullptr, 0);
            // First bus with the given role, or -1, in which case that return is left out.
            const auto first = [&](int32_t role) {
                for (int j = 0; j < n; ++j) {
                    if (row.roles[static_cast<size_t>(j)] == role) return j;
                }
                return -1;
            };
            const int l = first(kRoleL), r = first(kRoleR);
            for (int i = 0; i < n0; ++i) {
                if (l >= 0) monitorBuses[l][i] += reverbReturnLeft[i] * master;
                if (r >= 0) monitorBuses[r][i] += reverbReturnRight[i] * master;
            }
        }
    }

    // stopFade moves in a straight line and is stored that way; only the gain goes through
    // TransportFadeShape. A full fade takes outputRate * kStopFadeSeconds frames, and the min and
    // max stop it exactly at the target.
    const float target = isPlaying ? 1.0f : 0.0f;
    const float fadeStep = static_cast<float>(1.0 / std::max(1.0, outputRate * kStopFadeSeconds));
    float f = stopFade;
    for (int i = 0; i < n0; ++i) {
        f = f < target ? std::min(target, f + fadeStep) : std::max(target, f - fadeStep);
        const float shaped = TransportFadeShape(f);
        for (int c = 0; c < k; ++c) monitorBuses[c][i] *= shaped;
    }
    stopFade = f;

    MixPreviewMultichannel(row.roles.data(), n, n0);
    const bool muted = ApplyMasterSectionMultichannel(out, k, n0);
    for (int g = 0; g < kMixerGroups; ++g) {
        // The peaks were taken before the master gain, so it is applied here. Left and right show
        // the same value, since one peak is kept per group for both.
        const float v = muted ? 0.0f : master * groupPeaks[g];
        RelaxedStore(meters.groupPeakLeft[g], v);
        RelaxedStore(meters.groupPeakRight[g], v);
    }
    renderEndFrame = start + frames;
    // During the fade after a stop the published position stands still; it is stored again once
    // the fade is down to the floor.
    if (isPlaying || stopFade <= kStopFadeFloor) playPosition.store(start + frames);
}

// Used when no voices are to be heard. The caller has already cleared out, so without preview
// frames only the meters need resetting.
void AudioMixerState::SilentMultichannelPass(float* out, const SpeakerLayout& row, int channels, int frames) {
    ClearPublishedPeaks(meters);
    if (!HasPreviewFrames()) return;
    const int n0 = std::min(frames, kMaxRenderFrames);
    for (int c = 0; c < channels; ++c) std::fill(monitorBuses[c].begin(), monitorBuses[c].begin() + n0, 0.0f);
    MixPreviewMultichannel(row.roles.data(), std::min(channels, static_cast<int>(row.roles.size())), n0);
    ApplyMasterSectionMultichannel(out, channels, n0);
}

// The reverb gives one return per direction, and each is spread over the buses by the layout's
// roles. The bus pointers are set only up to reach, so no more than that may be touched.
void AudioMixerState::MixReverbReturnsByDirection(const SpeakerLayout& row, int n, int frames) {
    float* returns[kReverbMaxExtraOutputs];
    for (int r = 0; r < kReverbMaxExtraOutputs; ++r) returns[r] = reverbExtraReturns[static_cast<size_t>(r)].data();
    ProcessReverbSends(frames, returns, kReverbMaxExtraOutputs);
    float* buses[kMonitorBuses];
    const int reach = std::clamp(n, 0, kMonitorBuses);
    for (int c = 0; c < reach; ++c) buses[c] = monitorBuses[static_cast<size_t>(c)].data();
    const float scale = kReturnShare * RelaxedLoad(masterGain);
    for (int r = 0; r < kReverbMaxExtraOutputs; ++r) {
        AddReverbReturnFromDirection(r, returns[r], frames, row.roles, scale, buses, reach, routeScratch.gains[3]);
    }
}

// Adds each audible voice to the buses, the reverb sends and the group peaks; it runs under the
// engine lock, after the buses and sends were cleared. A voice is first tested and routed once for
// the pass, then mixed frame by frame in the order gain, tail, equaliser, capture, routing.
void AudioMixerState::RenderVoicesMultichannel(const SpeakerLayout& row, int n, int frames, int64_t start,
                                               bool soloMode, std::array<float, kMixerGroups>& groupPeaks) {
    const int32_t outputRate = sampleRate.load();
    const double rate = outputRate;
    const double t0 = static_cast<double>(start) / rate;
    const double t1 = static_cast<double>(start + frames) / rate;
    const float rampStep = static_cast<float>(1.0 / std::max(1.0, rate * kPageRampSeconds));
    const int32_t eqGlide = EqGlideLength(outputRate);
    MultichannelScratch& s = routeScratch;
    VoiceRoute& route = s.route;

    const int32_t solo = soloVoice.load(std::memory_order_relaxed);
    for (size_t m = 0; m < voices.size(); ++m) {
        CachedAudio& v = voices[m];
        // A soloed voice skips the mute test, so it plays even when muted.
        if (solo >= 0) {
            if (static_cast<size_t>(solo) != m) continue;
        } else if (v.muted) {
            continue;
        }
        if (v.released) continue;
        const double voiceStart = v.placedStart;
        const double voiceEnd = voiceStart + v.duration;
        // Both spans leave out their end, so a voice that ends exactly where the pass begins is
        // skipped.
        if (t1 <= voiceStart || voiceEnd <= t0) continue;
        const VoiceFade fade = MakeVoiceFade(v, v.duration, FadeRequest(voiceFadeIn, m, kDefaultFadeInSeconds),
                                             FadeRequest(voiceFadeOut, m, kDefaultFadeOutSeconds));
        const int g = std::clamp(v.group, 0, kMixerGroups - 1);
        if (RelaxedLoad(groupMute[g]) || (soloMode && !RelaxedLoad(groupSolo[g]))) continue;
        const float gain = v.gain * v.normGain * EventGainOf(v) * RelaxedLoad(groupGains[g]);
        const VoiceClass kind = Classify(v);
        const bool two = kind.stereo;
        // A negative send on the voice means that its group's send applies.
        const float send = (v.reverbSend >= 0.0f ? v.reverbSend : RelaxedLoad(reverb.groupSends[g])) * kSendScale;
        const bool discreteVoice = v.hasNativeChannels && !v.ambisonic && !v.scatterStems;
        const float sendPan = discreteVoice ? 0.0f : std::clamp(v.panX, -1.0f, 1.0f);
        // Equal-power pan for a one-channel send: pan -1 gives angle 0 and only the left send, pan
        // 0 gives both sides 0.707 of it. A discrete voice is sent from the centre whatever its
        // pan.
        const float sendAngle = (1.0f + sendPan) * std::numbers::pi_v<float> / 4.0f;
        const float sendLeft = std::cos(sendAngle) * send, sendRight = std::sin(sendAngle) * send;

        int first = 0, end = frames;
        // Rounded to the nearest frame: a voice starting 0.001 s into a pass at 48000 Hz gives
        // 48.5, cut to frame 48. The end is kept at or after first, so the loop cannot run
        // backwards.
        if (voiceStart > t0) first = std::min(static_cast<int>((voiceStart - t0) * rate + 0.5), frames);
        if (voiceEnd < t1) end = std::clamp(static_cast<int>((voiceEnd - t0) * rate + 0.5), first, frames);
        double u = static_cast<double>(first + start) / rate - voiceStart;
        // The position in the voice's frames may have a fraction, as a start can lie between two
        // output frames; the loop interpolates by it.
        double q = u * rate;
        // The window is shared by the voices and kept between passes, so it is emptied here to
        // keep old frames from being taken for this pass's.
        resampleWindow.voice = nullptr;
        resampleWindow.count = 0;

        if (v.streamed) {
            const int64_t k0 = static_cast<int64_t>(std::floor(q));
            const int64_t k1 = static_cast<int64_t>(std::floor(q + (end - first)));
            // The range reaches past both ends of the frames to be played, because interpolation
            // also reads the frame after the current one.
            bool ready = v.EnsurePagesFor(k0 - 1, k1 + 2);
            if (ready && kind.kind == VoiceKind::StreamedDiscrete) ready = v.PagesResident(k0 - 1, k1 + 2, 1);
            if (!ready) {
                // With pages missing the voice is silent for this pass instead of waiting. The
                // gain of 0 makes it ramp in when its pages are there, which avoids a click.
                v.pageGain = 0.0f;
                Paged::pageMissFrames.fetch_add(end - first);
                continue;
            }
        }
        const bool runEq = v.BeginEqBlock(start + first, eqGlide);
        const bool captured = capturePass >= 0 && v.eventIndex == capturePass;
        const int64_t captureBase = captureWrite.load(std::memory_order_relaxed);
        // Comes after the page check because for stems it also moves the remembered gains on,
        // which a skipped pass must not do.
        RouteVoiceRows(*this, v, kind, row, n, frames);
        const bool routeExtras = kind.kind != VoiceKind::Plain;

        const int64_t frameCount = v.length;
        // Last readable frame, or -1 for an empty voice in memory, whose frames are then all
        // skipped.
        const int64_t last = v.streamed ? frameCount - 1
                                        : std::min<int64_t>(static_cast<int64_t>(v.samplesLeft.size()), frameCount) - 1;
        const float* rightBuffer =
            two && !v.streamed && v.samplesRight.size() > static_cast<size_t>(std::max<int64_t>(last, 0))
                ? v.samplesRight.data()
                : nullptr;
        const int64_t tailFrames = v.tailStart >= 0 ? static_cast<int64_t>(v.tailLeft.size()) : 0;
        const float* tailL = v.tailLeft.data();
        // A right tail of another length than the left is not used; the left one then serves both
        // sides.
        const float* tailR = v.tailRight.size() == v.tailLeft.size() ? v.tailRight.data() : tailL;
        int32_t cursor = v.segmentCursor;
        // Channel reads search back from their segment: a resampled voice's
        // cursor does not follow its source frames, so they start at the end.
        const int32_t channelCursorLimit = v.ratio == 1.0 ? 0 : INT32_MAX;
        float ramp = v.pageGain;
        // A streamed voice's frames through its segments: the later frame of
        // one read serves as the earlier one of the next.
        const bool streamedExtras = kind.kind == VoiceKind::StreamedDiscrete;
        const int streamedCount = 2 + (streamedExtras ? kind.channels : 0);
        int64_t heldFrame = -1;
        float* held = s.heldNext.data();  // left, right, then the source's channels
        // Fills into with left, right and the source's channels for one frame, without gain. At
        // position 10.25 frames 10 and 11 are read; at 11.25 frame 11 comes from held and only 12
        // is new.
        auto readStreamed = [&](int64_t frame, float* into) {
            if (frame == heldFrame) {
                std::copy(held, held + streamedCount, into);
                return;
            }
            if (v.ratio == 1.0) {
                v.ReadFrameAt(frame, into[0], into[1], cursor);
            } else {
                ResampleWindow& w = resampleWindow;
                // Filled for the rest of the pass at once: two frames more than the loop has
                // steps, leaving room for the interpolation's next frame. A frame still outside
                // the window plays as 0.
                if (w.voice != &v || frame < w.first || frame >= w.first + w.count)
                    FillResampleWindow(w, v, frame, end - first + 2);
                const bool inside = w.voice == &v && frame >= w.first && frame < w.first + w.count;
                into[0] = inside ? w.left[static_cast<size_t>(frame - w.first)] : 0.0f;
                into[1] = inside ? w.right[static_cast<size_t>(frame - w.first)] : 0.0f;
            }
            const int32_t from = std::max(cursor, channelCursorLimit);
            for (int c = 2; c < streamedCount; ++c) into[c] = v.ReadSegmentChannel(from, frame, c - 2);
            heldFrame = frame;
            std::copy(into, into + streamedCount, held);
        };
        const bool ownExtras = routeExtras && !streamedExtras;

        for (int j = first; j < end; ++j, u += 1.0 / rate, q += 1.0) {
            const int64_t kf = static_cast<int64_t>(q);
            if (kf < 0 || kf >= frameCount || (!v.streamed && kf > last)) continue;
            const float fraction = static_cast<float>(q - static_cast<double>(kf));
            const float frameGain = v.EnvelopeGain(fade, u) * gain;
            // The last frame is interpolated with itself, so nothing past the end is read.
            const int64_t next = std::min(kf + 1, last);
            float* samples = s.samples.data();
            float l, r = 0.0f;
            if (v.streamed) {
                float earlier[kMaxPassChannels + 2], later[kMaxPassChannels + 2];
                readStreamed(kf, earlier);
                readStreamed(next, later);
                for (int c = 0; c < streamedCount; ++c)
                    earlier[c] = ((1.0f - fraction) * earlier[c] + fraction * later[c]) * frameGain;
                if (ramp < 1.0f) {
                    ramp = std::min(ramp + rampStep, 1.0f);
                    for (int c = 0; c < streamedCount; ++c) earlier[c] *= ramp;
                }
                l = earlier[0];
                if (two) r = earlier[1];
                if (streamedExtras) std::copy(earlier + 2, earlier + streamedCount, samples);
            } else {
                const float* left = v.samplesLeft.data();
                l = ((1.0f - fraction) * left[kf] + fraction * left[next]) * frameGain;
                if (rightBuffer) r = ((1.0f - fraction) * rightBuffer[kf] + fraction * rightBuffer[next]) * frameGain;
            }
            if (ownExtras) {
                for (int c = 0; c < kind.channels; ++c) {
                    const float* x = v.nativeChannels[static_cast<size_t>(c)].data();
                    samples[c] = ((1.0f - fraction) * x[kf] + fraction * x[next]) * frameGain;
                }
            }

            if (tailFrames > 0) {
                const int64_t a = start + j - v.tailStart;
                if (a >= 0 && a < tailFrames) {
                    // The weight of the new sound rises across the tail, taken at the middle of
                    // each frame: a tail of 4 frames gives 0.125, 0.375, 0.625 and 0.875, and the
                    // tail itself gets the remainder.
                    const float w = (static_cast<float>(a) + 0.5f) / static_cast<float>(tailFrames);
                    l = frameGain * (1.0f - w) * tailL[a] + w * l;
                    if (two) r = frameGain * (1.0f - w) * tailR[a] + w * r;
                }
            }
            if (runEq) {
                v.StepEqTransition();
                // A silent sample is skipped only when the filter's state is zero as well;
                // otherwise the filter is still ringing and has to run on. States 0 and 1 are left
                // and right, and the extra channels follow from 2.
                if (l != 0.0f || !StateIsZero(v.eqStates[0])) l = v.eq.ProcessSample(v.eqStates[0], l);
                if (two && (r != 0.0f || !StateIsZero(v.eqStates[1]))) r = v.eq.ProcessSample(v.eqStates[1], r);
                for (int c = 0; routeExtras && c < kind.channels && static_cast<size_t>(c + 2) < v.eqStates.size(); ++c) {
                    EqChannelState& state = v.eqStates[static_cast<size_t>(c + 2)];
                    if (samples[c] != 0.0f || !StateIsZero(state)) samples[c] = v.eq.ProcessSample(state, samples[c]);
                }
            }
            if (captured) {
                // The mask wraps the position into the ring. The write position is not moved here,
                // so all captured voices of the pass add to the same places.
                const size_t at = static_cast<size_t>((captureBase + j) & kCaptureMask);
                AddCapture(0, at, l);
                if (two && r != 0.0f) AddCapture(1, at, r);
            }

            // For the other kinds samples already holds the channels to route, and l and r serve
            // only the capture, the reverb send and the meters.
            if (!routeExtras) {
                samples[0] = l;
                samples[1] = r;
            }
            for (int32_t i = 0; i < route.rows; ++i) {
                const float x = samples[i];
                const size_t base = static_cast<size_t>(i) * kMaxPassChannels;
                const uint8_t count = route.busCount[static_cast<size_t>(i)];
                if (route.glide) {
                    if (x == 0.0f) continue;
                    // Counted from the start of the pass, not of the voice, so a stem that begins
                    // mid-pass joins the glide part of the way along.
                    const float along = static_cast<float>(j + 1);
                    for (uint8_t b = 0; b < count; ++b) {
                        const size_t at = base + route.buses[base + b];
                        monitorBuses[route.buses[base + b]][j] += x * (route.gain[at] + along * route.step[at]);
                    }
                } else {
                    for (uint8_t b = 0; b < count; ++b) {
                        const size_t at = base + route.buses[base + b];
                        monitorBuses[route.buses[base + b]][j] += x * route.gain[at];
                    }
                }
            }

            // A stereo voice sends its own two sides unpanned; a one-channel voice is spread by
            // the pan found above.
            if (two) {
                reverbSendLeft[j] += l * send;
                reverbSendRight[j] += r * send;
            } else {
                reverbSendLeft[j] += l * sendLeft;
                reverbSendRight[j] += l * sendRight;
            }
            groupPeaks[g] = std::max({groupPeaks[g], std::fabs(l), std::fabs(r)});
        }

        if (v.streamed) {
            v.segmentCursor = cursor;
            v.pageGain = ramp;
        }
        v.EndEqBlock(start + end);
        // The tail is dropped once the pass reaches its end, and also when the pass starts before
        // the tail does, as after a jump back, so that it is not played again later.
        if (tailFrames >= 1 && (start + end >= tailFrames + v.tailStart || start + first < v.tailStart))
            v.tailStart = -1;
    }
}
