/*
 * Renders a recipe preset to a short mono 16-bit WAV file, on a background thread if asked.
 * RenderRecipePreview builds a scratch project with one event, renders its blocks in a private
 * mixer state, then mixes, normalizes, trims and writes the voices. StartRecipePreview copies the
 * preset and the library data into a job and leaves it in a single waiting place, from which
 * RunPreviews takes it. One mutex guards that place and the running flag, so a new request either
 * reaches the live thread or starts another.
 */
#include "engine/RecipePreviewRender.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "build/BuildRun.h"
#include "build/RecipeEvents.h"
#include "core/Hash.h"
#include "core/MemorySoundFile.h"
#include "build/RecipePreview.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"
#include "library/AudioFileHelpers.h"
#include "library/LibraryCollection.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

// Shares of a voice's length its fades may take.
constexpr float kFadeMinSeconds = 0.015f;
constexpr float kFadeMinShare = 0.03f;
constexpr float kFadeMaxShare = 0.45f;
// Applies to both fades added together, so they cannot overlap even in a very short voice.
constexpr float kFadesTogetherShare = 0.9f;
// Polynomial of the smooth fade curve.
constexpr float kSmoothFadeBend = 1.4196f;
// The envelope gain never falls below this floor.
constexpr float kPreviewEnvelopeFloor = 0.3f;
constexpr float kEnvelopeRange = 0.7f;
constexpr size_t kGainCurvePoints = 256;
constexpr size_t kShapeCurvePoints = 128;

// values read at pos (0..count-1) with linear interpolation.
float ReadLinear(std::span<const float> values, float pos) {
    if (values.empty()) return 0.0f;
    const float last = static_cast<float>(values.size() - 1);
    // Written so that a NaN position also reads the first value; positions past the end read the
    // last one.
    pos = pos > 0.0f ? std::min(pos, last) : 0.0f;
    const size_t i = static_cast<size_t>(pos);
    const size_t next = std::min(i + 1, values.size() - 1);
    return values[i] + (values[next] - values[i]) * (pos - static_cast<float>(i));
}

// Rises from 0 to 1 as q goes from 0 to 1.
float SmoothFade(float q) {
    // r is 0 at both ends, so the curve starts at exactly 0 and ends at exactly 1. Halfway, q =
    // 0.5 gives v = 0.839 and a gain of about 0.70.
    const float r = q * (1.0f - q);
    const float v = r * (kSmoothFadeBend * r + 1.0f) + q;
    return v * v;
}

// A NaN fade fails the comparison with itself and becomes the shortest allowed one.
float ClampFade(float fade, float lo, float hi) { return fade == fade ? std::clamp(fade, lo, hi) : lo; }

float EnvelopeGain(const PreviewVoice& v, float t, float length) {
    float gain = 1.0f;
    const float x = length > 0.0f ? t / length : 0.0f;
    // An envelope of two or more points takes precedence over the gain curve, which is used only
    // at its exact size.
    if (v.envelope.size() >= 2) {
        float value = ReadLinear(v.envelope, x * static_cast<float>(v.envelope.size() - 1));
        value = value == value ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
        value *= v.envelopeScale;
        // A value of 0.5 at scale 1 gives 0.3 + 0.7 * 0.5 = 0.65. Scaled values above 1 count as
        // 1, while negative or NaN ones fall to the floor.
        gain = value >= 0.0f ? kPreviewEnvelopeFloor + kEnvelopeRange * std::min(value, 1.0f) : kPreviewEnvelopeFloor;
    } else if (v.gainCurve.size() == kGainCurvePoints) {
        gain = ReadLinear(v.gainCurve, x * static_cast<float>(kGainCurvePoints - 1));
    }
    // The shape multiplies whatever gain was found above, so the product can go below the envelope
    // floor. Past its span the curve holds its last value.
    if (v.shapeCurve.size() == kShapeCurvePoints) {
        const float span = v.shapeSpan > 0.0f ? v.shapeSpan : length;
        const float at = span > 0.0f ? std::min(1.0f, t / span) : 1.0f;
        gain *= ReadLinear(v.shapeCurve, at * static_cast<float>(kShapeCurvePoints - 1));
    }
    return gain;
}

// Frame i and the next (within frames) of a channel, mixed by frac.
float Interpolate(std::span<const float> channel, int64_t frames, int64_t i, float frac) {
    // The caller must make sure that i lies inside the channel; only the following frame is
    // limited here.
    const int64_t lastFrame = std::min<int64_t>(frames, static_cast<int64_t>(channel.size())) - 1;
    const float a = channel[static_cast<size_t>(i)];
    const float b = channel[static_cast<size_t>(std::min(i + 1, lastFrame))];
    return a + (b - a) * frac;
}

void MixVoice(const PreviewVoice& v, std::vector<float>& mix) {
    const int64_t length = static_cast<int64_t>(mix.size());
    const float voiceLength = static_cast<float>(v.length);
    const float lo = std::max(kFadeMinSeconds, kFadeMinShare * voiceLength);
    // lo wins over the share for short voices, which keeps the range valid for std::clamp.
    const float hi = std::max(lo, kFadeMaxShare * voiceLength);
    // A negative fade means none was set and takes the default.
    float fadeIn = ClampFade(v.fadeIn < 0.0f ? kVoiceDefaultFadeIn : v.fadeIn, lo, hi);
    float fadeOut = ClampFade(v.fadeOut < 0.0f ? kVoiceDefaultFadeOut : v.fadeOut, lo, hi);
    // A voice of 0.02 seconds gets two fades of 0.015, together more than 0.9 * 0.02 = 0.018. Both
    // are scaled by 0.6 to 0.009.
    if (fadeIn + fadeOut > kFadesTogetherShare * voiceLength) {
        const float scale = kFadesTogetherShare * voiceLength / (fadeIn + fadeOut);
        fadeIn *= scale;
        fadeOut *= scale;
    }
    // Both ends are limited to the mix, so the writes below stay inside it.
    const int64_t first = std::clamp<int64_t>(static_cast<int64_t>(v.start * kPreviewRate), 0, length);
    const int64_t end = std::clamp<int64_t>(static_cast<int64_t>((v.start + v.length) * kPreviewRate), 0, length);
    const int64_t leftFrames = static_cast<int64_t>(v.left.size());
    const int64_t rightFrames = static_cast<int64_t>(v.right.size());
    for (int64_t k = first; k < end; ++k) {
        const float t = static_cast<float>(k - first) / static_cast<float>(kPreviewRate);
        // The way through seconds and back can land just under a whole frame; interpolating still
        // gives nearly that frame's value.
        const float pos = t * static_cast<float>(kPreviewRate);
        const int64_t i = static_cast<int64_t>(pos);
        // The audio may be shorter than the voice's stated length; the remainder adds nothing.
        if (i >= v.frames || i >= leftFrames) break;
        const float in = t < fadeIn ? SmoothFade(t / fadeIn) : 1.0f;
        float out = 1.0f;
        if (voiceLength - t < fadeOut) {
            // q falls from 1 to 0 over the fade. Its fourth power drops much faster than the
            // smooth curve: 0.0625 against about 0.70 at the midpoint.
            const float q = (voiceLength - t) / fadeOut;
            out = v.smoothFadeOut ? SmoothFade(q) : q * q * q * q;
        }
        const float frac = pos - static_cast<float>(i);
        float sample = Interpolate(v.left, v.frames, i, frac);
        // Stereo is averaged to mono, 0.8 and 0.4 giving 0.6. Where the right channel has ended,
        // the left one is used alone at full level.
        if (i < rightFrames) sample = 0.5f * (sample + Interpolate(v.right, v.frames, i, frac));
        mix[static_cast<size_t>(k)] += v.gain * in * out * EnvelopeGain(v, t, voiceLength) * sample;
    }
}

bool EncodeWav16(const std::vector<int16_t>& frames, std::string& bytes) {
    MemorySoundFile file;
    SF_INFO info{};
    info.samplerate = kPreviewRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = OpenMemorySoundFileForWrite(file, info);
    if (!sf) return false;
    const sf_count_t count = static_cast<sf_count_t>(frames.size());
    const bool written = sf_write_short(sf, frames.data(), count) == count;
    // Closing lets libsndfile finish the WAV header, so the bytes may be taken only afterwards.
    const bool closed = sf_close(sf) == 0;
    bytes = std::move(file.bytes);
    return written && closed;
}

}  // namespace

float PreviewEventLength(float duration) {
    // NaN fails the comparison with itself and gets the minimum length.
    return duration == duration ? std::clamp(duration, kPreviewMinSeconds, kPreviewMaxSeconds) : kPreviewMinSeconds;
}

SyncEvent PreviewEventOf(const EventPreset& preset) {
    SyncEvent e;
    CopyRecipeDesign(e, preset);
    e.time = preset.syncOffset;
    e.duration = PreviewEventLength(preset.duration);
    e.gain = preset.gain;
    CopyFixedText(e.presetName, preset.name);
    if (preset.shape == ShapeClip && !preset.pinnedFile.empty()) {
        CopyRecipeClip(e, preset);
        e.locked = false;  // the scratch event is built like any other
    }
    return e;
}

int64_t PreviewMixLength(float eventLength, const std::vector<PreviewVoice>& voices) {
    double latest = 0.0;
    for (const PreviewVoice& v : voices) latest = std::max(latest, v.start + v.length);
    // The mix ends with the last voice, or a fixed tail after the event if voices run on longer.
    // Without voices the result is 0, which RenderRecipePreview treats as failure.
    const double seconds = std::min(static_cast<double>(eventLength) + kPreviewTailSeconds, latest);
    return static_cast<int64_t>(seconds * kPreviewRate);
}

std::vector<PreviewVoice> PreviewVoicesOf(const AudioMixerState& state) {
    std::vector<PreviewVoice> voices;
    voices.reserve(state.voices.size());
    for (size_t i = 0; i < state.voices.size(); ++i) {
        const CachedAudio& a = state.voices[i];
        PreviewVoice v;
        v.left = a.samplesLeft;
        v.right = a.samplesRight;
        v.frames = a.length;
        v.start = a.placedStart;
        v.length = a.duration;
        v.gain = a.baseGain * a.normGain;
        v.muted = a.muted;
        // A voice without an entry in the fade lists keeps the default of PreviewVoice.
        if (i < state.voiceFadeIn.size()) v.fadeIn = state.voiceFadeIn[i];
        if (i < state.voiceFadeOut.size()) v.fadeOut = state.voiceFadeOut[i];
        voices.push_back(v);
    }
    return voices;
}

std::vector<float> MixPreviewVoices(const std::vector<PreviewVoice>& voices, int64_t length) {
    // A negative length gives an empty mix.
    std::vector<float> mix(static_cast<size_t>(std::max<int64_t>(length, 0)), 0.0f);
    for (const PreviewVoice& v : voices)
        if (!v.muted) MixVoice(v, mix);
    return mix;
}

void NormalizePreviewMix(std::vector<float>& mix) {
    float peak = 0.0f;
    for (float s : mix) peak = std::max(peak, std::fabs(s));
    // A very quiet mix is left alone rather than blown up. Others are scaled up or down so that
    // their peak meets kPreviewPeak.
    if (!(peak > kPreviewQuietPeak)) return;
    const float scale = kPreviewPeak / peak;
    for (float& s : mix) s *= scale;
}

void TrimPreviewMix(std::vector<float>& mix) {
    size_t end = mix.size();
    while (end > 0 && !(std::fabs(mix[end - 1]) >= kPreviewSilence)) --end;
    // With nothing cut off, the end is kept as mixed and gets no extra fade.
    if (end == mix.size()) return;
    mix.resize(end);
    const size_t n = std::min(end, static_cast<size_t>(kPreviewEndFadeSamples));
    // Counts back from the last sample: with n = 4 the final samples are scaled by 1, 0.75, 0.5
    // and 0.25. An entirely quiet mix has n = 0 and skips the loop.
    for (size_t j = 1; j <= n; ++j) mix[end - j] *= static_cast<float>(j) / static_cast<float>(n);
}

bool WritePreviewWav(const std::string& path, std::vector<float> mix) {
    // The mix is taken by value because it is clamped in place, before the conversion to 16 bits.
    ClampSamples(mix.data(), mix.size());
    std::vector<int16_t> frames(mix.size());
    DitherToInt16(mix.data(), frames.data(), static_cast<int64_t>(mix.size()), SampleDitherSeed(mix));
    std::string bytes;
    if (!EncodeWav16(frames, bytes)) return false;
    // Written beside the target first, so a failed write does not damage an existing preview.
    const std::string temp = path + kPreviewTempSuffix;
    if (!Platform::WriteNewFile(temp.c_str(), bytes.data(), bytes.size())) {
        std::error_code ec;
        // The error_code form does not throw if the temporary file was never created.
        fs::remove(temp, ec);
        return false;
    }
    return ReplaceFileFromTemp(temp, path);
}

bool RenderRecipePreview(const EventPreset& preset, LibraryCollection& collection) {
    if (collection.scanning.load()) return false;
    const std::string path = RecipePreviewPath(preset);
    if (path.empty()) return false;
    std::error_code ec;
    // An error here is not checked; without the folder, writing the file fails later.
    fs::create_directories(fs::path(path).parent_path(), ec);

    const float length = PreviewEventLength(preset.duration);
    ProjectModel model;
    model.totalDuration = length + kPreviewProjectExtraSeconds;
    model.events.push_back(PreviewEventOf(preset));
    // The analysis caches stay: a project build may be reading them.
    BuildEvents(model, collection, 0, -1.0f, -1.0f, false, true, 0);
    if (model.blocks.empty()) return false;
    float earliest = model.blocks.front().startTime;
    for (const ResultBlock& b : model.blocks) earliest = std::min(earliest, b.startTime);
    // Moves the first block to time 0 so the preview opens without a gap: starts of 1.2 and 1.5
    // become 0 and 0.3.
    for (ResultBlock& b : model.blocks) b.startTime -= earliest;

    AudioMixerState state;
    state.Reset(kPreviewRate, static_cast<int>(model.blocks.size()));
    PublishEventGains(state, model.events);  // the rebalance weighs the recipe's gain
    state.RenderAllBlocks(model.blocks, kPreviewRate, model.events.data(),
                          std::min<int>(1, static_cast<int>(model.events.size())), model.scaleType, model.scaleRoot,
                          false, nullptr, nullptr);
    state.RebalanceVoices(true);
    if (state.voices.empty()) return false;
    const std::vector<PreviewVoice> voices = PreviewVoicesOf(state);
    const int64_t mixLength = PreviewMixLength(length, voices);
    if (mixLength < 1) return false;
    std::vector<float> mix = MixPreviewVoices(voices, mixLength);
    NormalizePreviewMix(mix);
    // Comes after normalizing, so the silence threshold is applied to the final level.
    TrimPreviewMix(mix);
    return WritePreviewWav(path, std::move(mix));
}

std::thread& GetRecipePreviewThread() {
    // It has to be joined before the program's statics are destroyed: destroying a joinable
    // std::thread calls std::terminate.
    static std::thread thread;
    return thread;
}

// Copies member by member, so anything more that the build comes to read must be added here as
// well.
std::unique_ptr<LibraryCollection> SnapshotLibraries(const LibraryCollection& collection) {
    auto copy = std::make_unique<LibraryCollection>();
    copy->libraries = collection.libraries;
    copy->keywordIndex = collection.keywordIndex;
    copy->keywordIndexStale = collection.keywordIndexStale;
    copy->sourceIndex = collection.sourceIndex;
    copy->sourceIndexStale = collection.sourceIndexStale;
    copy->sortedWeights = collection.sortedWeights;
    copy->weightsStale = collection.weightsStale;
    copy->indexFolder = collection.indexFolder;
    // Carried over because RenderRecipePreview refuses to work on libraries that are being
    // scanned.
    copy->scanning.store(collection.scanning.load());
    return copy;
}

namespace {
// Owns its preset and library copy, so the thread does not depend on the caller's objects.
struct PreviewJob {
    EventPreset preset;
    std::unique_ptr<LibraryCollection> libraries;
};

// The latest asked-for preview waits here while one renders; the thread
// takes it when done, so starting one never waits for another.
struct PreviewWorker {
    std::mutex mutex;
    std::unique_ptr<PreviewJob> next;
    // Guarded by mutex, like next. It turns false only when the thread has found no job or could
    // not be started.
    bool running = false;
};

PreviewWorker& Worker() {
    static PreviewWorker worker;
    return worker;
}

void RunPreviews(PreviewWorker& worker) {
    for (;;) {
        std::unique_ptr<PreviewJob> job;
        {
            std::lock_guard<std::mutex> lock(worker.mutex);
            if (!worker.next) {
                // Cleared under the same lock that found no job. A request arriving now either was
                // seen by this check or finds running false and starts a new thread.
                worker.running = false;
                RecipePreviewRunning().store(false);
                return;
            }
            // The lock ends with this block, so rendering does not hold up StartRecipePreview.
            job = std::move(worker.next);
        }
        // An exception leaving the thread's function would end the whole program.
        try {
            RenderRecipePreview(job->preset, *job->libraries);
        } catch (...) {
            // a failed preview leaves the previous one; nothing to report
        }
    }
}
}  // namespace

void StartRecipePreview(const EventPreset& preset, LibraryCollection& collection) {
    // What the build reads of the libraries is copied here, on the thread
    // that alone replaces them, so a scan taken in meanwhile changes nothing
    // under the preview.
    auto job = std::make_unique<PreviewJob>(PreviewJob{preset, SnapshotLibraries(collection)});
    PreviewWorker& worker = Worker();
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.next = std::move(job);  // a preview still waiting is replaced: the newer one counts
    // The live thread looks for another job before it stops, so it will pick this one up.
    if (worker.running) return;
    std::thread& thread = GetRecipePreviewThread();
    // Joining while holding the mutex cannot deadlock: the old thread cleared running under it and
    // does not lock it again. Assigning to a thread that is still joinable would terminate the
    // program.
    if (thread.joinable()) thread.join();  // it has left its loop: ends at once
    worker.running = true;
    RecipePreviewRunning().store(true);
    // Creating a thread can throw; the flags are then reset and the job dropped, so a later
    // request can try again.
    try {
        thread = std::thread([&worker] { RunPreviews(worker); });
    } catch (...) {
        worker.running = false;
        worker.next.reset();
        RecipePreviewRunning().store(false);
    }
}
