#pragma once
// Returned and delivered audio compared sample by sample: the first channel
// of each file held under a memory budget, an exact match of 64-sample
// anchors, and a normalised cross-correlation that also finds reversed audio.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SoundFileReader.h"
#include "interchange/AafImportSession.h"

namespace Reconform {

// The first channel of a file, full scale mapped onto 32 bits.
struct ComparisonAudio {
    std::vector<int32_t> samples;
    int32_t rate = 0;
};

// One per plan build: every path asked for gets an entry, an empty one when
// nothing was read, so each file is opened and reported at most once.
struct AudioComparisonCache {
    std::map<std::string, ComparisonAudio> entries;
    int64_t samplesHeld = 0;
    std::vector<std::string>* reportSink = nullptr;  // the plan's warnings
    // Limits, lowered by tests.
    int64_t maxFileFrames = int64_t{0x10000000};
    int64_t maxSamplesHeld = int64_t{0x20000000};
};

struct WaveformMatch {
    bool found = false;
    bool reversed = false;
    bool sampleAccurate = false;
    int64_t lag = 0;
    double score = 0.0;
    double forwardPeak = -2.0;  // -2: the pass gave no correlation
    double reversedPeak = -2.0;
    double forwardSide = -2.0;  // largest value more than 96 lags from the pass's peak
    double reversedSide = -2.0;
};

// The path's audio, or null when it is refused, unreadable or empty.
const ComparisonAudio* CompareAudioWithinBudget(AudioComparisonCache& cache, const std::string& path);
// The audio of the file at path that the caller opened (and reads no more),
// taken as CompareAudioWithinBudget would open and take it; nothing when the
// path has its entry already.
void KeepComparisonAudio(AudioComparisonCache& cache, const std::string& path, SoundReader& reader);
// Prints "[Reconform] <text>" and appends the text to the report sink.
void ReportReconformLine(AudioComparisonCache& cache, const std::string& text);
// The rate in Hz at which the clip is compared.
int32_t ComparisonRate(AudioComparisonCache& cache, const AafImportClip& clip);
int64_t RescaleSamples(int64_t n, double fromRate, double toRate);
// Where the clip's media frame 0 lies on the timeline, in samples at rate.
int64_t MediaOriginOnTimeline(const AafImportClip& clip, double rate);
// True when the region [start, end) of returned is found sample for sample in
// delivered; shift: delivered index = returned index + shift.
bool MatchSamplesExactly(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                         const std::vector<int32_t>& delivered, int64_t expected, int64_t& shift);
WaveformMatch LocateByWaveform(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                               const std::vector<int32_t>& delivered, int64_t searchStart, int64_t searchEnd);
// The Pearson correlation of query with each window of reference (one value
// per lag); empty when too short, too long or the query is constant.
std::vector<double> NormalisedCrossCorrelation(const std::vector<float>& query, const std::vector<float>& reference);

// Lags worked out per transform: bounds the transform size, and so the memory
// of a correlation, however long the reference. Tests lower it.
constexpr int64_t kCorrelationBlockLags = int64_t{1} << 21;
std::vector<double> NormalisedCrossCorrelation(const std::vector<float>& query, const std::vector<float>& reference,
                                               int64_t blockLags);
WaveformMatch LocateByWaveform(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                               const std::vector<int32_t>& delivered, int64_t searchStart, int64_t searchEnd,
                               int64_t blockLags);

}  // namespace Reconform
