/*
 * Renders a mix of voices block by block and streams it to WAV files, one for the mixdown or one
 * per bus group for stems. WriteMixdown and WriteStems fill a StreamedMixPlan with voice indices
 * and hand it to StreamMixFile, which opens the file and runs the range through RunMixdownPass as
 * often as measuring and rewriting need. A pass starts with new voice, reverb and buffer state, so
 * a later one renders the same mix again from the first sample. The plan borrows the run by
 * pointer, so the run must outlive it. Both writers take names from run.usedNames and add
 * delivered paths to run.written.
 */
#include "delivery/render/MixdownStems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/CLocale.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/FileNames.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/WavExport.h"
#include "delivery/render/OfflineMixRender.h"
#include "delivery/render/ReverbLayoutSpread.h"
#include "delivery/render/ReverbReturnRender.h"
#include "delivery/render/VoiceMix.h"
#include "engine/FrozenMixerView.h"
#include "library/ChannelRoles.h"
#include "library/Loudness.h"
#include "library/TruePeak.h"

namespace {

// Bounds the first normalising gain and also the total of gain and trim over later writes; 30 dB
// is a factor of about 31.6.
constexpr float kLufsMaxChangeDb = 30.0f;
// About 0.0009 dB, far below anything audible.
constexpr float kLufsUnchangedGain = 1e-4f;
// A measured file is written at most this many times: a first pass, one
// turned down to the true-peak ceiling, and passes that give back what the
// limiter took from a normalised file's loudness.
constexpr int kMaxMixWrites = 5;
// A pass lands within this of the target: half the promised tolerance.
constexpr float kLoudnessPassTolerance = 0.05f;
// A true peak this little above the ceiling is at it: no pass for rounding.
constexpr float kTruePeakCeilingSlackDb = 0.01f;

float DecibelsToGain(float db) { return std::pow(10.0f, db / 20.0f); }
// Needs a gain above zero, since zero gives minus infinity. StreamMixFile calls it on the product
// of gains that come from powers of ten.
float GainDecibels(float gain) { return 20.0f * std::log10(gain); }

// A normalising gain within kLufsUnchangedGain of 1 leaves the samples as they are.
void ApplyNormaliseGain(const std::vector<float*>& channels, int64_t count, float gain) {
    // Also serves the trim, which is exactly 1 on a first write, so that write skips the
    // multiplication.
    if (std::fabs(gain - 1.0f) < kLufsUnchangedGain) return;
    for (float* channel : channels)
        for (int64_t i = 0; i < count; ++i) channel[i] *= gain;
}

constexpr int kMixdownStereoChannels = 2;
// Limits the group's name alone; the base name and any print reference come on top.
constexpr size_t kStemNameLimit = 80;
constexpr size_t kMeasureTextBytes = 128;
constexpr float kMixdownSendThreshold = 0.001f;



// One pass over the range: the voices' block streams and the reverb return's.
struct MixdownPass {
    // Borrowed, and read again by RenderMixdownBlock for the layout, so the plan must live as long
    // as the pass.
    const StreamedMixPlan* plan = nullptr;
    std::vector<VoiceMixStream> streams;   // stereo
    std::vector<OfflineVoiceRender> renders;  // speaker layouts and AmbiX
    // True for an offline plan whose diffuse amount passes the threshold; otherwise the send
    // buffers have no size and must not be touched.
    bool sends = false;
    std::vector<float> sendLeft, sendRight;
    ReverbSpreadState spread;
    ReverbReturnStream reverb;
    bool reverbOn = false;
    std::vector<std::vector<float>> buffers;
    // Raw pointers into buffers. Resizing a buffer without rebuilding this list would leave them
    // dangling.
    std::vector<float*> outputs;
    std::vector<float> returnLeft, returnRight;
    std::vector<std::vector<float>> directional;
    // Pointers into directional. Empty means a stereo return, which is how RenderMixdownBlock
    // chooses its path.
    std::vector<float*> directionalOut;
};

// Prepares a pass from its first sample. The buffers hold blockFrames samples, so no later block
// may be longer. Either renders or streams is filled and the other stays empty, which lets
// RenderMixdownBlock loop over both without asking which kind of plan it has.
void BeginMixdownPass(MixdownPass& pass, const StreamedMixPlan& plan, int64_t blockFrames) {
    const WavTargetRun& run = *plan.run;
    const AudioMixerState& mixer = *run.view->mixer;
    pass.plan = &plan;
    // Follows plan.offline rather than IsMultichannelMix: it selects how voices are rendered, not
    // how the file is described.
    const bool multichannel = plan.offline;
    const float diffuse = run.options->spatialDiffuse;
    pass.sends = multichannel && diffuse > kMixdownSendThreshold;
    pass.streams.clear();
    pass.renders.clear();
    // Sized before the loop, so no element moves once its Begin call has run.
    if (multichannel)
        pass.renders.resize(plan.voices.size());
    else
        pass.streams.resize(plan.voices.size());
    for (size_t k = 0; k < plan.voices.size(); ++k) {
        const int index = plan.voices[k];
        // The index is not checked here; whoever fills plan.voices must take it from this same
        // mixer.
        const CachedAudio& voice = mixer.voices[size_t(index)];
        const float gain = MixdownVoiceGain(mixer, voice, plan.withMasterGain ? run.masterGain : 1.0f);
        // lfeSends may be shorter than voices or empty; voices past its end get 0. The value goes
        // to the VoiceMixStream branch alone.
        const float lfe = k < plan.lfeSends.size() ? plan.lfeSends[k] : 0.0f;
        if (multichannel) {
            BeginOfflineVoiceRender(pass.renders[k], voice, index, mixer, *run.layers, plan.layout, run.frames,
                                    run.sampleRate, gain, run.rangeStart, ChannelOrderFallback(), diffuse,
                                    pass.sends);
        } else {
            BeginVoiceMix(pass.streams[k], voice, index, mixer, plan.channels, run.sampleRate, gain, run.rangeStart,
                          run.options->spatialAmount, lfe, false, false, nullptr, nullptr, false);
        }
    }
    pass.buffers.assign(size_t(plan.channels), std::vector<float>(size_t(blockFrames), 0.0f));
    pass.outputs.clear();
    for (std::vector<float>& b : pass.buffers) pass.outputs.push_back(b.data());
    if (pass.sends) {
        pass.sendLeft.assign(size_t(blockFrames), 0.0f);
        pass.sendRight.assign(size_t(blockFrames), 0.0f);
        BeginReverbSpread(pass.spread, run.sampleRate, plan.layout);
    }
    // The reverb options are dereferenced here, so a plan may set reverbReturn only when
    // run.options->reverb is not null, as WriteMixdown ensures. A false from BeginReverbReturn
    // leaves the pass running without reverb and does not fail it.
    pass.reverbOn = plan.reverbReturn &&
                    BeginReverbReturn(pass.reverb, *run.view, *run.options->reverb, run.sampleRate,
                                      double(run.rangeLength), double(run.rangeStart), multichannel);
    if (!pass.reverbOn) return;
    pass.returnLeft.assign(size_t(blockFrames), 0.0f);
    pass.returnRight.assign(size_t(blockFrames), 0.0f);
    pass.directional.clear();
    pass.directionalOut.clear();
    if (multichannel) {
        pass.directional.assign(kReverbReturnDirections, std::vector<float>(size_t(blockFrames), 0.0f));
        for (std::vector<float>& d : pass.directional) pass.directionalOut.push_back(d.data());
    }
}

// Mixes output samples first .. first + count - 1 into the pass's buffers.
void RenderMixdownBlock(MixdownPass& pass, int64_t first, int64_t count) {
    // Clears just count samples. In a short last block the rest still holds the previous block, so
    // nothing after this may read past count.
    for (std::vector<float>& b : pass.buffers) std::fill_n(b.begin(), count, 0.0f);
    for (VoiceMixStream& stream : pass.streams) MixVoiceBlock(stream, pass.outputs.data(), first, count);
    if (pass.sends) {
        std::fill_n(pass.sendLeft.begin(), count, 0.0f);
        std::fill_n(pass.sendRight.begin(), count, 0.0f);
    }
    for (OfflineVoiceRender& render : pass.renders)
        RenderOfflineVoiceBlock(render, pass.outputs.data(), pass.sends ? pass.sendLeft.data() : nullptr,
                                pass.sends ? pass.sendRight.data() : nullptr, first, count);
    // Waits until the last voice has rendered, because the voices share one send pair and it is
    // spread into the layout once per block.
    if (pass.sends)
        SpreadReverbSendsBlock(pass.spread, pass.sendLeft.data(), pass.sendRight.data(), count, pass.outputs.data());
    if (!pass.reverbOn) return;
    // May yield fewer samples than asked for. Only the n returned are mixed in, and with none the
    // block keeps its voices alone.
    const int64_t n = RenderReverbReturnBlock(pass.reverb, count, pass.returnLeft.data(), pass.returnRight.data(),
                                              pass.directionalOut.empty() ? nullptr : pass.directionalOut.data());
    if (n < 1) return;
    // The stereo return is added to outputs 0 and 1, so a plan taking this path needs at least two
    // rendered channels.
    if (pass.directionalOut.empty()) {
        for (int64_t i = 0; i < n; ++i) {
            pass.outputs[0][i] += pass.returnLeft[size_t(i)];
            pass.outputs[1][i] += pass.returnRight[size_t(i)];
        }
        return;
    }
    MixReverbReturnToLayout(pass.directionalOut.data(), kReverbReturnDirections, n, pass.plan->layout,
                            pass.outputs.data());
}

// Renders the whole range once, handing each block to `onBlock`(count).
template <typename OnBlock>
void RunMixdownPass(MixdownPass& pass, const StreamedMixPlan& plan, int64_t blockFrames, OnBlock onBlock) {
    const WavTargetRun& run = *plan.run;
    BeginMixdownPass(pass, plan, blockFrames);
    // blockFrames must be positive or the loop would not advance. With 10000 frames and blocks of
    // 4096 the counts are 4096, 4096 and 1808. A range of no frames calls onBlock not once.
    for (int64_t first = 0; first < run.frames; first += blockFrames) {
        const int64_t count = std::min(blockFrames, run.frames - first);
        RenderMixdownBlock(pass, first, count);
        // A callback returning false ends the pass early, and the pass reports nothing about it.
        // StreamMixFile takes its verdict from CloseBwfBlockWriter afterwards.
        if (!onBlock(count)) return;
    }
}

// How a file's loudness is weighed, said beside every figure: meters that
// weigh every rear channel 1.41 read a rear-heavy surround mix up to 1.5 LU
// higher.
constexpr const char* kWeightingPair = "BS.1770-4";
constexpr const char* kWeightingByAngle = "BS.1770-4, channels weighted by speaker angle";
constexpr const char* kWeightingOnW = "BS.1770-4 on W alone";

// BS.1770-4 channel weights by where each speaker stands (the sides 1.41,
// the LFE not at all). An AmbiX file is measured on W alone, the
// omnidirectional component that holds the sound field's pressure.
std::vector<double> LoudnessWeights(const StreamedMixPlan& plan) {
    // Starts every channel at full weight, so one for which the layout lists no role still counts.
    std::vector<double> weights(size_t(plan.channels), 1.0);
    if (plan.layout.ambisonic) {
        // W is taken to be channel 0. The plan needs at least one channel, since the fill starts
        // one past the beginning.
        std::fill(weights.begin() + 1, weights.end(), 0.0);
        return weights;
    }
    for (size_t c = 0; c < weights.size() && c < plan.layout.roles.size(); ++c)
        weights[c] = LoudnessWeightOfRole(plan.layout.roles[c]);
    return weights;
}

// Why a normalised file stayed below its target, after its figures; empty
// when it reached it.
std::string HeldBelowTargetText(const StreamedMixMeasure& measure, float target) {
    if (measure.held == LoudnessHeld::kNo) return std::string();
    // With a target of -16 and a measured -17.2 the text says 1.2 dB below.
    const double below = double(target - measure.loudness);
    if (measure.held == LoudnessHeld::kPeakCeiling)
        return CLocale::FormatString(" - %.1f dB below the %g LUFS target, held by the %g dBTP true-peak ceiling", below,
                                     double(target), double(kTruePeakCeilingDb));
    if (measure.held == LoudnessHeld::kMostRaise)
        return CLocale::FormatString(" - %.1f dB below the %g LUFS target, raised by %g dB, the most it is", below,
                                     double(target), double(kLufsMaxChangeDb));
    // What remains is kLimiter: neither the ceiling nor the largest raise stood in the way.
    return CLocale::FormatString(" - %.1f dB below the %g LUFS target, held by the export limiter", below,
                                 double(target));
}

const char* LoudnessWeightingText(const StreamedMixPlan& plan) {
    if (plan.layout.ambisonic) return kWeightingOnW;
    return plan.monoFile || !IsMultichannelMix(plan) ? kWeightingPair : kWeightingByAngle;
}

// Loudness and true peak of the channels a file keeps, fed block by block.
struct MixdownMeters {
    // Its channels are numbered by position in measured, not by file channel; AddMixdownMeters
    // translates between the two.
    LoudnessMeter loudness;
    std::vector<int> measured;  // channels with a weight
    TruePeakMeter truePeak;
    int kept = 0;
};

void BeginMixdownMeters(MixdownMeters& meters, const StreamedMixPlan& plan) {
    const WavTargetRun& run = *plan.run;
    const std::vector<double> all = LoudnessWeights(plan);
    std::vector<double> weights;
    meters.measured.clear();
    for (size_t c = 0; c < all.size(); ++c) {
        // Channels without weight are left out altogether. With six channels and a weight of 0 on
        // channel 3, measured becomes 0, 1, 2, 4, 5, and meter channel 3 is fed from output 4.
        if (!(all[c] > 0.0)) continue;
        meters.measured.push_back(int(c));
        weights.push_back(all[c]);
    }
    BeginLoudness(meters.loudness, run.frames, run.sampleRate, weights);
    // A mono file keeps output 0 alone, so peaks in the other rendered channels do not count
    // towards its true peak.
    meters.kept = plan.monoFile ? 1 : plan.channels;
    BeginTruePeak(meters.truePeak, meters.kept);
}

void AddMixdownMeters(MixdownMeters& meters, float* const* outputs, int64_t count, bool withTruePeak) {
    for (size_t k = 0; k < meters.measured.size(); ++k)
        AddLoudness(meters.loudness, int(k), outputs[meters.measured[k]], 1, count);
    // The measuring pass needs loudness only and skips the true-peak work; each write asks for
    // both.
    if (!withTruePeak) return;
    for (int c = 0; c < meters.kept; ++c) AddTruePeak(meters.truePeak, c, outputs[c], 1, count);
}

// The file's loudness over a whole first pass.
float MeasureMixdownLoudness(const StreamedMixPlan& plan, int64_t blockFrames) {
    // Taken before any gain or limiting, so the result says how far the raw mix is from the
    // target. What the limiter costs shows up only when the written file is measured.
    MixdownMeters meters;
    BeginMixdownMeters(meters, plan);
    MixdownPass pass;
    RunMixdownPass(pass, plan, blockFrames, [&](int64_t count) {
        AddMixdownMeters(meters, pass.outputs.data(), count, false);
        return true;
    });
    return FinishLoudness(meters.loudness);
}

// The peak of the plain render over the channels the file keeps, for the writer's never-clip gain.
float MeasureMixdownPeak(const StreamedMixPlan& plan, int64_t blockFrames) {
    // Stays 0 for an empty range. The caller multiplies the result by the file's gain.
    float peak = 0.0f;
    const size_t kept = plan.monoFile ? 1 : size_t(plan.channels);
    MixdownPass pass;
    RunMixdownPass(pass, plan, blockFrames, [&](int64_t count) {
        // std::max keeps its first argument when the second is NaN, so a NaN sample does not
        // replace the peak found so far.
        for (size_t c = 0; c < kept; ++c)
            for (int64_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(pass.outputs[c][i]));
        return true;
    });
    return peak;
}

// Some voice of the plan, or its layer's sources, should be heard in its file.
bool PlanSourcesAudible(const StreamedMixPlan& plan) {
    const AudioMixerState& mixer = *plan.run->view->mixer;
    // Stops at the first voice that should be heard; a plan without voices gives false.
    return std::any_of(plan.voices.begin(), plan.voices.end(), [&](int i) {
        const CachedAudio& voice = mixer.voices[size_t(i)];
        return VoiceSourceAudible(voice, mixer, LayerOfVoice(voice, *plan.run->layers));
    });
}

}  // namespace

// Keeps the address of run and fills in the layout side alone. Voices and the reverb return are
// left for the caller to set.
StreamedMixPlan MixPlanForTarget(const WavTargetRun& run) {
    StreamedMixPlan plan;
    plan.run = &run;
    if (run.options->layoutCode != kLayoutCodeStereo) {
        plan.layout = MakeSpeakerLayout(run.options->layoutCode);
        // A layout that lists no roles keeps the default of two channels.
        if (!plan.layout.roles.empty()) plan.channels = int(plan.layout.roles.size());
        plan.offline = true;
    }
    return plan;
}

bool IsMultichannelMix(const StreamedMixPlan& plan) {
    // An offline plan counts as multichannel even with two channels, so its file carries the
    // layout's own mask, name and track names.
    return plan.offline || plan.channels != kMixdownStereoChannels || plan.layout.ambisonic;
}

// Measures first where needed, then writes the file up to kMaxMixWrites times. A stem takes two
// renders, one for its peak and one to write; a limited mixdown without normalising takes one; a
// normalised mixdown takes one to measure and then one to five writes. False means that opening or
// closing a write failed.
bool StreamMixFile(const StreamedMixPlan& plan, const StreamedMixFinish& finish, const std::string& path,
                   const std::string& description, int64_t blockFrames) {
    const WavTargetRun& run = *plan.run;
    const AudioMixerState& mixer = *run.view->mixer;
    float gain = finish.gain;
    // When normalising, the computed gain replaces finish.gain rather than adding to it.
    if (finish.normalise) gain = LufsNormaliseGain(MeasureMixdownLoudness(plan, blockFrames), run.options->targetLufs);
    // A limited file cannot clip; a dry one is measured first so the writer can keep it below full scale.
    const float peak = finish.limit ? 0.0f : MeasureMixdownPeak(plan, blockFrames) * gain;

    BwfFileSpec spec;
    spec.path = path;
    spec.channels = plan.monoFile ? 1 : plan.channels;
    spec.sampleRate = run.sampleRate;
    spec.startSeconds = run.timeReference;
    spec.description = description;
    const char* ixml = run.options->IxmlText();
    // Guarded because a std::string must not be assigned from a null pointer.
    if (ixml != nullptr) spec.ixml = ixml;
    // A mono file drops the mask, the ambisonic flag and the track names, even when the plan
    // renders a full layout.
    const bool multichannel = !plan.monoFile && IsMultichannelMix(plan);
    if (multichannel) {
        spec.channelMask = plan.layout.channelMask;
        spec.ambisonic = plan.layout.ambisonic;
        spec.extensible = plan.layout.extensible;
    }
    if (!plan.monoFile)
        spec.trackNames = LayoutTrackNames(multichannel ? plan.layout : MakeSpeakerLayout(kLayoutCodeStereo));
    const BwfWriterKind kind =
        plan.monoFile ? BwfWriterKind::kClipMono : multichannel ? BwfWriterKind::kMulti : BwfWriterKind::kStereo;
    const bool measure = finish.measure != nullptr;
    const float target = run.options->targetLufs;
    // The limiter holds sample peaks only: a file whose interpolated peak
    // still passes the ceiling is written once more, turned down by the
    // overshoot, which scales its true peak exactly. What the limiter takes
    // from a normalised file's loudness the next pass gives back, as far as
    // the ceiling and the largest raise allow.
    float trim = 1.0f;
    // The loop has no condition and ends by a return: on the last write `another` is false, so
    // neither branch that continues can be taken. Writer, meters, limiter envelope and pass are
    // made anew each time, so writes differ by trim alone.
    for (int write = 1;; ++write) {
        BwfBlockWriter writer;
        if (!OpenBwfBlockWriter(writer, kind, spec, run.frames, peak)) return false;
        MixdownMeters meters;
        if (measure) BeginMixdownMeters(meters, plan);
        float envelope = 0.0f;
        MixdownPass pass;
        RunMixdownPass(pass, plan, blockFrames, [&](int64_t count) {
            // The gain goes in before the limiter and the trim after it. The limiter therefore
            // sees the same signal on each write, and a change of trim moves the finished file's
            // level by just that amount. With the trim ahead of it, the limiter would react
            // differently and the corrections would not add up.
            ApplyNormaliseGain(pass.outputs, count, gain);
            if (finish.limit) LimitChannelsForExport(mixer, envelope, pass.outputs.data(), plan.channels, count);
            ApplyNormaliseGain(pass.outputs, count, trim);
            // Measured last, on the very samples handed to the writer.
            if (measure) AddMixdownMeters(meters, pass.outputs.data(), count, true);
            return AppendBwfBlock(writer, pass.outputs.data(), count);
        });
        if (!CloseBwfBlockWriter(writer)) return false;
        // Both results are overwritten on each write, so the caller ends up with those of the file
        // that stays.
        if (finish.writtenPeak != nullptr) *finish.writtenPeak = writer.writtenPeak;
        if (finish.appliedGain != nullptr) *finish.appliedGain = gain * trim;
        if (!measure) return true;
        const float truePeakDb = PeakDecibels(FinishTruePeak(meters.truePeak));
        const float loudness = FinishLoudness(meters.loudness);
        const bool another = write < kMaxMixWrites;
        // Comes before the loudness check, as a file over the ceiling must come down whatever its
        // loudness. At -0.4 dBTP against -1 the step is -0.6 dB and the trim is multiplied by
        // about 0.933.
        if (another && truePeakDb > kTruePeakCeilingDb + kTruePeakCeilingSlackDb) {
            trim *= DecibelsToGain(kTruePeakCeilingDb - truePeakDb);
            std::printf("[ExportWAV] true peak %.1f dBTP above %.1f dBTP - written %.2f dB lower\n",
                        double(truePeakDb), double(kTruePeakCeilingDb), double(kTruePeakCeilingDb - truePeakDb));
            continue;
        }
        LoudnessHeld held = LoudnessHeld::kNo;
        // Silence is left out: its distance to the target would ask for a huge raise.
        if (finish.normalise && loudness > kLoudnessNone) {
            const float shortfall = target - loudness;
            const float roomToCeiling = kTruePeakCeilingDb - truePeakDb;
            const float roomToMostRaise = kLufsMaxChangeDb - GainDecibels(gain * trim);
            // The smallest of the three wins. With a target of -14, a loudness of -14.8, a true
            // peak of -1.5 and 12 dB of gain so far, the values are 0.8, 0.5 and 18, so the step
            // is 0.5 dB. The next write lands near -14.3 at the ceiling and is reported as held by
            // it.
            const float step = std::min({shortfall, roomToCeiling, roomToMostRaise});
            // A file above its target may always be turned down. One below it is rewritten only
            // for a real raise, since a negative step would take it further away.
            if (another && std::fabs(step) > kLoudnessPassTolerance && (shortfall < 0.0f || step > 0.0f)) {
                trim *= DecibelsToGain(step);
                std::printf("[ExportWAV] written at %.2f LUFS - once more %+.2f dB\n", double(loudness), double(step));
                continue;
            }
            // Ties go to the ceiling. kLimiter is reached when both rooms exceed the shortfall;
            // the step would then have been the whole shortfall, so the writes must have run out.
            if (shortfall > kLoudnessTargetTolerance)
                held = roomToCeiling <= shortfall && roomToCeiling <= roomToMostRaise ? LoudnessHeld::kPeakCeiling
                       : roomToMostRaise <= shortfall                                 ? LoudnessHeld::kMostRaise
                                                                                      : LoudnessHeld::kLimiter;
        }
        finish.measure->loudness = loudness;
        finish.measure->truePeakDb = truePeakDb;
        finish.measure->held = held;
        finish.measure->measured = true;
        return true;
    }
}

float LufsNormaliseGain(float loudness, float targetLufs) {
    // Written as a negated comparison so that a NaN loudness also returns 1.
    if (!(loudness > kLoudnessNone)) return 1.0f;
    float d = targetLufs - loudness;
    // A NaN target falls to the largest cut, so a bad number makes the file quiet instead of loud.
    // In the plain case, -23 measured against -14 gives 9 dB and a gain of about 2.82.
    if (std::isnan(d) || d < -kLufsMaxChangeDb) d = -kLufsMaxChangeDb;
    if (d > kLufsMaxChangeDb) d = kLufsMaxChangeDb;
    std::printf("[ExportWAV] LUFS normalise: %.1f \u2192 %.1f LUFS (%.1f dB)\n", double(loudness), double(targetLufs),
                double(d));
    return std::pow(10.0f, d / 20.0f);
}

float LufsNormaliseGain(const float* left, const float* right, int64_t count, int sampleRate, float targetLufs) {
    if (count <= 0) return 1.0f;
    return LufsNormaliseGain(IntegratedLoudness(left, right, count, sampleRate), targetLufs);
}

void NormaliseChannelsToLufs(const std::vector<float*>& channels, int64_t count, int sampleRate, float targetLufs) {
    if (channels.empty()) return;
    // A single channel is measured with a null right side.
    const float g =
        LufsNormaliseGain(channels[0], channels.size() >= 2 ? channels[1] : nullptr, count, sampleRate, targetLufs);
    ApplyNormaliseGain(channels, count, g);
}

// The envelope carries over from call to call, so blocks must arrive in order and a file must keep
// one envelope from start to end.
void LimitChannelsForExport(const AudioMixerState& mixer, float& envelope, float* const* channels, int channelCount,
                            int64_t count) {
    if (channelCount < 1 || !channels) return;
    for (int64_t i = 0; i < count; ++i) {
        float peak = 0.0f;
        // The loudest channel sets one gain for all of them, so limiting does not shift the
        // balance between speakers.
        for (int c = 0; c < channelCount; ++c) peak = std::max(peak, std::fabs(channels[c][i]));
        const float g =
            LimiterGainForPeak(envelope, peak, mixer.limiterCeiling, mixer.limiterAttack, mixer.limiterRelease);
        for (int c = 0; c < channelCount; ++c) channels[c][i] = SoftClip(channels[c][i] * g);
    }
}

float MixdownVoiceGain(const AudioMixerState& mixer, const CachedAudio& voice, float masterGain) {
    // Clamped because the group is used as an index into groupGains.
    const int group = std::clamp(voice.group, 0, kMixerGroups - 1);
    return masterGain * mixer.groupGains[size_t(group)];
}

// Returns 1 for a delivered file, 0 when the file was written but did not stand, and -1 when
// writing failed. All three outcomes leave an entry through AddExportedFile, the last two with an
// empty path.
int WriteMixdown(WavTargetRun& run) {
    const AudioMixerState& mixer = *run.view->mixer;
    StreamedMixPlan plan = MixPlanForTarget(run);
    // Takes each voice of the mixer without the filtering that WriteStems does.
    for (size_t i = 0; i < mixer.voices.size(); ++i) plan.voices.push_back(int(i));
    plan.reverbReturn = run.options->reverb != nullptr && run.options->reverb->enabled;
    const bool multichannel = IsMultichannelMix(plan);
    const int channels = plan.channels;
    const char* layoutText = multichannel ? plan.layout.name : "stereo";
    // Made before the file name, which may carry its print token.
    const PrintIdentity identity = NewFileIdentity(run, "mixdown", channels, layoutText);
    const std::string fileName = AppendPrintRef(run.options->printRefInNames,
                                                UniqueFileName(run.usedNames, run.baseName), identity.printToken);
    const std::string path = run.folder + fileName + ".wav";
    ShowDeliveryStep("Mix", 1, 1, fileName + ".wav");
    StreamedMixFinish finish;
    finish.normalise = run.options->normaliseLoudness;
    finish.limit = true;
    StreamedMixMeasure measure;
    // The measure goes along only when normalising. Without it StreamMixFile writes once and does
    // not check the true-peak ceiling.
    if (finish.normalise) finish.measure = &measure;
    float writtenPeak = 0.0f;
    finish.writtenPeak = &writtenPeak;
    finish.appliedGain = run.options->writtenMixGain;
    bool ok = StreamMixFile(plan, finish, path, fileName, run.blockFrames);
    // Asked only after a successful write. The audibility check goes in as a callable, to be
    // weighed with the written peak.
    if (ok && !DeliveredFileStands(path, writtenPeak, [&] { return PlanSourcesAudible(plan); })) {
        AddExportedFile(run, identity, std::string(), "mixdown", channels, layoutText, 0.0, 0.0, -1);
        return 0;
    }
    ExportedFile* record = AddExportedFile(run, identity, ok ? path : std::string(), "mixdown", channels, layoutText,
                                           double(run.frames) / run.sampleRate, run.timeReference, -1);
    if (!ok) return -1;
    run.written.push_back(path);
    if (measure.measured) {
        const char* weighting = LoudnessWeightingText(plan);
        if (record != nullptr) {
            record->measured = true;
            record->loudnessLufs = measure.loudness;
            record->truePeakDb = measure.truePeakDb;
            record->loudnessWeighting = weighting;
        }
        // Only the figures go through the fixed buffer, where snprintf would cut them off; the
        // text on a missed target is joined as a string.
        char figures[kMeasureTextBytes];
        std::snprintf(figures, sizeof figures, " %.1f LUFS (%s), %.1f dBTP", double(measure.loudness), weighting,
                      double(measure.truePeakDb));
        const std::string note = fileName + ".wav" + figures + HeldBelowTargetText(measure, run.options->targetLufs);
        AppendExportNote(note);
        std::printf("[ExportWAV] %s\n", note.c_str());
    }
    if (multichannel)
        std::printf("[ExportWAV] %s mixdown written to %s\n", plan.layout.name, path.c_str());
    else
        std::printf("[ExportWAV] Mixdown written to %s\n", path.c_str());
    return 1;
}

int32_t StemGroupOfVoice(const CachedAudio& voice, const std::vector<ResultBlock>& layers) {
    const ResultBlock* layer = LayerOfVoice(voice, layers);
    // Returned as it stands, without clamping: a group outside the active buses matches no stem in
    // WriteStems.
    return layer ? layer->group : voice.group;
}

bool IsUnplacedVoice(const CachedAudio& voice, const std::vector<ResultBlock>& layers) {
    const ResultBlock* layer = LayerOfVoice(voice, layers);
    // A voice without a layer counts as placed.
    return layer && layer->foldState == FoldLeftOut;
}

// Works in two rounds: the first sorts voices into one plan per bus and counts the stems, so that
// the second can show progress out of a known total. Buses without voices get no file.
int WriteStems(WavTargetRun& run) {
    const AudioMixerState& mixer = *run.view->mixer;
    const std::vector<ResultBlock>& layers = *run.layers;
    const int busCount = ActiveBusCount(*run.layout);
    // Guards against a negative bus count, which would turn into a huge size.
    std::vector<StreamedMixPlan> plans(size_t(std::max(busCount, 0)), MixPlanForTarget(run));
    int total = 0;
    for (int32_t g = 0; g < busCount; ++g) {
        for (size_t i = 0; i < mixer.voices.size(); ++i) {
            const CachedAudio& voice = mixer.voices[i];
            // A voice has one group, so it lands in at most one stem.
            if (voice.muted || voice.length < 1 || StemGroupOfVoice(voice, layers) != g ||
                IsUnplacedVoice(voice, layers) || VoicePlaysNothing(&voice, LayerOfVoice(voice, layers)))
                continue;
            plans[size_t(g)].voices.push_back(int(i));
        }
        total += plans[size_t(g)].voices.empty() ? 0 : 1;
    }
    int written = 0, step = 0;
    for (int32_t g = 0; g < busCount; ++g) {
        const StreamedMixPlan& plan = plans[size_t(g)];
        if (plan.voices.empty()) continue;
        const bool multichannel = IsMultichannelMix(plan);
        const PrintIdentity identity =
            NewFileIdentity(run, "stem", plan.channels, multichannel ? plan.layout.name : "stereo");
        const std::string stemName = run.baseName + " - " + SanitizeFileName(run.layout->groups[g].name, kStemNameLimit);
        const std::string fileName = AppendPrintRef(run.options->printRefInNames,
                                                    UniqueFileName(run.usedNames, stemName), identity.printToken);
        const std::string path = run.folder + fileName + ".wav";
        ShowDeliveryStep("Stems", ++step, total, fileName + ".wav");
        float writtenPeak = 0.0f;
        StreamedMixFinish finish;
        finish.writtenPeak = &writtenPeak;
        // Without normalise or limit, StreamMixFile measures the peak first and then writes once
        // at this gain. It multiplies the master and group gains already in each voice, since
        // withMasterGain stays true.
        finish.gain = run.options->mixGain;
        const bool ok = StreamMixFile(plan, finish, path, fileName, run.blockFrames);
        // A failed write skips the check and is dealt with through ok below, after it has been
        // recorded.
        const bool stands = !ok || DeliveredFileStands(path, writtenPeak, [&] { return PlanSourcesAudible(plan); });
        AddExportedFile(run, identity, ok && stands ? path : std::string(), "stem", plan.channels,
                        multichannel ? plan.layout.name : "stereo", double(run.frames) / run.sampleRate,
                        run.timeReference, -1);
        // Ends the remaining stems too. Paths of stems already finished stay in run.written
        // although the result is -1.
        if (!ok) return -1;
        // A stem that did not stand has its entry with an empty path and is not counted, but the
        // stems after it are still written.
        if (!stands) continue;
        run.written.push_back(path);
        ++written;
    }
    return written;
}
