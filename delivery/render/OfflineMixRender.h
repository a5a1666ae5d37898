#pragma once
// One mixer voice rendered offline into a multichannel delivery (5.1, 7.1,
// 7.1.4, AmbiX, or Stereo where asked) from its layer's own material where it
// can: Scatter stems per output channel, the re-read source with all its
// channels and roles, a fill layer's chunks laid anew; else the voice's own
// audio. Gains per sample as every offline render, panning by the engine's
// panners, and a left/right pair of reverb sends.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"
#include "delivery/render/LayerSourceReread.h"
#include "delivery/render/VoiceLayoutGains.h"
#include "delivery/render/VoiceSpanReader.h"
#include "engine/AudioMixerState.h"
#include "engine/DeliveryStems.h"
#include "engine/EditHandOff.h"
#include "engine/Equaliser.h"

// Where a Scatter voice's stems are placed: its Scatter event's pan and widths.
ScatterPlacement VoiceScatterPlacement(const CachedAudio& voice);

// Scatter voices play layout stems in this layout: three speakers or more, or ambisonic.
bool IsMultichannelLayout(const SpeakerLayout& layout);

// The layer a voice plays, or null when its layer index is outside the layers.
const ResultBlock* LayerOfVoice(const CachedAudio& voice, const std::vector<ResultBlock>& layers);
// The voice has one channel of audio: not stereo, or stereo without a right channel to play.
bool OfflineVoiceIsMono(const CachedAudio& voice);

// Where a voice's material came from.
enum class OfflineMaterial : int32_t { kNone, kWhole, kFillPlan, kVoice };

// A voice's render streamed block after block. The material is read when the
// first block reaches the voice and dropped after its last sample, so a long
// range holds only the material of the voices sounding now.
struct OfflineVoiceRender {
    OfflineVoiceRender() = default;
    OfflineVoiceRender(const OfflineVoiceRender&) = delete;
    OfflineVoiceRender& operator=(const OfflineVoiceRender&) = delete;
    OfflineVoiceRender(OfflineVoiceRender&&) = default;
    OfflineVoiceRender& operator=(OfflineVoiceRender&&) = default;

    // Settled by the begin call.
    const CachedAudio* voice = nullptr;
    const ResultBlock* layer = nullptr;  // null when the voice's layer index is outside the layers
    const SpeakerLayout* layout = nullptr;
    int32_t sampleRate = 0;
    int channelOrder = 0;
    float diffuse = 0.0f;
    bool sendsWanted = false;
    VoiceExportGain record;
    VoiceFade fade;
    int64_t frames = 0;  // H: the voice's frame count
    int64_t total = 0;   // output samples of the whole render
    int64_t next = 0;    // G: the next voice sample to read
    bool done = true;

    // Made when the first block reaches the voice.
    bool prepared = false;
    OfflineMaterial material = OfflineMaterial::kNone;
    std::vector<std::vector<float>> whole;  // H samples per source channel
    FillChunkPlan plan;
    std::unique_ptr<VoiceSpanReader> reader;
    std::vector<FourBandEQ> eqs;  // per source channel, for the fill plan and the voice
    std::vector<int32_t> roles;
    bool bFormatStems = false;
    bool pannable = false;
    GainRows rows;
    float send = 0.0f;

    // The current span: voice samples spanStart .. spanStart + spanLength - 1.
    int64_t spanStart = 0;
    int64_t spanLength = 0;
    int64_t spanUsed = 0;  // samples of it already mixed
    std::vector<std::vector<float>> span;
    std::vector<float> envelope;
};

// outputs: one buffer per layout channel; `total` output samples in all, the
// first at startTime. Reverb sends are written only when sendsWanted.
void BeginOfflineVoiceRender(OfflineVoiceRender& render, const CachedAudio& voice, int voiceIndex,
                             const AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                             const SpeakerLayout& layout, int64_t total, int32_t sampleRate, float gain,
                             float startTime, int channelOrder, float spatialDiffuse, bool sendsWanted);
// Adds the voice into output samples first .. first + count - 1 of every
// layout channel (outputs[c][0 .. count)) and of the sends; blocks in order.
void RenderOfflineVoiceBlock(OfflineVoiceRender& render, float* const* outputs, float* sendLeft, float* sendRight,
                             int64_t first, int64_t count);

// The whole render at once: the voice added into count samples of every
// output channel and, when both are given, of the reverb sends.
void RenderMixOffline(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer,
                      const std::vector<ResultBlock>& layers, const SpeakerLayout& layout, float* const* outputs,
                      int64_t count, int32_t sampleRate, float gain, float startTime, int channelOrder,
                      float spatialAmount, float spatialDiffuse, float* sendLeft, float* sendRight);
