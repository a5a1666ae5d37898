/*
 * Runs two passes over the mixer's voices, then counts what still cannot be read. The first pass
 * turns failed voices into released ones and renders released voices again from their layers. The
 * second reads streamed voices into memory, and it has to come second because a fresh render can
 * itself leave a voice streamed. Both passes list their targets under the engine mutex, do the
 * slow work without it, and lock again to compare identity before installing anything. The count
 * comes last because it reads the failure flags the first pass may have changed.
 */
#include "delivery/render/ExportVoiceMaterialise.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "core/TextUtil.h"
#include "delivery/ExportRunReport.h"
#include "delivery/render/OfflineMixRender.h"
#include "engine/AudioMixerState.h"
#include "library/Resampling.h"

namespace {

// A voice's identity when it was listed. The index alone is not enough, because the voice list can
// change while the mutex is free, so the layer index and uid are compared again later.
struct MaterialiseRender {
    size_t voice = 0;
    int32_t layer = -1;
    int32_t layerUid = -1;
};

// The length is part of the identity here: the loaded buffers are cut to it, so a voice whose
// length has changed must not receive them.
struct MaterialiseLoad {
    size_t voice = 0;
    int32_t layerUid = -1;
    int32_t length = 0;
};

// A null filter passes every voice, whereas an empty set passes none.
bool PassesMaterialiseFilter(const CachedAudio& voice, const std::set<int32_t>* filter) {
    return filter == nullptr || filter->count(voice.eventIndex) != 0;
}

// Call with the engine mutex held. The bounds test comes first because the voice list may have
// shrunk. A voice that is no longer released was filled by someone else in the meantime, and a
// changed rate would make the render the wrong length, so both refuse.
bool StillRenderTarget(const AudioMixerState& mixer, const MaterialiseRender& r, int rate) {
    if (r.voice >= mixer.voices.size() || mixer.sampleRate.load() != rate) return false;
    const CachedAudio& v = mixer.voices[r.voice];
    return v.released && v.blockIndex == r.layer && v.blockUid == r.layerUid;
}

// The rendered result into the live voice; its old handles go to the scratch voice.
void TakeOverRender(CachedAudio& voice, CachedAudio& done) {
    // Swapping rather than moving leaves the old buffers in done, so the caller decides when they
    // are freed. Fields not handled here, such as placedStart and the block identity, keep the
    // live voice's values.
    voice.samplesLeft.swap(done.samplesLeft);
    voice.samplesRight.swap(done.samplesRight);
    voice.nativeChannels.swap(done.nativeChannels);
    voice.nativeEntry.swap(done.nativeEntry);
    voice.nativeMultichannel.swap(done.nativeMultichannel);
    voice.pagedSource.swap(done.pagedSource);
    voice.pagedSourceAlt.swap(done.pagedSourceAlt);
    voice.length = done.length;
    voice.frames = done.frames;
    voice.duration = done.duration;
    voice.stereo = done.stereo;
    voice.hasNativeChannels = done.hasNativeChannels;
    voice.loudness = done.loudness;
    voice.peak = done.peak;
    voice.fillChunks = done.fillChunks;
    voice.segments = done.segments;
    voice.segmentCount = done.segmentCount;
    voice.segmentFrames = done.segmentFrames;
    voice.streamSegments = done.streamSegments;
    voice.streamSegmentsValid = done.streamSegmentsValid;
    voice.sourceFrames = done.sourceFrames;
    voice.ratio = done.ratio;
    voice.streamed = done.streamed;
    voice.isScatterMix = done.isScatterMix;
    voice.sourceFailed = done.sourceFailed;
    voice.readerFlag = done.readerFlag;
    // Must follow the swaps and copies above: it tests the new source handle, and the plain copy
    // of hasNativeChannels would overwrite it.
    if (voice.streamed && voice.pagedSourceAlt) voice.hasNativeChannels = true;
    // From here StillRenderTarget refuses this voice, so a second result for the same listing
    // cannot be installed.
    voice.released = false;
}

// Steps 1 and 2: unreadable voices are made pending, then every pending
// voice is rendered again from its layer.
void RenderPendingVoices(AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                         const std::set<int32_t>* filter) {
    std::vector<MaterialiseRender> listed;
    std::vector<VoiceBuffers> held;  // released after the lock
    int rate = 0;
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        // Read under the same lock as the listing, so one rate serves every render in this pass
        // and is the one the later checks compare with.
        rate = mixer.sampleRate.load();
        for (size_t i = 0; i < mixer.voices.size(); ++i) {
            CachedAudio& v = mixer.voices[i];
            if (!PassesMaterialiseFilter(v, filter) || !LayerOfVoice(v, layers)) continue;
            // The released test on the next line has to come after this swap, since a failed voice
            // is listed only once it counts as released.
            if (v.sourceFailed && !v.released) SwapVoiceBuffers(mixer, v, held.emplace_back());
            if (v.released) listed.push_back({i, v.blockIndex, v.blockUid});
        }
    }
    // Frees the old buffers before the first render, so they do not sit in memory beside the new
    // ones.
    held.clear();
    for (const MaterialiseRender& r : listed) {
        CachedAudio scratch;
        {
            std::lock_guard<std::mutex> lock(mixer.engineMutex);
            // Earlier renders in this loop take time, so a voice that changed since the listing is
            // dropped before any work is spent on it.
            if (!StillRenderTarget(mixer, r, rate)) continue;
            scratch = mixer.voices[r.voice];
        }
        mixer.FillVoice(scratch, layers[size_t(r.layer)], rate, true);
        if (MaterialiseRenderedHookForTests() != nullptr) MaterialiseRenderedHookForTests()(mixer, r.voice);
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        if (StillRenderTarget(mixer, r, rate)) TakeOverRender(mixer.voices[r.voice], scratch);
    }  // scratch (a dropped result or the old handles) is freed after the lock
}

// What a load needs of a streamed voice, copied out under the lock.
struct MaterialiseSource {
    CachedAudio reader;  // the voice's source handles and segment tables only
    // Source frames per engine-rate frame: at 2.0, output frame 10 sits at source frame 20.
    double ratio = 1.0;
    int32_t resampled = 0;
};

// A streamed voice's complete audio at the engine rate; counts the frames
// that could not be read.
int64_t LoadStreamedVoice(const MaterialiseSource& s, int32_t length, std::vector<float>& left,
                          std::vector<float>& right) {
    const CachedAudio& v = s.reader;
    // At a ratio of exactly 1 source and output frames coincide, so the read goes straight into
    // the result.
    if (s.ratio == 1.0) return v.ReadSpan(left, right, length);
    const int64_t j = std::min<int64_t>(s.resampled, length);
    CachedAudio resample;
    resample.stereo = v.stereo;
    int64_t missing = 0;
    if (j > 0) {
        const double reach = std::ceil(std::max(s.ratio, 1.0) * GetInterpolationTable().halfWidth);
        // Reads just far enough for the last output frame plus the interpolation kernel, which
        // widens when the ratio exceeds 1. With ratio 2, a halfWidth of 16 and 100 output frames,
        // reach is 32 and need is 99 * 2 + 32 + 1 = 231, capped at the frames the source has.
        const int64_t need = std::min<int64_t>(int64_t(double(j - 1) * s.ratio + reach) + 1, v.sourceFrames);
        missing = v.ReadSpan(resample.samplesLeft, resample.samplesRight, need);
        resample.ResampleBuffers(s.ratio, j);
    }
    left = std::move(resample.samplesLeft);
    right = v.stereo ? std::move(resample.samplesRight) : std::vector<float>();
    // Both sides end up exactly j frames long whatever the resampler returned; for a mono voice
    // right stays empty.
    left.resize(size_t(std::max<int64_t>(j, 0)), 0.0f);
    if (v.stereo) right.resize(left.size(), 0.0f);
    return missing;
}

// Steps 3 and 4: streamed voices loaded whole.
int64_t LoadStreamedVoices(AudioMixerState& mixer, const std::set<int32_t>* filter) {
    std::vector<MaterialiseLoad> listed;
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        for (size_t i = 0; i < mixer.voices.size(); ++i) {
            const CachedAudio& v = mixer.voices[i];
            if (!PassesMaterialiseFilter(v, filter) || !v.streamed) continue;
            if (!v.pagedSource && !v.nativeEntry) continue;
            // Already whole in memory, so there is nothing to load.
            if (int64_t(v.samplesLeft.size()) >= int64_t(v.length)) continue;
            listed.push_back({i, v.blockUid, v.length});
        }
    }
    int64_t missing = 0;
    for (const MaterialiseLoad& l : listed) {
        MaterialiseSource s;
        {
            std::lock_guard<std::mutex> lock(mixer.engineMutex);
            if (l.voice >= mixer.voices.size()) continue;
            const CachedAudio& v = mixer.voices[l.voice];
            if (v.blockUid != l.layerUid || !v.streamed) continue;
            // Copying the whole voice would drag its sample buffers along while the lock is held.
            s.reader.pagedSource = v.pagedSource;
            s.reader.pagedSourceAlt = v.pagedSourceAlt;
            s.reader.nativeEntry = v.nativeEntry;
            s.reader.segments = v.segments;
            s.reader.segmentFrames = v.segmentFrames;
            s.reader.streamSegments = v.streamSegments;
            s.reader.sourceFrames = v.sourceFrames;
            s.reader.stereo = v.stereo;
            s.reader.streamed = true;
            s.ratio = v.ratio;
            s.resampled = v.frames;
        }
        std::vector<float> left, right;
        missing += LoadStreamedVoice(s, l.length, left, right);
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        if (l.voice >= mixer.voices.size()) continue;
        CachedAudio& v = mixer.voices[l.voice];
        // The length is tested only here, where buffers cut to the listed length would replace the
        // voice's own.
        if (v.blockUid != l.layerUid || !v.streamed || v.length != l.length) continue;
        // The old buffers leave with left and right, freed after the lock.
        v.samplesLeft.swap(left);
        v.samplesRight.swap(right);
    }
    return missing;
}

}  // namespace

// Returns a reference so that a test can assign through it; it starts out null, which means no
// call.
MaterialiseRenderedHook& MaterialiseRenderedHookForTests() {
    static MaterialiseRenderedHook hook = nullptr;
    return hook;
}

int MaterialiseExportVoices(AudioMixerState& mixer, const std::vector<ResultBlock>& layers,
                            const std::set<int32_t>* eventFilter, std::vector<std::string>* names) {
    if (names != nullptr) names->clear();
    RenderPendingVoices(mixer, layers, eventFilter);
    const int64_t missingFrames = LoadStreamedVoices(mixer, eventFilter);
    if (missingFrames > 0) {
        // A delivery with gaps says so.
        AppendExportNote(std::to_string(missingFrames) + " source frames could not be read and play as silence");
    }
    int unreadable = 0;
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        for (const CachedAudio& v : mixer.voices) {
            if (!PassesMaterialiseFilter(v, eventFilter) || !v.sourceFailed) continue;
            ++unreadable;
            const ResultBlock* layer = LayerOfVoice(v, layers);
            // Only the path is copied under the lock. A voice without a layer is counted but adds
            // no name, and voices sharing a file each add one, so names can be shorter than the
            // count and hold duplicates.
            if (names != nullptr && layer != nullptr) paths.push_back(layer->filepath);
        }
    }
    if (names != nullptr) {
        for (const std::string& path : paths) names->push_back(FileNameFromPath(path));
    }
    return unreadable;
}
