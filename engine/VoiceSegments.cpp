// A voice's source segments, seam markers and waveform overviews.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/CachedAudio.h"

namespace {

// Shared by all voices, so no two overviews get the same serial, even on different voices.
std::atomic<int32_t> g_overviewSerial{0};

// Overviews of full size and a new serial, published once the columns are filled.
int32_t StartOverview(CachedAudio& voice, bool zero) {
    if (zero) {
        voice.overviewPeak.AssignSilence(kOverviewColumns);
        voice.overviewRms.AssignSilence(kOverviewColumns);
    } else {
        voice.overviewPeak.Resize(kOverviewColumns);
        voice.overviewRms.Resize(kOverviewColumns);
    }
    // fetch_add returns the value before the addition; the 1 is added again so the first serial
    // handed out is 1, not 0.
    return g_overviewSerial.fetch_add(1) + 1;
}

void PublishOverview(CachedAudio& voice, int32_t serial) {
    // The release store makes the filled columns visible to a thread that loads this serial with
    // acquire. The field is a plain integer, so concurrent readers must also go through an
    // atomic_ref.
    std::atomic_ref<int32_t>(voice.overviewSerial).store(serial, std::memory_order_release);
}

}  // namespace

// First frame of a column, truncated. A column's end is the next one's start from the same
// formula, so neighbours neither overlap nor leave a gap. Being float arithmetic it can round past
// n, hence the clamp in the callers. With fewer frames than columns, some columns are empty.
int64_t OverviewColumnStart(int64_t n, int column) {
    return static_cast<int64_t>(static_cast<float>(n) * (1.0f / kOverviewColumns) * static_cast<float>(column));
}

void CachedAudio::AddSourceSegment(int32_t start, int32_t length, int32_t crossfade) {
    segments.push_back({start, length, crossfade});
    segmentCount = static_cast<int32_t>(segments.size());
}

// Records a seam marker: RenderFillChunks passes the crossfade's centre and width as fractions of
// the voice's length, and they are stored in the lists named times and values.
void CachedAudio::AddGainPoint(float position, float width) {
    gainPointTimes.push_back(position);
    gainPointValues.push_back(width);
    gainPointCount = static_cast<int32_t>(gainPointTimes.size());
}

// Clears only the seam markers; the segment list is left for the caller to reset.
void ClearVoiceScratch(CachedAudio& voice) {
    voice.gainPointTimes.clear();
    voice.gainPointValues.clear();
    voice.gainPointCount = 0;
}

// Gives the existing columns a new serial without recomputing them.
void StampOverviewSerial(CachedAudio& voice) { PublishOverview(voice, g_overviewSerial.fetch_add(1) + 1); }

// Overview from the voice's decoded samples. If the buffer is shorter than length the columns are
// not computed, yet the new serial is still published.
void CachedAudio::BuildOverview() {
    const int32_t serial = StartOverview(*this, false);
    const int64_t n = length;
    if (n >= 1 && static_cast<int64_t>(samplesLeft.size()) >= n) {
        const bool two = stereo != 0;
        std::vector<float> peaks(kOverviewColumns), rms(kOverviewColumns);
        for (int i = 0; i < kOverviewColumns; ++i) {
            const int64_t from = OverviewColumnStart(n, i);
            const int64_t to = std::min(n, OverviewColumnStart(n, i + 1));
            float peak = 0.0f;
            double sum = 0.0;
            for (int64_t f = from; f < to; ++f) {
                float v = std::fabs(samplesLeft[f]);
                // The louder channel of each frame feeds both the peak and the RMS, so a sound on
                // one side only is not halved.
                if (two && f < static_cast<int64_t>(samplesRight.size())) v = std::max(v, std::fabs(samplesRight[f]));
                peak = std::max(peak, v);
                sum += static_cast<double>(v) * v;
            }
            peaks[i] = peak;
            rms[i] = to > from ? static_cast<float>(std::sqrt(sum / static_cast<double>(to - from))) : 0.0f;
        }
        overviewPeak.Assign(peaks);
        overviewRms.Assign(rms);
    }
    PublishOverview(*this, serial);
}

// Overview from the per-block levels, for when samples are not at hand. Blocks are counted whole,
// so one straddling a column boundary contributes to both neighbours.
void CachedAudio::BuildOverviewFor(int32_t frameCount) {
    const int32_t serial = StartOverview(*this, true);
    const int64_t n = frameCount < 2 ? 1 : frameCount;
    const int64_t entries = static_cast<int64_t>(std::min(levelPeak.size(), levelPower.size()));
    std::vector<float> peaks(kOverviewColumns), rms(kOverviewColumns);
    for (int i = 0; i < kOverviewColumns; ++i) {
        const int64_t from = OverviewColumnStart(n, i);
        const int64_t to = std::min(OverviewColumnStart(n, i + 1), n);
        // Exclusive end, rounded up to whole blocks. A column from 2.5 to 3.5 blocks reads blocks
        // 2 and 3; an empty column still reads the block at its start. Columns past the stored
        // levels read none and become 0.
        const int64_t last = std::min((std::max(from + 1, to) + kLevelBlockFrames - 1) / kLevelBlockFrames, entries);
        float peak = 0.0f;
        double power = 0.0;
        int64_t read = 0;
        for (int64_t e = from / kLevelBlockFrames; e < last; ++e, ++read) {
            peak = std::max(peak, levelPeak[e]);
            power += levelPower[e];
        }
        peaks[i] = peak;
        rms[i] = read > 0 ? static_cast<float>(std::sqrt(power / static_cast<double>(read))) : 0.0f;
    }
    overviewPeak.Assign(peaks);
    overviewRms.Assign(rms);
    PublishOverview(*this, serial);
}
