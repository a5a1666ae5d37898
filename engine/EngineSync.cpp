/*
 * Brings the engine's voices in line with the project's layers, by rendering them all, by patching
 * one event in place or by syncing the whole timeline, and works out the gains that bring events
 * to their bus's loudness target. A full render works on copies taken under blocksMutex and writes
 * back what it settled. Loudness goes through three steps: measure the voices that lack a
 * measurement, derive gains from the results, then store both. Where both locks are held,
 * blocksMutex is taken before engineMutex.
 */
#include "engine/EngineSync.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventGroups.h"
#include "core/LayerUpkeep.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLayerSync.h"
#include "engine/VoiceLinks.h"
#include "library/Loudness.h"
#include "library/WaveformOverview.h"
#include "project/Prefs.h"

namespace {
constexpr float kMeasuredLufsFloor = -900.0f;  // below: not measured
constexpr float kSilentLufs = -90.0f;          // at or below: adds no energy
constexpr float kMinBaseGain = 0.000001f;
constexpr float kSyncMaxRaiseDb = 18.0f;
constexpr float kSyncMaxCutDb = 30.0f;
constexpr float kPeakCeiling = 0.891f;
constexpr int kFallbackRate = 48000;
constexpr float kWeightTolerance = 0.0001f;
constexpr double kLoopDurationTolerance = 0.0001;
constexpr double kPlainDurationTolerance = 0.0005;
constexpr float kMinLoopSeconds = 0.05f;
constexpr float kMaxLoopPitchShift = 0.01f;

// An empty voice does not count, since there is nothing to measure. Either value still at its
// unmeasured mark is enough to measure both again.
bool Unmeasured(const CachedAudio& voice) {
    return voice.length > 0 && (voice.loudness < kMeasuredLufsFloor || voice.peak < 0.0f);
}

VoiceMeasure MeasureVoice(const CachedAudio& voice, size_t index, int rate) {
    // The count is cut to the shortest of the stated length and the buffers present, so the loops
    // below cannot read past a channel.
    int64_t frames = std::min<int64_t>(voice.length, static_cast<int64_t>(voice.samplesLeft.size()));
    const bool stereo = !voice.samplesRight.empty();
    if (stereo) frames = std::min<int64_t>(frames, static_cast<int64_t>(voice.samplesRight.size()));
    VoiceMeasure m;
    m.voice = index;
    m.loudness =
        IntegratedLoudness(voice.samplesLeft.data(), stereo ? voice.samplesRight.data() : nullptr, frames, rate);
    // The largest absolute sample of either channel; peaks between samples are not estimated.
    float peak = 0.0f;
    for (int64_t i = 0; i < frames; ++i) {
        peak = std::max(peak, std::fabs(voice.samplesLeft[i]));
        if (stereo) peak = std::max(peak, std::fabs(voice.samplesRight[i]));
    }
    m.peak = peak;
    return m;
}

// The gain a voice's measurement is taken back through: a Scatter mix's own
// mix gain, any other voice's base gain.
float MeasuredThroughGain(const CachedAudio& voice) {
    // The floor keeps the later division and logarithm away from zero.
    return std::max(voice.isScatterMix ? voice.scatterMixGain : voice.baseGain, kMinBaseGain);
}

// A looped voice's channel at a new length, repeating what it holds. Built
// aside and swapped in under the engine mutex, so the audio thread never sees
// a length its buffers do not have.
std::vector<float> RepeatLoop(const std::vector<float>& loop, int64_t frames) {
    std::vector<float> out;
    // A mono voice's empty right channel stays empty, so the voice stays mono.
    if (loop.empty()) return out;
    out.resize(static_cast<size_t>(std::max<int64_t>(frames, 0)));
    // Wraps around the old content: a loop of 3 samples stretched to 7 gives samples 0, 1, 2, 0,
    // 1, 2, 0. A shorter length simply cuts it.
    for (size_t i = 0; i < out.size(); ++i) out[i] = loop[i % loop.size()];
    return out;
}

// What a render settles on a copy of a layer, the sources it resolved or
// joined included.
void TakeRenderedSources(const ResultBlock& rendered, ResultBlock& layer) {
    CopySettledLayerFields(rendered, layer);
    layer.fileId = rendered.fileId;
    layer.name = rendered.name;
    layer.fmt = rendered.fmt;
    layer.alloyMid = rendered.alloyMid;
    layer.alloyHigh = rendered.alloyHigh;
    layer.alloyEnv = rendered.alloyEnv;
    layer.scatterSources = rendered.scatterSources;
}

}  // namespace

int ProjectSampleRate() { return GetPreferences().projectSampleRate; }

// Reads the layers and the track layout without locking, so the caller holds blocksMutex, as
// RenderAllLayers does. EventNormGains later reads the targets and the switch from the engine.
void UpdateBusLoudnessSettings(ProjectModel& model, AudioMixerState& engine) {
    CountGroupTracks(model.trackLayout, model.blocks);
    engine.normalizeLoudness = model.normalizeLUFS;
    for (int b = 0; b < kMixerGroups && b < kMaxBusses; ++b) engine.groupTargetLufs[b] = model.trackLayout.groups[b].targetLUFS;
}

void ReloadEventSources(ProjectModel& model, AudioMixerState& engine) {
    // The names are copied out under the lock so that the overview calls below run without holding
    // it.
    std::vector<std::string> pinned;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const SyncEvent& e : model.events)
            if (e.shape == ShapeClip && !e.pinnedFile.empty()) pinned.push_back(e.pinnedFile);
    }
    for (const std::string& file : pinned) GetWaveformOverview(file);

    // Capacity 0 leaves the room for voices to the number of layers. Rendering comes first because
    // rebalancing needs the new voices.
    RenderAllLayers(model, engine, ProjectSampleRate(), 0, &engine.renderProgress);
    engine.RebalanceVoices(true);
}

// Snapshots the layers, events and scale, resets the engine, renders the snapshot without holding
// blocksMutex, then copies the settled fields back to the layers that are still in place.
void RenderAllLayers(ProjectModel& model, AudioMixerState& engine, int rate, int voiceCapacity,
                     std::atomic<int32_t>* progress) {
    std::vector<ResultBlock> copies;
    std::vector<SyncEvent> events;
    ScaleType scaleType = 0;
    int32_t scaleRoot = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        UpdateBusLoudnessSettings(model, engine);
        copies = model.blocks;
        events = model.events;
        scaleType = model.scaleType;
        scaleRoot = model.scaleRoot;
    }
    // The layers and events stay free to read (the timeline try-locks them),
    // and a project replaced meanwhile frees nothing this render reads.
    engine.Reset(rate, std::max(voiceCapacity, static_cast<int>(copies.size())));
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        PublishEventGains(engine, events);
    }
    // The voices' curve links point into the copy while it renders; they move
    // to the model's own events before the copy goes, a failed render's too.
    struct LinkToModelEvents {
        ProjectModel& model;
        AudioMixerState& engine;
        // Runs after the write-back's lock is released but before the events copy is destroyed,
        // because locals go in reverse order of declaration. Declaring link above events would
        // leave the voices pointing into freed memory.
        ~LinkToModelEvents() {
            std::lock_guard<std::recursive_mutex> blocksLock(model.blocksMutex);
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            RelinkVoicesToEvents(engine, model.events);
        }
    } link{model, engine};
    engine.RenderAllBlocks(copies, rate, events.data(), static_cast<int>(events.size()), scaleType, scaleRoot, false,
                           nullptr, progress);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // Both position and uid must match. A layer that was edited into another place, added or
    // removed during the render is passed over and keeps its own fields.
    for (size_t i = 0; i < copies.size() && i < model.blocks.size(); ++i)
        if (model.blocks[i].uid == copies[i].uid) TakeRenderedSources(copies[i], model.blocks[i]);
}

// Changes nothing in the engine: each result carries the index of its voice, to be stored later by
// WriteVoiceMeasures. It takes no lock, and the indices hold only while the voice list keeps its
// order.
std::vector<VoiceMeasure> MeasureUnmeasuredVoices(const AudioMixerState& engine) {
    const int engineRate = engine.sampleRate.load();
    const int rate = engineRate > 0 ? engineRate : kFallbackRate;
    std::vector<VoiceMeasure> measured;
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        const CachedAudio& v = engine.voices[i];
        if (v.eventIndex >= 0 && Unmeasured(v)) measured.push_back(MeasureVoice(v, i, rate));
    }
    return measured;
}

std::vector<float> EventNormGains(const AudioMixerState& engine, const std::vector<VoiceMeasure>& measured) {
    const std::vector<CachedAudio>& voices = engine.voices;
    std::vector<float> loudness(voices.size()), peak(voices.size()), norm(voices.size());
    for (size_t i = 0; i < voices.size(); ++i) {
        loudness[i] = voices[i].loudness;
        peak[i] = voices[i].peak;
        norm[i] = voices[i].normGain;
    }
    // Fresh measurements override the stored ones here, so the gains can be computed before
    // anything is written to the voices.
    for (const VoiceMeasure& m : measured) {
        if (m.voice >= voices.size()) continue;
        loudness[m.voice] = m.loudness;
        peak[m.voice] = m.peak;
    }
    std::map<int32_t, std::vector<size_t>> byEvent;
    // Voices without an event are left out and keep the normGain they have.
    for (size_t i = 0; i < voices.size(); ++i)
        if (voices[i].eventIndex >= 0) byEvent[voices[i].eventIndex].push_back(i);
    for (const auto& [event, members] : byEvent) {
        // The first voice's group decides the target for the whole event; the clamp keeps the
        // index inside the table.
        const int group = std::clamp(voices[members.front()].group, 0, kMixerGroups - 1);
        double energy = 0.0, peakSum = 0.0;
        for (size_t i : members) {
            const double g = MeasuredThroughGain(voices[i]);
            // Layers add as power, not as decibels: two at -20 make about -17. Near-silent ones
            // add nothing.
            if (loudness[i] > kSilentLufs) energy += std::pow(10.0, (loudness[i] - 20.0 * std::log10(g)) / 10.0);
            if (peak[i] > 0.0f) peakSum += (peak[i] / g) * (peak[i] / g);
        }
        double b = 1.0;
        if (engine.normalizeLoudness && energy > 0.0) {
            // The change is held between a 30 dB cut and an 18 dB raise, so a very quiet event is
            // not lifted without limit. With normalisation off or no energy, b stays 1.
            double db = std::clamp(engine.groupTargetLufs[group] - 10.0 * std::log10(energy),
                                   -static_cast<double>(kSyncMaxCutDb), static_cast<double>(kSyncMaxRaiseDb));
            b = std::pow(10.0, db / 20.0);
            // The event's peak is estimated as the root of the summed squares. Two layers peaking
            // at 1.0 give 1.414, so b may not exceed 0.63 even when the target asks for more.
            if (peakSum > 0.0) b = std::min(b, kPeakCeiling / std::sqrt(peakSum));
        }
        // Dividing by the voice's own gain cancels it, so the event's layers all end up under the
        // same b.
        for (size_t i : members) norm[i] = static_cast<float>(b / MeasuredThroughGain(voices[i]));
    }
    return norm;
}

void WriteVoiceMeasures(AudioMixerState& engine, const std::vector<VoiceMeasure>& measured) {
    for (const VoiceMeasure& m : measured) {
        if (m.voice >= engine.voices.size()) continue;
        engine.voices[m.voice].loudness = m.loudness;
        engine.voices[m.voice].peak = m.peak;
    }
}

// Takes no lock, so the caller must keep the voice list from changing. The result has one entry
// per voice in the same order, which is why the loop can index voices by it.
void NormalizeEventVoices(AudioMixerState& engine, const std::vector<VoiceMeasure>& measured) {
    const std::vector<float> norm = EventNormGains(engine, measured);
    WriteVoiceMeasures(engine, measured);
    for (size_t i = 0; i < norm.size(); ++i) engine.voices[i].normGain = norm[i];
}

// Patches a Bed event's voices in place when only timing, fades or a loop's length changed, and
// otherwise queues a re-render. It first checks each layer against its voice and notes the steps,
// then builds the longer or shorter loops, and last writes everything in one locked pass. An event
// already waiting for a render is left to it.
void UpdateEventInEngine(ProjectModel& model, AudioMixerState& engine, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return;
    if (model.events[eventIdx].shape != ShapeBed || IsEventRenderPending(model, eventIdx)) return;

    // Held through the whole fast path, so the layer indices kept in the steps stay valid.
    std::unique_lock<std::recursive_mutex> blocksLock(model.blocksMutex);
    std::vector<int> layers;
    for (size_t i = 0; i < model.blocks.size(); ++i)
        if (model.blocks[i].eventIdx == eventIdx) layers.push_back(static_cast<int>(i));

    struct Step {
        int layer;
        size_t voice;
        bool newLength;
        int64_t frames;
    };
    std::vector<Step> steps;
    bool fast;
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        const int rate = ProjectSampleRate();
        size_t voiceCount = std::count_if(engine.voices.begin(), engine.voices.end(),
                                          [&](const CachedAudio& v) { return v.eventIndex == eventIdx; });
        // Equal counts plus a voice found for each layer's uid rule out layers added or removed
        // since the last render. Voices that are not ready also force the slow path.
        fast = rate > 0 && engine.voicesReady.load() && voiceCount == layers.size();
        for (size_t k = 0; fast && k < layers.size(); ++k) {
            const ResultBlock& layer = model.blocks[layers[k]];
            auto it = std::find_if(engine.voices.begin(), engine.voices.end(),
                                   [&](const CachedAudio& v) { return v.blockUid == layer.uid; });
            if (it == engine.voices.end()) {
                fast = false;
                break;
            }
            const CachedAudio& v = *it;
            // Clamped before comparing, so a layer weight of 1.3 still matches a voice that holds
            // 1.0.
            if (std::fabs(v.weight - std::clamp(layer.weight, 0.0f, 1.0f)) > kWeightTolerance) fast = false;
            // Very short layers count as 0.05 seconds: at 48000 Hz a duration of 0.02 still asks
            // for 2400 frames.
            const int64_t frames = static_cast<int64_t>(std::max(layer.duration, kMinLoopSeconds) * rate);
            bool keeps;
            // A loop must match in frames as well as in seconds; a plain voice is only compared in
            // seconds, with a wider tolerance of half a millisecond.
            if (v.looped)
                keeps = v.length == frames && std::fabs(v.duration - layer.duration) <= kLoopDurationTolerance;
            else
                keeps = std::fabs(v.duration - layer.duration) <= kPlainDurationTolerance;
            if (!keeps) {
                // Repeating samples can stand in for a render only if the voice is already a loop
                // with the same fill setting, the layer is practically unshifted in pitch, and
                // sourceFrames covers the new length. A plain voice with a new duration always
                // goes to the re-render.
                bool canLoop = v.looped && v.fillLoop == layer.fillLoop &&
                               std::fabs(layer.pitchShift) <= kMaxLoopPitchShift && v.sourceFrames >= frames;
                if (!canLoop) fast = false;
            }
            steps.push_back({layers[k], static_cast<size_t>(it - engine.voices.begin()), !keeps, frames});
        }
    }
    if (!fast) {
        blocksLock.unlock();  // the re-render reads the layers itself
        InvalidateEventBlocks(model, engine, eventIdx);
        return;
    }

    struct LoopBuffers {
        std::vector<float> left, right;
    };
    std::vector<LoopBuffers> loops(steps.size());
    for (size_t k = 0; k < steps.size(); ++k) {
        if (!steps[k].newLength) continue;
        const CachedAudio& v = engine.voices[steps[k].voice];
        loops[k] = {RepeatLoop(v.samplesLeft, steps[k].frames), RepeatLoop(v.samplesRight, steps[k].frames)};
    }

    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        // The fade lists are matched to voices by index, so they are touched only when both are as
        // long as the voice list.
        const bool fadesParallel =
            engine.voiceFadeIn.size() == engine.voices.size() && engine.voiceFadeOut.size() == engine.voices.size();
        for (size_t k = 0; k < steps.size(); ++k) {
            const Step& s = steps[k];
            ResultBlock& layer = model.blocks[s.layer];
            CachedAudio& v = engine.voices[s.voice];
            if (s.newLength) {
                v.length = static_cast<int32_t>(s.frames);
                v.duration = layer.duration;
                v.renderRate = ProjectSampleRate();
                v.renderFrames = static_cast<int32_t>(static_cast<double>(v.renderRate) * layer.duration);
                v.samplesLeft.swap(loops[k].left);  // the old buffers are freed after unlocking
                v.samplesRight.swap(loops[k].right);
                ++v.loopRegenerations;
                // The layer takes over the voice's chunks, so that the two agree after the length
                // change.
                layer.fillChunks = v.fillChunks;
                changed = true;
            }
            // The placed start includes the layer's deconOffset while startTime does not: 2.0 with
            // an offset of 0.03 plays from 2.03. Both are stored, since SetEventLiveRate measures
            // its shift from startTime.
            const float start = layer.startTime + layer.deconOffset;
            changed |= v.placedStart != start || v.startTime != layer.startTime || v.blockIndex != s.layer;
            v.placedStart = start;
            v.startTime = layer.startTime;
            v.blockIndex = s.layer;
            if (fadesParallel) {
                changed |= engine.voiceFadeIn[s.voice] != layer.fadeIn || engine.voiceFadeOut[s.voice] != layer.fadeOut;
                engine.voiceFadeIn[s.voice] = layer.fadeIn;
                engine.voiceFadeOut[s.voice] = layer.fadeOut;
            }
        }
    }
    // An update that changed nothing leaves the serial alone, so results tied to the current one
    // still fit.
    if (changed) engine.voiceSerial.fetch_add(1);
}

// The order matters: the passes over the layers run first so that the voices are synced to their
// outcome, gains are then computed for the synced voices, and the playhead is set last. The layers
// are used here without a lock of its own.
void RebuildTimelineModel(ProjectModel& model, AudioMixerState& engine, float playheadSeconds) {
    ComputeBlockDensity(model);
    UpdateBlockLanes(model);
    DeconflictLayers(model);
    SyncVoicesToBlocks(engine, model.blocks);
    engine.RebalanceVoices(true);
    engine.Seek(playheadSeconds);
}
