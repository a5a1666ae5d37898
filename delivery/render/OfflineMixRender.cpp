/*
 * Mixes one voice into the channels of a layout and, where wanted, into a left and a right reverb
 * send. BeginOfflineVoiceRender settles gain, fade, layer and the first span to read, all in an
 * OfflineVoiceRender that the later calls share. The first block that reaches the voice prepares
 * it: material is chosen, roles are trimmed and a row of channel gains is built per source
 * channel. RenderOfflineVoiceBlock then goes span by span, multiplying samples by the envelope and
 * the row gains. Blocks must come in ascending order, because the read position and the equaliser
 * state only move forward. RenderMixOffline runs the same path as a single block.
 */
#include "delivery/render/OfflineMixRender.h"

#include <algorithm>
#include <cmath>

#include "core/ClipEvents.h"
#include "delivery/render/VoiceEnvelope.h"
#include "engine/DeliveryStems.h"
#include "library/AudioFileHelpers.h"

namespace {

// Reading, skipping and the envelope all work in spans of this length, so r.next stays a multiple
// of it.
constexpr int64_t kOfflineSpanFrames = kVoiceSpanFrames;
constexpr float kOfflinePitchThreshold = 0.01f;  // semitones
constexpr float kOfflineSendThreshold = 0.001f;
constexpr float kOfflineElevationThreshold = 1e-4f;
constexpr int kAmbixComponents = 4;

}  // namespace

bool IsMultichannelLayout(const SpeakerLayout& layout) { return layout.roles.size() >= 3 || layout.ambisonic; }

ScatterPlacement VoiceScatterPlacement(const CachedAudio& voice) {
    ScatterPlacement placement;
    placement.centreX = voice.scatterX;
    placement.centreY = voice.scatterY;
    placement.extentX = voice.scatterZ;
    placement.extentY = voice.scatterW;
    placement.elevation = voice.panElevation;
    return placement;
}

namespace {

// Step 2: the layer's own material, or false for the voice's.
bool ChooseLayerMaterial(OfflineVoiceRender& r) {
    if (r.layer == nullptr) return false;
    const ResultBlock& layer = *r.layer;
    const CachedAudio& voice = *r.voice;
    const SpeakerLayout& layout = *r.layout;
    if (layer.procMode == ProcScatter && IsMultichannelLayout(layout)) {
        const ScatterPlacement placement = VoiceScatterPlacement(voice);
        bool bFormat = false;
        if (!RenderBlockStems(layer, r.sampleRate, SpeakerRoles(layout.roles), layout.ambisonic, placement,
                              voice.scatterScaleType, voice.scatterScaleRoot, r.whole, bFormat))
            return false;
        // The stems are rendered for this very layout, so the source roles are the layout's own.
        r.roles = layout.roles;
        r.bFormatStems = layout.ambisonic;
        r.material = OfflineMaterial::kWhole;
        return true;
    }
    // Scatter gets this far only when the layout is not multichannel. It then plays the voice's
    // own audio, as do Alloy and layers without a file.
    if (layer.procMode == ProcAlloy || layer.procMode == ProcScatter || layer.filepath.empty()) return false;
    ChannelRoles roles;
    const bool pitched = std::fabs(layer.pitchShift) > kOfflinePitchThreshold;
    if (layer.procMode == ProcFill) {
        if (layer.fillChunks.empty()) return false;
        // Pitch and reverse work on a complete buffer, so only a fill with neither can be laid
        // span by span from a plan. Otherwise the whole fill is rendered and ShapeWholeBuffers
        // alters it. A shift of 0.005 semitones counts as none.
        if (!pitched && !layer.reversed) {
            if (!PrepareFillChunks(r.plan, layer, voice, r.sampleRate, r.channelOrder, roles)) return false;
            r.material = OfflineMaterial::kFillPlan;
            r.roles = roles.roles;
            return true;
        }
        if (!RenderFillFromSource(layer, voice, r.sampleRate, r.channelOrder, r.whole, roles)) return false;
    } else if (!ReadLayerSourceForRender(layer, r.sampleRate, r.channelOrder, r.whole, roles)) {
        return false;
    }
    r.roles = roles.roles;
    r.material = OfflineMaterial::kWhole;
    return true;
}

// Steps 3 and 4 for whole buffers: pitch, reverse, the voice's length, the equaliser.
void ShapeWholeBuffers(OfflineVoiceRender& r, bool eqOn) {
    // Scatter stems skip pitch and reverse and get only the length and the equaliser.
    const bool stems = r.layer != nullptr && r.layer->procMode == ProcScatter;
    if (!stems && r.layer != nullptr) {
        if (std::fabs(r.layer->pitchShift) > kOfflinePitchThreshold) {
            const double ratio = SemitonesToRatio(r.layer->pitchShift);
            for (std::vector<float>& b : r.whole) ResampleBufferParallel(b, ratio);
        }
        // Reversing must come before the resize, so that padding falls at the end. With 1000
        // samples and a voice of 1200, the reversed sound fills 0 to 999 and silence follows; the
        // other order would open with 200 silent samples.
        if (r.layer->reversed)
            for (std::vector<float>& b : r.whole) std::reverse(b.begin(), b.end());
    }
    for (std::vector<float>& b : r.whole) {
        // Equal lengths of r.frames let OfflineSource point into any buffer at any span start.
        b.resize(size_t(r.frames), 0.0f);
        if (eqOn) r.voice->eqSettings.Process(r.sampleRate, b.data(), r.frames);
    }
}

// Step 6: rows per source channel, columns per layout channel.
void BuildOfflineRows(OfflineVoiceRender& r) {
    const CachedAudio& voice = *r.voice;
    const SpeakerLayout& layout = *r.layout;
    const int sources = int(r.roles.size());
    r.rows.clear();
    if (r.bFormatStems) {
        r.rows.assign(size_t(sources), std::vector<float>(layout.roles.size(), 0.0f));
        // Stem k feeds channel k at unity, for at most four channels; all other gains stay at the
        // zeros just assigned.
        for (int k = 0; k < sources && k < kAmbixComponents && size_t(k) < layout.roles.size(); ++k)
            r.rows[size_t(k)][size_t(k)] = 1.0f;
        return;
    }
    if (layout.ambisonic) {
        std::vector<AmbisonicGains> gains;
        // Material that is neither mono nor a plain left/right pair keeps its own channel
        // directions, and the voice's pan is not applied to it.
        if (!r.pannable) {
            gains = EncodeRolesFOA(sources, false, r.roles);
        } else if (voice.isScatterMix) {
            // A manual elevation is held back here because the lift below applies it; using it in
            // both places would raise the voice twice.
            const float elevation = voice.panManual ? 0.0f : voice.panElevation;
            if (sources == 2) {
                gains.push_back(AmbisonicGainsFOA(voice.panAzimuth + voice.panWidth, elevation));
                gains.push_back(AmbisonicGainsFOA(voice.panAzimuth - voice.panWidth, elevation));
            } else {
                gains.push_back(AmbisonicGainsFOA(voice.panAzimuth, elevation));
            }
        } else if (sources == 2) {
            // The pair is spread one unit to each side of panX and clamped. A panX of 0 gives -1
            // and 1, while 0.5 gives -0.5 and 1, so panning narrows the pair towards the edge.
            gains.push_back(SurroundPanGains(std::clamp(voice.panX - 1.0f, -1.0f, 1.0f), voice.panY, voice.panElevation));
            gains.push_back(SurroundPanGains(std::clamp(voice.panX + 1.0f, -1.0f, 1.0f), voice.panY, voice.panElevation));
        } else {
            gains.push_back(SurroundPanGains(voice.panX, voice.panY, voice.panElevation));
        }
        const bool lift = voice.isScatterMix && voice.panManual && voice.panElevation > kOfflineElevationThreshold &&
                          r.pannable;
        for (AmbisonicGains& g : gains) {
            if (lift) ApplyAmbisonicElevation(g, voice.panElevation);
            std::vector<float> row(layout.roles.size(), 0.0f);
            // Copies only as many gains as both sides hold; layout channels beyond the encoding
            // stay at zero.
            for (size_t c = 0; c < row.size() && c < g.size(); ++c) row[c] = g[c];
            r.rows.push_back(std::move(row));
        }
        return;
    }
    // The role matrix has to be filled first, since the panner takes those rows and works on them
    // in place.
    RoleGainMatrix(r.rows, r.roles, layout);
    PanVoiceOverLayout(r.rows, voice, sources, int32_t(layout.roles.size()), layout, 1.0f, voice.panElevation,
                       r.pannable);
}

// Runs once per voice, and its order matters: the material decides the roles, the trimmed roles
// decide whether the voice is pannable, and both the rows and the send depend on that.
void PrepareOfflineVoice(OfflineVoiceRender& r) {
    r.prepared = true;
    const CachedAudio& voice = *r.voice;
    const bool eqOn = ExportAppliesVoiceEq() && HasEnvelope(voice.eqSettings);
    if (!ChooseLayerMaterial(r)) {
        // A failed choice may have left partly filled buffers or a plan behind, so both are
        // emptied before the voice's own audio takes over.
        r.whole.clear();
        r.plan = FillChunkPlan{};
        r.material = OfflineMaterial::kVoice;
        r.roles = OfflineVoiceIsMono(voice) ? std::vector<int32_t>{kRoleC} : std::vector<int32_t>{kRoleL, kRoleR};
        r.reader = std::make_unique<VoiceSpanReader>(voice, r.sampleRate, false);
    }
    if (r.material == OfflineMaterial::kWhole) {
        ShapeWholeBuffers(r, eqOn);
        // Roles beyond the buffers (or buffers beyond the roles) are not mixed.
        r.roles.resize(std::min(r.roles.size(), r.whole.size()));
        if (r.roles.size() < r.whole.size()) r.whole.resize(r.roles.size());
    } else {
        // The plan's channel count bounds the roles, with a negative count taken as zero, so each
        // remaining role has a plan channel to read.
        const size_t channels =
            r.material == OfflineMaterial::kFillPlan ? size_t(std::max(r.plan.channels, 0)) : r.roles.size();
        r.roles.resize(std::min(r.roles.size(), channels), kRoleNone);
        r.span.assign(r.roles.size(), std::vector<float>(size_t(kOfflineSpanFrames), 0.0f));
        // Span material is equalised piece by piece, so each channel needs its own filter, whose
        // state carries over from one span to the next. Whole buffers were already equalised in
        // one pass and leave r.eqs empty.
        if (eqOn) {
            r.eqs.resize(r.roles.size());
            for (FourBandEQ& eq : r.eqs) PrepareVoiceRender(eq, voice.eqSettings, r.sampleRate);
        }
    }
    // Must follow the trimming above. One channel of any role qualifies, as does exactly left then
    // right; right then left, or left, right and centre, does not.
    r.pannable = r.roles.size() == 1 || (r.roles.size() == 2 && r.roles[0] == kRoleL && r.roles[1] == kRoleR);
    BuildOfflineRows(r);
    const float diffuse = std::clamp(r.diffuse, 0.0f, 1.0f);
    // The send stays zero for material with its own channel layout. The diffuse amount is clamped
    // first, so 1.5 counts as 1, and 0.0005 falls under the threshold and sends nothing.
    r.send = r.sendsWanted && diffuse > kOfflineSendThreshold && r.pannable && !r.bFormatStems
                 ? ReverbSendAmount(diffuse, voice.weight, voice.scatterPlaced)
                 : 0.0f;
    r.envelope.assign(size_t(kOfflineSpanFrames), 0.0f);
}

// Makes voice samples G .. G + n - 1 the current span.
void ReadOfflineSpan(OfflineVoiceRender& r) {
    const int64_t g = r.next;
    // The last span may be short, yet r.next still advances by a full one. A voice of two and a
    // half spans gets a half-length third span, and r.next then lies past r.frames, which ends the
    // reading.
    const int64_t n = std::min(r.frames - g, kOfflineSpanFrames);
    r.spanStart = g;
    r.spanLength = n;
    r.spanUsed = 0;
    r.next += kOfflineSpanFrames;
    // Whole buffers match neither branch: OfflineSource points straight into them, so only the
    // envelope is computed for this span.
    if (r.material == OfflineMaterial::kFillPlan) {
        for (size_t i = 0; i < r.span.size(); ++i) LayFillChunks(r.plan, int32_t(i), g, n, r.span[i].data());
    } else if (r.material == OfflineMaterial::kVoice) {
        // The reader may deliver fewer than n samples, or none, and the right channel may be
        // shorter still. Clearing first turns those gaps into silence instead of a repeat of the
        // previous span.
        for (std::vector<float>& s : r.span) std::fill_n(s.begin(), n, 0.0f);
        VoiceSpanReader& reader = *r.reader;
        const int64_t got = reader.NextSpan(int32_t(g));
        if (got > 0) {
            std::copy_n(reader.left, std::min(got, n), r.span[0].begin());
            if (r.span.size() > 1 && reader.right != nullptr) {
                // Limits the copy to what the right channel still holds. With rightFrames 5000, g
                // 4000 and 2000 samples read, 1000 are copied and the other 1000 stay silent.
                const int64_t right = std::clamp<int64_t>(int64_t(reader.rightFrames) - g, 0, std::min(got, n));
                std::copy_n(reader.right, right, r.span[1].begin());
            }
        }
    }
    for (size_t i = 0; i < r.eqs.size() && i < r.span.size(); ++i) r.eqs[i].ProcessBlock(r.span[i].data(), n);
    // The gain is looked up by position in the voice, not in the block, so block boundaries do not
    // affect it.
    for (int64_t k = 0; k < n; ++k) r.envelope[size_t(k)] = VoiceFadeGainAt(*r.voice, r.record, r.fade, g + k);
}

// Either way index 0 of the result is voice sample spanStart, so the mixing loops can use one
// index for the source and the envelope.
const float* OfflineSource(const OfflineVoiceRender& r, size_t i) {
    if (r.material == OfflineMaterial::kWhole) return r.whole[i].data() + r.spanStart;
    return r.span[i].data();
}

// Releases the large buffers as soon as the voice is over; the done flag makes later blocks return
// before touching them.
void FinishOfflineVoice(OfflineVoiceRender& r) {
    r.done = true;
    r.whole = {};
    r.plan = FillChunkPlan{};
    r.reader.reset();
    r.span = {};
    r.envelope = {};
    r.eqs = {};
}

}  // namespace

const ResultBlock* LayerOfVoice(const CachedAudio& voice, const std::vector<ResultBlock>& layers) {
    if (voice.blockIndex < 0 || size_t(voice.blockIndex) >= layers.size()) return nullptr;
    return &layers[size_t(voice.blockIndex)];
}

bool OfflineVoiceIsMono(const CachedAudio& voice) {
    // A streamed voice marked stereo counts as stereo even when samplesRight is empty; only for
    // voices held in memory does an empty right side mean mono.
    return voice.stereo == 0 || (!voice.streamed && voice.samplesRight.empty());
}

void BeginOfflineVoiceRender(OfflineVoiceRender& r, const CachedAudio& voice, int voiceIndex,
                             const AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                             const SpeakerLayout& layout, int64_t total, int32_t sampleRate, float gain,
                             float startTime, int channelOrder, float spatialDiffuse, bool sendsWanted) {
    r = OfflineVoiceRender{};
    // Only pointers to the voice, its layer and the layout are kept, so all three must outlive the
    // last block and the layer vector must not reallocate meanwhile.
    r.voice = &voice;
    r.layout = &layout;
    r.sampleRate = sampleRate;
    r.channelOrder = channelOrder;
    r.diffuse = spatialDiffuse;
    r.sendsWanted = sendsWanted;
    r.total = total;
    r.record = ComputeVoiceExportGain(voice, voiceIndex, mixer, gain, sampleRate, startTime);
    // r.done is still true from the reset, so an inactive or empty voice leaves a render that
    // ignores every block.
    if (!r.record.active || voice.length < 1) return;
    r.layer = LayerOfVoice(voice, layers);
    r.fade = ExportVoiceFade(voice, r.record);
    r.frames = voice.length;
    // With startFrame two and a half spans before zero and no equaliser, reading starts at the
    // third span and its first half is dropped while mixing. With the equaliser on, reading starts
    // at 0.
    const bool eqOn = ExportAppliesVoiceEq() && HasEnvelope(voice.eqSettings);
    // Whole spans before the range are skipped unless the equaliser must run through them.
    r.next = eqOn ? 0 : std::clamp<int64_t>(-r.record.startFrame, 0, r.frames) / kOfflineSpanFrames * kOfflineSpanFrames;
    // A voice that starts at or after the total is finished before any material is read.
    r.done = !(r.next < r.frames && r.record.startFrame + r.next < r.total);
}

void RenderOfflineVoiceBlock(OfflineVoiceRender& r, float* const* outputs, float* sendLeft, float* sendRight,
                             int64_t first, int64_t count) {
    const int64_t end = std::min(first + count, r.total);
    const int64_t e = r.record.startFrame;
    // The next output sample the voice has: in the span under way, else the next span's first.
    const int64_t ahead = r.spanUsed < r.spanLength ? e + r.spanStart + r.spanUsed : e + r.next;
    // Returning before preparation keeps material unread until a block really reaches the voice.
    if (r.done || !outputs || ahead >= end) return;
    if (!r.prepared) PrepareOfflineVoice(r);
    while (true) {
        if (r.spanUsed >= r.spanLength) {
            if (!(r.next < r.frames && e + r.next < r.total)) {
                FinishOfflineVoice(r);
                return;
            }
            ReadOfflineSpan(r);
        }
        // The span's samples that land in this block.
        const int64_t base = e + r.spanStart;
        // Take base 1000, a span of 500 and a far larger total. Block 1200 to 1455 gives k0 = 200
        // and k1 = 456; the next block, from 1456, resumes at k0 = 456 and ends the span at 500.
        const int64_t k0 = std::max(r.spanUsed, first - base);
        const int64_t k1 = std::min(r.spanLength, end - base);
        for (size_t i = 0; i < r.roles.size() && i < r.rows.size(); ++i) {
            const float* src = OfflineSource(r, i);
            const std::vector<float>& row = r.rows[i];
            for (size_t c = 0; c < row.size(); ++c) {
                const float m = row[c];
                if (m == 0.0f) continue;
                // Shifted so that out[k] is output sample base + k; k0 is at least first - base,
                // so the samples written start inside the block.
                float* out = outputs[c] - first + base;
                for (int64_t k = k0; k < k1; ++k) out[k] += r.envelope[size_t(k)] * src[k] * m;
            }
        }
        // Sends take the enveloped source before the row gains, so panning does not change them. A
        // mono source goes equally to both sides.
        if (r.send > 0.0f && sendLeft != nullptr && sendRight != nullptr && !r.roles.empty()) {
            const float* s0 = OfflineSource(r, 0);
            const float* s1 = r.roles.size() > 1 ? OfflineSource(r, 1) : s0;
            float* left = sendLeft - first + base;
            float* right = sendRight - first + base;
            for (int64_t k = k0; k < k1; ++k) {
                left[k] += r.send * r.envelope[size_t(k)] * s0[k];
                right[k] += r.send * r.envelope[size_t(k)] * s1[k];
            }
        }
        if (k1 < r.spanLength) {
            r.spanUsed = std::max(r.spanUsed, k1);
            if (base + r.spanLength > r.total) r.spanUsed = r.spanLength;  // the rest lies past the render
            if (r.spanUsed < r.spanLength) return;
        } else {
            r.spanUsed = r.spanLength;
        }
    }
}

void RenderMixOffline(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer,
                      const std::vector<ResultBlock>& layers, const SpeakerLayout& layout, float* const* outputs,
                      int64_t count, int32_t sampleRate, float gain, float startTime, int channelOrder,
                      float /*spatialAmount*/, float spatialDiffuse, float* sendLeft, float* sendRight) {
    OfflineVoiceRender render;
    BeginOfflineVoiceRender(render, voice, voiceIndex, mixer, layers, layout, count, sampleRate, gain, startTime,
                            channelOrder, spatialDiffuse, sendLeft != nullptr && sendRight != nullptr);
    // One block covering the full count, so the render ends with this call and its state is
    // dropped.
    RenderOfflineVoiceBlock(render, outputs, sendLeft, sendRight, 0, count);
}
