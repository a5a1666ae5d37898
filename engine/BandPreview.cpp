#include "engine/BandPreview.h"

#include <algorithm>

#include "engine/AlloyRender.h"
#include "engine/CachedAudio.h"
#include "library/SourceAudio.h"

BandPreview& GetBandPreview() {
    static BandPreview preview;
    return preview;
}

void BandPreviewThread(BandPreviewJob job) {
    try {
        std::vector<float> samples;
        bool obtained = false;
        const size_t limit = static_cast<size_t>(kBandPreviewSeconds * static_cast<float>(job.sampleRate));
        if (job.band >= 0 && job.band < kBandPreviewEnvelope) {
            CachedAudio voice;
            if (RenderAlloy(job.layer, job.sampleRate, false, voice, job.band)) {
                samples = std::move(voice.samplesLeft);
                if (samples.size() > limit) samples.resize(limit);
                obtained = true;
            }
        } else if (job.band == kBandPreviewEnvelope && !job.layer.alloyEnv.filepath.empty()) {
            obtained = ReadSourceSection(job.layer.alloyEnv.filepath, job.layer.alloyEnv.offset,
                                         std::min(kBandPreviewSeconds, job.layer.duration), job.sampleRate, samples);
        }
        BandPreview& preview = GetBandPreview();
        if (!obtained || preview.serial.load() != job.serial) return;
        std::lock_guard<std::mutex> lock(preview.mutex);
        preview.samples = std::move(samples);
        preview.sampleRate = job.sampleRate;
        preview.tag = job.tag;
    } catch (...) {
        // A preview that cannot be made is simply not shown.
    }
}
