/*
 * Gives a fold comp the audio just outside its edges by reading past the regions of the members
 * that start or end with it. RenderFoldCompHandles sizes silent head and tail buffers, then takes
 * member after member: it finds the voice, measures the gain at the edges, reads and pitches the
 * source with room on both sides, and lets AddHandleSample sum the outer parts into the comp's
 * channels. The head is filled up to its last column and the tail from its first, so both stay
 * joined to the comp. Trimming waits until the members are summed.
 */
#include "aaf/FoldCompHandles.h"

#include <algorithm>
#include <cmath>

#include "core/ClipEvents.h"
#include "core/TrackLayout.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/render/SourceRegionRead.h"
#include "delivery/render/VoiceEnvelope.h"
#include "delivery/render/VoiceLayoutGains.h"
#include "engine/AudioMixerState.h"
#include "engine/EditHandOff.h"
#include "engine/SpeakerGains.h"
#include "library/AudioFileHelpers.h"

namespace {

// Comp handles are rendered, not copied: "all of the source" stays bounded.
constexpr float kWholeSourceHandleSeconds = 10.0f;
constexpr int32_t kLastFormatCode = 3;
constexpr float kMonoFoldGain = 0.70710677f;
// A member counts as starting with the comp (or ending with it) within two samples.
constexpr double kEdgeToleranceSamples = 2.0;

bool SkipsHandles(const ResultBlock& member) {
    return member.procMode == ProcFill || member.procMode == ProcAlloy || member.procMode == ProcScatter ||
           member.reversed || member.filepath.empty();
}

// An entry in the table is final: -1 or an index past the voices means no voice, without a search.
// The scan runs only when there is no table or it is too short for this block.
int32_t MemberVoiceIndex(const AudioMixerState& mixer, int32_t block, const std::vector<int32_t>* voiceOfBlock) {
    if (voiceOfBlock != nullptr && size_t(block) < voiceOfBlock->size()) {
        const int32_t v = (*voiceOfBlock)[size_t(block)];
        return v >= 0 && size_t(v) < mixer.voices.size() ? v : -1;
    }
    for (size_t i = 0; i < mixer.voices.size(); ++i) {
        const CachedAudio& v = mixer.voices[i];
        if (v.blockIndex == block && v.length > 0) return int32_t(i);
    }
    return -1;
}

// Drops the head's leading and the tail's trailing columns where every
// channel is exactly 0 (a NaN is not).
bool ColumnIsSilent(const std::vector<std::vector<float>>& channels, size_t column) {
    for (const std::vector<float>& c : channels) {
        if (!(c[column] == 0.0f)) return false;
    }
    return true;
}

// Channels are cut by the same number of columns, so they stay aligned. The head loses samples at
// its front and the tail at its back, which leaves the samples touching the comp in place: a head
// of 480 with 100 silent columns in front becomes 380 long and still ends at the comp's start.
void TrimHandles(FoldCompHandles& h) {
    size_t lead = 0;
    while (lead < size_t(h.headLength) && ColumnIsSilent(h.head, lead)) ++lead;
    for (std::vector<float>& c : h.head) c.erase(c.begin(), c.begin() + ptrdiff_t(lead));
    h.headLength -= int32_t(lead);
    if (h.headLength == 0) h.head.clear();

    size_t keep = size_t(h.tailLength);
    while (keep > 0 && ColumnIsSilent(h.tail, keep - 1)) --keep;
    for (std::vector<float>& c : h.tail) c.resize(keep);
    h.tailLength = int32_t(keep);
    if (h.tailLength == 0) h.tail.clear();
}

} // namespace

// Adds rather than assigns, because several members may reach the same column. The caller keeps
// column inside the buffers; only the channel count is checked, and only for layout rows.
void AddHandleSample(std::vector<std::vector<float>>& channels, int32_t column, float left, float right, float gain,
                     const HandleRouting& routing) {
    const size_t j = size_t(column);
    if (routing.layoutRows) {
        const int32_t sources = routing.stereo ? 2 : 1;
        for (int32_t s = 0; s < sources && size_t(s) < routing.rows.size(); ++s) {
            const float sample = (s == 0 ? left : right) * gain;
            const std::vector<float>& row = routing.rows[size_t(s)];
            for (size_t o = 0; o < row.size() && o < channels.size(); ++o) {
                if (row[o] != 0.0f) channels[o][j] += row[o] * sample;
            }
        }
        return;
    }
    const float l = left * gain;
    const float r = routing.stereo ? right * gain : 0.0f;
    const float outL = l * routing.ll + r * routing.rl;
    const float outR = l * routing.lr + r * routing.rr;
    if (routing.monoOut) {
        // With ll and lr both at 0.7071, a mono sample of 1 gives 1.4142 * 0.7071 = 1, so a
        // centred signal keeps its level.
        channels[0][j] += (outL + outR) * kMonoFoldGain;
    } else {
        channels[0][j] += outL;
        channels[1][j] += outR;
    }
}

FoldCompHandles RenderFoldCompHandles(const std::vector<ResultBlock>& blocks, int32_t compIndex,
                                      const CachedAudio& compVoice, const AudioMixerState& mixer,
                                      int32_t sampleRate, float handleSeconds, float lfeSend,
                                      const std::vector<int32_t>* voiceOfBlock) {
    FoldCompHandles out;
    if (sampleRate <= 0 || compVoice.length <= 0 || compIndex < 0 || size_t(compIndex) >= blocks.size()) return out;
    const float seconds = handleSeconds < 0.0f ? kWholeSourceHandleSeconds : handleSeconds;
    if (seconds == 0.0f) return out;
    const double rate = double(sampleRate);
    // Rounded to the nearest sample: 0.5 s at 48000 gives 24000. A length that rounds to nothing
    // returns empty handles below.
    const int32_t f = int32_t(double(seconds) * rate + 0.5);
    if (f <= 0) return out;

    const int32_t fmt = std::clamp(compVoice.stereo, 0, kLastFormatCode);
    int32_t count = ChannelsForFormat(fmt);
    SpeakerLayout layout;
    if (count > 2) {
        layout = MakeSpeakerLayout(LayoutCodeForChannels(count));
        // The layout's own role count sizes the buffers, so they match the layout that the gain
        // rows are built from.
        count = int32_t(layout.roles.size());
    }
    out.headLength = out.tailLength = f;
    out.head.assign(size_t(count), std::vector<float>(size_t(f), 0.0f));
    out.tail.assign(size_t(count), std::vector<float>(size_t(f), 0.0f));

    const bool compHasIntGain = blocks[size_t(compIndex)].hasIntGain;
    const double compStart = compVoice.startTime;
    const double compLength = compVoice.length;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const ResultBlock& member = blocks[k];
        if (member.foldState != FoldMember || member.foldComp != compIndex || SkipsHandles(member)) continue;
        const int32_t vi = MemberVoiceIndex(mixer, int32_t(k), voiceOfBlock);
        if (vi < 0) continue;
        const CachedAudio& voice = mixer.voices[size_t(vi)];

        const double g = voice.length;
        const double start = voice.startTime;
        // Start times are in seconds and lengths in samples, hence the divisions by the rate. A
        // member that lies wholly inside the comp meets neither test and is skipped, since its
        // surroundings are not the comp's.
        const bool needsHead = kEdgeToleranceSamples / rate + compStart >= start;
        const bool needsTail = g / rate + start >= compLength / rate + compStart - kEdgeToleranceSamples / rate;
        if (!needsHead && !needsTail) continue;

        VoiceExportGain record = ComputeVoiceExportGain(voice, vi, mixer, 1.0f, sampleRate, float(compStart));
        if (!record.active) continue;
        // The fades are taken out so that the edge gains measure the member's level and not the
        // foot of a fade, which would mute the whole handle.
        record.fadeIn = 0.0f;
        record.fadeOut = 0.0f;
        record.curveBypass = compHasIntGain;
        const float headGain = VoiceFadeGainAt(voice, record, 0);
        const float tailGain = VoiceFadeGainAt(voice, record, voice.length < 2 ? 0 : voice.length - 1);

        HandleRouting routing;
        // A right channel shorter than the voice does not count; such a member is read and routed
        // as mono.
        routing.stereo = voice.stereo != 0 && voice.samplesRight.size() >= size_t(voice.length);
        std::vector<float> left, right;
        int headFrames = 0;
        bool multi = false;
        bool read;
        if (routing.stereo) {
            read = ReadSourceStereoPair(member.filepath, member.sourceOffset, member.sourceDuration, seconds, seconds,
                                        sampleRate, left, right, headFrames, multi);
            if (read && (!multi || right.empty())) right = left;
        } else {
            read = ReadSourceDownmix(member.filepath, member.sourceOffset, member.sourceDuration, seconds, seconds,
                                     sampleRate, left, headFrames);
        }
        if (!read || left.empty()) continue;

        const double ratio = SemitonesToRatio(member.pitchShift);
        // The handles must run at the member's pitched speed, so the head count is scaled with the
        // audio: 24000 frames at a ratio of 2 become 12000.
        if (ratio != 1.0) {
            ResampleBufferParallel(left, ratio);
            if (routing.stereo) ResampleBufferParallel(right, ratio);
            headFrames = int(double(headFrames) / ratio + 0.5);
        }
        // Splits the read into head, body and tail. With n = 1000, 200 head frames and a voice of
        // 600, the tail is 200. The clamps keep each part from going negative when the source gave
        // less than was asked for.
        const int64_t n = int64_t(left.size());
        const int64_t vh = std::clamp<int64_t>(headFrames, 0, n);
        const int64_t body = std::min<int64_t>(n - vh, voice.length);
        const int64_t tail = n - vh - body;

        if (count > 2) {
            routing.layoutRows = true;
            routing.rows = VoiceOutputChannels(voice, routing.stereo, layout, 0, lfeSend);
        } else {
            PanGains(voice, routing.stereo, routing.ll, routing.lr, routing.rl, routing.rr, PanCentring::kPlainStems);
            routing.monoOut = fmt == 0;
        }
        const auto rightAt = [&](int64_t i) { return routing.stereo && size_t(i) < right.size() ? right[size_t(i)] : 0.0f; };
        if (needsHead && vh > 0) {
            // Takes the frames nearest the region and sets them against the end of the head. With
            // f = 480 and vh = 300, source frames 0 to 299 land in columns 180 to 479; with vh =
            // 600, frames 120 to 599 fill the head.
            const int64_t take = std::min<int64_t>(f, vh);
            for (int64_t i = 0; i < take; ++i) {
                const int64_t src = vh - take + i;
                AddHandleSample(out.head, int32_t(f - take + i), left[size_t(src)], rightAt(src), headGain, routing);
            }
        }
        if (needsTail && tail > 0) {
            // The mirror of the head: the first frames after the body start at column 0, and a
            // short tail leaves silence at the end for trimming.
            const int64_t take = std::min<int64_t>(f, tail);
            for (int64_t i = 0; i < take; ++i) {
                const int64_t src = vh + body + i;
                AddHandleSample(out.tail, int32_t(i), left[size_t(src)], rightAt(src), tailGain, routing);
            }
        }
    }
    TrimHandles(out);
    return out;
}
