/*
 * Mixes the chosen voices of a frozen mixer into one float buffer per channel and turns those into
 * a finished WAV file. WriteVariationFile drives it: it measures the span, renders through either
 * the pair path or the speaker-layout path, folds a loop, scales to the ceiling, trims the tail
 * and writes. The order matters, because folding adds samples together and so must come before the
 * peak is measured, and the trim compares levels as they will be written. Chunk edits that need a
 * closed file are made on a temporary file, which then replaces the target.
 */
#include "delivery/variations/VariationFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastChunks.h"
#include "delivery/BroadcastWav.h"
#include "delivery/NeverClipGain.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/WavExport.h"
#include "delivery/render/OfflineMixRender.h"
#include "delivery/render/ReverbLayoutSpread.h"
#include "delivery/render/ReverbReturnRender.h"
#include "delivery/render/VoiceMix.h"
#include "engine/FrozenMixerView.h"
#include "library/AudioFileHelpers.h"
#include "library/WavChunkEdits.h"
#include "platform/FileCopy.h"

namespace {

// Reverb tail: the decay's time to -60 dB, a tenth more, and a margin.
constexpr double kVariationTailDecayScale = 9.7;
constexpr double kVariationTailDecayFloor = 0.3;
constexpr double kVariationTailStretch = 1.1;
constexpr double kVariationTailMargin = 0.1;
// About -70 dB below full scale, compared after the gain has been applied.
constexpr float kVariationTailTrimLevel = 3e-4f;
constexpr float kVariationMinScalePeak = 1e-6f;
constexpr float kVariationMinDiffuse = 0.001f;
constexpr size_t kVariationDescriptionWindow = 256;
constexpr size_t kVariationMinDescriptionCut = 33;
constexpr int kVariationLoopBaseNote = 60;
constexpr int kVariationMaxMidiValue = 127;
constexpr int16_t kVariationBextVersion = 1;

// A group number outside the mixer's range takes the gain of the nearest valid group instead of
// reading past the array.
float VariationGroupGain(const AudioMixerState& mixer, const CachedAudio& voice) {
    return mixer.groupGains[size_t(std::clamp(voice.group, 0, kMixerGroups - 1))];
}

// The span measurement and both render paths share this test, so the file's length is taken from
// the same voices that are mixed into it.
bool VoiceSoundsIn(const CachedAudio& voice, const std::set<int32_t>& events) {
    return events.count(voice.eventIndex) && !voice.muted && voice.length > 0;
}

// Counts without a speaker layout, mono and stereo among them, give -1, which sends
// WriteVariationFile down the pair path.
int VariationLayoutCode(int channels) {
    switch (channels) {
    case 4: return kLayoutCodeAmbiX;
    case 6: return kLayoutCode51;
    case 8: return kLayoutCode71;
    case 12: return kLayoutCode714;
    default: return -1;
    }
}

int64_t NearestVariationFrame(double value) { return static_cast<int64_t>(std::llround(value)); }

// The channels interleaved and clamped to the ceiling; mono is the mean of the pair.
std::vector<float> InterleaveVariation(const std::vector<std::vector<float>>& channels, bool mono, int64_t count,
                                       float ceiling) {
    const auto clamp = [ceiling](float v) { return std::clamp(v, -ceiling, ceiling); };
    // Needs two channels. Each side is clamped before the mean is taken: with a ceiling of 0.9, a
    // pair of 1.2 and 0.0 gives 0.45, not 0.6.
    if (mono) {
        std::vector<float> out(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            out[size_t(i)] = clamp((clamp(channels[0][size_t(i)]) + clamp(channels[1][size_t(i)])) * 0.5f);
        return out;
    }
    const size_t n = channels.size();
    // Frame i of channel c lands at i * n + c, so with six channels frame 2 of channel 3 is sample
    // 15.
    std::vector<float> out(size_t(count) * n);
    for (size_t c = 0; c < n; ++c)
        for (int64_t i = 0; i < count; ++i) out[size_t(i) * n + c] = clamp(channels[c][size_t(i)]);
    return out;
}

// One buffer per channel, all of equal length. The pair path leaves layout and multichannel at
// their defaults, so layout means something only when multichannel is true.
struct RenderedVariation {
    std::vector<std::vector<float>> channels;  // two for the pair path
    SpeakerLayout layout;
    bool multichannel = false;
};

void RenderVariationPair(const FrozenMixerView& scratch, const VariationWrite& w, RenderedVariation& out, int64_t count,
                         int rate, double start, double span, double tail) {
    const AudioMixerState& mixer = *scratch.mixer;
    out.channels.assign(2, std::vector<float>(size_t(count), 0.0f));
    // The voice's own index in the mixer goes along with it, so skipped voices must not shift the
    // numbering.
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        const CachedAudio& voice = mixer.voices[i];
        if (!VoiceSoundsIn(voice, w.events)) continue;
        MixVoiceStereo(voice, int(i), mixer, out.channels[0].data(), out.channels[1].data(), count, rate,
                       VariationGroupGain(mixer, voice), float(start));
    }
    // A tail above zero also means that reverbParams is set, since WriteVariationFile computes one
    // only after checking the pointer. This return therefore has to stay ahead of the dereference
    // below.
    if (tail <= 0.0) return;
    std::vector<float> left, right;
    if (!RenderReverbReturn(scratch, *w.reverbParams, rate, tail + span, start, left, right, nullptr)) return;
    // The reverb return may differ in length from the dry buffers, so only the frames that all
    // three have are added.
    const size_t n = std::min({size_t(count), left.size(), right.size()});
    for (size_t i = 0; i < n; ++i) {
        out.channels[0][i] += left[i];
        out.channels[1][i] += right[i];
    }
}

void RenderVariationLayout(const FrozenMixerView& scratch, const VariationWrite& w,
                           const std::vector<ResultBlock>& layers, RenderedVariation& out, int64_t count, int rate,
                           double start, double span, double tail) {
    const AudioMixerState& mixer = *scratch.mixer;
    out.layout = MakeSpeakerLayout(VariationLayoutCode(w.channels));
    out.multichannel = true;
    out.channels.assign(out.layout.roles.size(), std::vector<float>(size_t(count), 0.0f));
    // Raw pointers into out.channels, valid only as long as none of those buffers is resized.
    std::vector<float*> outputs;
    for (std::vector<float>& c : out.channels) outputs.push_back(c.data());
    const bool sends = w.spatialDiffuse > kVariationMinDiffuse;
    // At a diffuse setting of 0.001 or less the send buffers stay empty and the voices get null
    // pointers in their place.
    std::vector<float> sendLeft(sends ? size_t(count) : 0), sendRight(sends ? size_t(count) : 0);
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        const CachedAudio& voice = mixer.voices[i];
        if (!VoiceSoundsIn(voice, w.events)) continue;
        RenderMixOffline(voice, int(i), mixer, layers, out.layout, outputs.data(), count, rate,
                         VariationGroupGain(mixer, voice), float(start), w.channelOrder, w.spatialAmount,
                         w.spatialDiffuse, sends ? sendLeft.data() : nullptr, sends ? sendRight.data() : nullptr);
    }
    // Runs after the voice loop because the sends gather the contributions of all sounding voices
    // before they are spread over the speakers.
    if (sends) SpreadReverbSends(sendLeft.data(), sendRight.data(), count, rate, out.layout, outputs.data());
    if (tail <= 0.0) return;
    std::vector<float> left, right;
    std::vector<std::vector<float>> directions;
    if (RenderReverbReturn(scratch, *w.reverbParams, rate, tail + span, start, left, right, &directions))
        MixReverbReturnToLayout(directions, count, out.layout, outputs.data());
}

// Must run before the first samples are written, as libsndfile accepts broadcast info only until
// then. The coding history is passed out because WriteVariationFile needs it again once the file
// is closed.
bool SetVariationBext(SNDFILE* file, const std::string& description, std::string* codingHistory) {
    SF_BROADCAST_INFO bext;
    std::memset(&bext, 0, sizeof bext);
    const std::string cut = CutBextDescription(description);
    // The cut text has at most 255 bytes and the struct was zeroed, so the 256-byte field keeps a
    // terminating zero.
    std::memcpy(bext.description, cut.data(), cut.size());
    std::memcpy(bext.originator, kBextOriginator, std::strlen(kBextOriginator));
    bext.version = kVariationBextVersion;
    FillBextDateAndIdentity(bext, codingHistory);
    return sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE;
}

// One forward loop over the whole file, played endlessly.
void SetVariationSamplerLoop(SNDFILE* file, int64_t count) {
    SF_INSTRUMENT instrument;
    std::memset(&instrument, 0, sizeof instrument);
    instrument.basenote = kVariationLoopBaseNote;
    instrument.velocity_lo = 0;
    // Velocity and key both cover 0 to 127, so the loop answers to any note at any strength.
    instrument.velocity_hi = kVariationMaxMidiValue;
    instrument.key_lo = 0;
    instrument.key_hi = kVariationMaxMidiValue;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = 0;
    instrument.loops[0].end = static_cast<unsigned int>(count);
    instrument.loops[0].count = 0;
    sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
}

}  // namespace

bool EventSourcesAudible(const AudioMixerState& mixer, const std::set<int32_t>& events,
                         const std::vector<ResultBlock>& layers) {
    // One audible voice is enough. The question goes to the sources and not to the mixed samples,
    // which lets WriteVariationFile tell a failed render from rightful silence.
    return std::any_of(mixer.voices.begin(), mixer.voices.end(), [&](const CachedAudio& v) {
        return events.count(v.eventIndex) != 0 && VoiceSourceAudible(v, mixer, LayerOfVoice(v, layers));
    });
}

bool VoiceSelectionSpan(const AudioMixerState& mixer, const std::set<int32_t>& events, double& start, double& end) {
    bool any = false;
    // The inverted limits let the first sounding voice replace both. Voices at 2.0 s for 1.5 s and
    // at 3.0 s for 2.0 s give 2.0 to 5.0. Without a sounding voice the limits stay in place, so a
    // caller must not use them after false.
    start = 1e30;
    end = -1e30;
    for (const CachedAudio& voice : mixer.voices) {
        if (!VoiceSoundsIn(voice, events)) continue;
        any = true;
        start = std::min(start, double(voice.placedStart));
        end = std::max(end, double(voice.placedStart) + double(voice.duration));
    }
    return any && end > start;
}

std::string CutBextDescription(const std::string& description) {
    if (description.size() <= kVariationDescriptionBytes) return description;
    // The window is one byte longer than 256 so that a comma at byte 255 is still found together
    // with the space after it. With separators at bytes 120 and 240 a 300-byte text keeps 240
    // bytes; with a single one at byte 20 it falls through to the plain cut.
    const size_t comma = std::string_view(description).substr(0, kVariationDescriptionWindow + 1).rfind(", ");
    if (comma != std::string::npos && comma >= kVariationMinDescriptionCut && comma < kVariationDescriptionWindow)
        return description.substr(0, comma);
    return CutUtf8(description, kVariationDescriptionBytes);
}

// Overlapping frames are summed, and each buffer ends up exactly length frames long. The remainder
// of a negative number is negative in C++, hence the added length: with offset 10 and length 100,
// frame 3 goes to 93 and frame 115 to 5. The length must be above zero.
void WrapIntoLoop(std::vector<std::vector<float>>& buffers, int64_t offset, int64_t length) {
    for (std::vector<float>& b : buffers) {
        std::vector<float> looped(size_t(length), 0.0f);
        for (int64_t i = 0; i < int64_t(b.size()); ++i)
            looped[size_t(((i - offset) % length + length) % length)] += b[size_t(i)];
        b = std::move(looped);
    }
}

void WrapIntoLoop(std::vector<float>& left, std::vector<float>& right, int64_t offset, int64_t length) {
    // Both buffers are moved into a temporary list and back, so the samples are not copied on the
    // way to the general version.
    std::vector<std::vector<float>> pair{std::move(left), std::move(right)};
    WrapIntoLoop(pair, offset, length);
    left = std::move(pair[0]);
    right = std::move(pair[1]);
}

bool WriteVariationFile(const FrozenMixerView& scratch, const VariationWrite& w,
                        const std::vector<ResultBlock>& layers) {
    RestoreThreadFlag restoreEq;
    GetThreadExportState().exportEqOverride = true;
    const AudioMixerState& mixer = *scratch.mixer;
    const int rate = mixer.sampleRate.load();

    double start = 0.0, end = 0.0;
    if (!VoiceSelectionSpan(mixer, w.events, start, end)) return false;
    const bool loop = w.loopLength > kMinVariationLoopSeconds && w.loopStart >= 0.0f;
    if (loop) {
        // The rendered range grows to cover the whole loop even where no voice sounds, while sound
        // outside the loop stays in the range so that it can be folded in later.
        end = std::max(end, double(w.loopStart) + double(w.loopLength));
        start = std::min(start, double(w.loopStart));
    }
    const bool withTail = w.reverb && w.reverbParams != nullptr && w.reverbParams->enabled;
    // A decay of 0.5 gives (0.5 * 9.7 + 0.3) * 1.1 + 0.1 = 5.765 s.
    const double tail =
        withTail
            ? ((w.reverbParams->decay * kVariationTailDecayScale + kVariationTailDecayFloor) * kVariationTailStretch +
               kVariationTailMargin)
            : 0.0;
    const double span = end - start;
    // Frames of the dry span alone, below which the tail trim may not go. Two seconds at 48000 Hz
    // give 96001.
    const int64_t body = static_cast<int64_t>(std::ceil(rate * span)) + 1;
    int64_t count = static_cast<int64_t>(std::ceil((tail + span) * rate)) + 1;
    // Checked before any buffer is allocated. The tail counts towards the hour, and a loop is
    // measured at its unfolded length. A rate of zero is refused too, as the one remaining frame
    // exceeds a limit of zero.
    if (count <= 0 || double(count) > double(rate) * kVariationMaxSeconds) return false;

    RenderedVariation out;
    if (VariationLayoutCode(w.channels) >= 0)
        RenderVariationLayout(scratch, w, layers, out, count, rate, start, span, tail);
    else
        RenderVariationPair(scratch, w, out, count, rate, start, span, tail);

    // Voices from 1.0 to 4.0 s with a loop at 2.0 s lasting 1.5 s give, at 48000 Hz, length 72000
    // and offset 48000: the first second lands on frames 24000 to 71999, and what follows the loop
    // is added from frame 0. The minimum of one frame keeps the remainder in WrapIntoLoop from
    // dividing by zero.
    if (loop) {
        const int64_t length = std::max<int64_t>(1, NearestVariationFrame(double(rate) * w.loopLength));
        const int64_t offset = std::max<int64_t>(0, NearestVariationFrame((double(w.loopStart) - start) * rate));
        WrapIntoLoop(out.channels, offset, length);
        count = length;
    }

    float peak = 0.0f;
    for (std::vector<float>& c : out.channels)
        for (float& v : c) {
            // NaN and infinite samples become silence first, otherwise a single one would spoil
            // the peak and the gain for the whole file.
            if (!std::isfinite(v)) v = 0.0f;
            peak = std::max(peak, std::fabs(v));
        }
    // Silence is an error only if a source should have been heard; otherwise a silent file is
    // written. The flag is set here but never cleared, so the caller has to start it at false.
    if (!(peak > 0.0f) && EventSourcesAudible(*scratch.mixer, w.events, layers)) {
        std::printf("[Export] variation: FAULT - the render came out silent although its sources are not - %s\n",
                    w.path.c_str());
        if (w.silentFault != nullptr) *w.silentFault = true;
        return false;
    }
    const float ceiling = std::pow(10.0f, w.ceilingDb / 20.0f);
    if (peak > kVariationMinScalePeak) {
        // A ceiling of -1 dB is about 0.891. A peak of 1.5 is scaled by 0.594 in either mode; a
        // peak of 0.25 is raised by 3.57 when normalising and otherwise left alone. Peaks up to
        // 1e-6 are skipped, which avoids an enormous gain on near silence.
        const float g = w.normalise ? ceiling / peak : std::min(1.0f, ceiling / peak);
        if (g != 1.0f)
            for (std::vector<float>& c : out.channels)
                for (float& v : c) v *= g;
    }
    // Takes frames off the end while every channel is quiet, but never cuts into the dry span. A
    // loop is left out because its length is fixed. Only count shrinks; the buffers keep their
    // size.
    if (withTail && !loop) {
        const auto quietAt = [&](int64_t i) {
            return std::all_of(out.channels.begin(), out.channels.end(), [i](const std::vector<float>& c) {
                return std::fabs(c[size_t(i)]) < kVariationTailTrimLevel;
            });
        };
        while (count > body && quietAt(count - 1)) --count;
    }

    // Only a request for exactly one channel is mixed down to mono. An unlisted count such as 3
    // gets the two channels of the pair path.
    const bool mono = !out.multichannel && w.channels == 1;
    const int fileChannels = mono ? 1 : int(out.channels.size());
    const bool extensible = out.multichannel && out.layout.extensible && !out.layout.ambisonic;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = rate;
    info.channels = fileChannels;
    info.format =
        (extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | (w.bitDepth == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    // Written beside the target and moved over it only when complete.
    const std::string temp = MakeTempPath(w.path);
    SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::string codingHistory;
    // Description, iXML and sampler loop are set between opening and the first write. The result
    // of SetIxmlChunk decides whether the iXML is appended after closing instead.
    const bool bext = !w.description.empty() && SetVariationBext(file, w.description, &codingHistory);
    const bool appendIxml = SetIxmlChunk(file, w.ixml);
    if (loop) SetVariationSamplerLoop(file, count);

    const std::vector<float> samples = InterleaveVariation(out.channels, mono, count, ceiling);
    // Releases the channel buffers before the 16-bit copy is made, since a long multichannel
    // render would otherwise be held in memory three times.
    out.channels = {};
    sf_count_t written = 0;
    if (w.bitDepth == 16) {
        std::vector<int16_t> pcm(samples.size());
        // The dither seed is computed from the samples themselves.
        DitherToInt16(samples.data(), pcm.data(), int64_t(samples.size()), SampleDitherSeed(samples));
        written = sf_writef_short(file, pcm.data(), count);
    } else {
        // libsndfile converts the floats to 24 bit while writing; no dither is added on this path.
        written = sf_writef_float(file, samples.data(), count);
    }
    // Closing completes the header and flushes the data, so it has to come before the edits below,
    // which reopen the file by its path.
    sf_close(file);
    if (written != count) {
        // A file cut short is no delivery: nothing of it stays in the folder.
        std::printf("[Export] variation: short write (%lld/%lld) - deleting %s\n", static_cast<long long>(written),
                    static_cast<long long>(count), w.path.c_str());
        Platform::RemoveNonFolder(temp.c_str());
        return false;
    }
    // From here on a failed chunk edit is only logged and the audio is still delivered; the return
    // value depends on the final replacement.
    if (bext && !RestoreBextVersionAndHistory(temp, codingHistory))
        std::printf("[Export] variation: broadcast extension version and coding history not restored - %s\n",
                    w.path.c_str());
    if (appendIxml) AppendIxmlChunk(temp, w.ixml);
    if (extensible && !RewriteWavChunks(temp, out.layout.channelMask))
        std::printf("[Export] variation: WAV finalize (mask/fact) failed - %s\n", w.path.c_str());
    return ReplaceFileFromTemp(temp, w.path);
}
