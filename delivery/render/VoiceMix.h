#pragma once
// Adds one mixer voice into export buffers laid out as Stereo, 5.1, 7.1 or
// 7.1.4, with its gain, fades, gain curves, export equaliser, pan, speaker
// routing and LFE send. The caller clears the buffers and writes them.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/CachedAudio.h"
#include "engine/EditHandOff.h"

struct VoiceSpanReader;

// outputs: channelCount buffers of at least `end` samples, added to; 2 is
// Stereo, 3 or more a speaker layout by count (fewer channels than the
// layout has: nothing is mixed). Output sample 0 lies at startTime on the
// timeline. noFadeIn/noFadeOut drop the voice's fades after they are
// reported through fadeInOut/fadeOutOut; curveBypass leaves its intensity
// curve out. `spatial` and `channelOrder` are accepted for callers that pass
// their settings along.
void MixVoiceToChannels(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* const* outputs,
                        int channelCount, int64_t end, int sampleRate, float gain, float startTime, float spatial,
                        int channelOrder, float lfeSend, bool noFadeIn, bool noFadeOut, float* fadeInOut,
                        float* fadeOutOut, bool curveBypass);

// The Stereo form, with the voice's own fades and curves.
void MixVoiceStereo(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* left, float* right,
                    int64_t end, int sampleRate, float gain, float startTime);

// The block form of the same mix, for renders streamed block after block:
// each block gets exactly the samples the whole-range call adds there. The
// span reader (and its equaliser state) lives from the voice's first block
// to its last.
struct VoiceMixStream {
    VoiceMixStream();
    ~VoiceMixStream();
    VoiceMixStream(VoiceMixStream&&) noexcept;
    VoiceMixStream& operator=(VoiceMixStream&&) noexcept;

    const CachedAudio* voice = nullptr;
    int channelCount = 0;
    int sampleRate = 0;
    VoiceExportGain record;
    VoiceFade fade;
    bool stereo = false;
    int64_t frames = 0;  // voice samples to mix
    int64_t next = 0;    // the next voice sample
    float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
    std::vector<int> leftChannels, rightChannels;
    std::vector<float> leftGains, rightGains;
    std::unique_ptr<VoiceSpanReader> reader;
    int64_t spanEnd = 0;
    bool done = true;

    // The first output sample the voice touches (with the equaliser on, its
    // filter starts earlier, at the voice's own start).
    int64_t FirstOutput() const { return record.startFrame + next; }
};

// Settles gains, pan, fades and the first sample; the reader is made on the
// first block that reaches the voice. Arguments as MixVoiceToChannels.
void BeginVoiceMix(VoiceMixStream& stream, const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer,
                   int channelCount, int sampleRate, float gain, float startTime, float spatial, float lfeSend,
                   bool noFadeIn, bool noFadeOut, float* fadeInOut, float* fadeOutOut, bool curveBypass);
// Adds the voice's samples for output samples first .. first + count - 1
// into outputs[c][0 .. count); blocks come in order. Frees the reader once
// the voice has nothing more to add.
void MixVoiceBlock(VoiceMixStream& stream, float* const* outputs, int64_t first, int64_t count);
