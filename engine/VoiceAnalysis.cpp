/*
 * Measures a voice from its source in one chunked pass: level envelope, overview columns, peaks
 * and gated loudness. VoiceFrames delivers the frames, Weight filters them, and rings holding the
 * latest block of filtered audio give the block powers that GatedLoudness reduces to one value. On
 * the way the pass stores checkpoints of its filter states and counters. A later pass over the
 * same source can continue from the last checkpoint before the arrangement changed, found by
 * FindResumePoint, instead of starting at frame 0.
 */
#include "engine/VoiceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ThreadGuards.h"
#include "engine/CachedAudio.h"
#include "engine/SourceWindowReader.h"
#include "engine/VoiceSpan.h"
#include "library/Resampling.h"
#include "library/PageLoaderPool.h"
#include "library/SourceAudioCaches.h"

namespace {

// -0.691 + 10 * -6.9309 = -70.0, so comparing powers needs no logarithm per block.
constexpr double kAbsoluteGateExponent = -6.9309;  // a block power of -70 LUFS
constexpr double kLoudnessOffsetDb = -0.691;
constexpr double kRelativeGateDb = 10.0;

// Byte offsets inside a stored checkpoint record.
constexpr size_t kRecordStages = 8;
// Seven doubles of 8 bytes. Four stages from offset 8 end at 8 + 4 * 56 = 232, where the block
// count begins. Changing an offset makes records stored earlier unreadable.
constexpr size_t kStageBytes = 56;
constexpr size_t kRecordBlocks = 232;
constexpr size_t kRecordNextBlock = 240;
constexpr size_t kRecordLeftPeak = 248;
constexpr size_t kRecordRightPeak = 252;

// Stored records are little-endian, like every other cache record here.
template <class T>
void Put(char* at, T value) {
    // Copied as bytes, since a position in a char buffer need not be aligned for the type.
    std::memcpy(at, &value, sizeof(value));
}
template <class T>
T Get(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void PutStage(char* at, const KStage& s) {
    // GetStage reads the seven values back in this same order: five coefficients, then the two
    // delays.
    const double v[7] = {s.c.b0, s.c.b1, s.c.b2, s.c.a1, s.c.a2, s.z1, s.z2};
    std::memcpy(at, v, sizeof(v));
}
KStage GetStage(const char* at) {
    double v[7];
    std::memcpy(v, at, sizeof(v));
    KStage s;
    s.c = BiquadCoefficients{v[0], v[1], v[2], v[3], v[4]};
    s.z1 = v[5];
    s.z2 = v[6];
    return s;
}

// Runs n samples through the shelf and the high pass, each output rounded to
// a float as the stored blocks have always been computed.
void Weight(KStage& shelf, KStage& highPass, const float* in, float* out, int64_t n) {
    // The delays are loaded here and stored back at the end, so two calls over adjacent runs give
    // the same output as one call over both. The split at checkpoints relies on this.
    double s1 = shelf.z1, s2 = shelf.z2, h1 = highPass.z1, h2 = highPass.z2;
    const BiquadCoefficients s = shelf.c, h = highPass.c;
    for (int64_t i = 0; i < n; ++i) {
        const double x = in[i];
        const double ys = s.b0 * x + s1;
        s1 = s.b1 * x - s.a1 * ys + s2;
        s2 = s.b2 * x - s.a2 * ys;
        // Only the value handed on is rounded; the delays keep working with the unrounded output.
        const double mid = static_cast<float>(ys);
        const double yh = h.b0 * mid + h1;
        h1 = h.b1 * mid - h.a1 * yh + h2;
        h2 = h.b2 * mid - h.a2 * yh;
        out[i] = static_cast<float>(yh);
    }
    shelf.z1 = s1;
    shelf.z2 = s2;
    highPass.z1 = h1;
    highPass.z2 = h2;
}

double SumOfSquares(const std::vector<float>& ring) {
    // Four running sums in a fixed order: the same result on every pass.
    double acc[4] = {0, 0, 0, 0};
    const size_t n = ring.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (size_t k = 0; k < 4; ++k) acc[k] += static_cast<double>(ring[i + k]) * ring[i + k];
    // Left-over samples go to the first sum: with 10 samples, two rounds of four are shared out
    // and the last two land in acc[0].
    for (; i < n; ++i) acc[0] += static_cast<double>(ring[i]) * ring[i];
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

// The analysis state that a checkpoint captures and a resume restores.
struct Chains {
    // Each channel needs its own pair, as the delays belong to one signal. For a one-channel voice
    // the right pair is not run.
    KStage leftShelf, leftHighPass, rightShelf, rightHighPass;
};

// Obtains frames of a voice for the pass: through the pool-backed reader
// when the voice has a paged source, else from its decoded entry.
struct VoiceFrames {
    const CachedAudio& voice;
    bool stereo;
    int64_t sourceLength;
    // Declared before the reader, so it is destroyed after it; the reader holds a plain pointer to
    // the pool.
    std::unique_ptr<PageLoaderPool> pool;
    std::unique_ptr<SourceWindowReader> reader;
    std::vector<float> scratchLeft, scratchRight;

    VoiceFrames(const CachedAudio& v, bool two) : voice(v), stereo(two), sourceLength(0) {
        if (voice.pagedSource) {
            const int workers = AnalysisWorkerCount();
            pool = std::make_unique<PageLoaderPool>(voice.pagedSource, workers, 2 * workers);
            reader = std::make_unique<SourceWindowReader>(voice.pagedSource, pool.get());
            sourceLength = voice.pagedSource->outputFrames;
        } else if (voice.nativeEntry) {
            // The smaller of the two counts, so the length does not run past the decoded samples.
            // A voice with neither source keeps length 0.
            sourceLength = std::min<int64_t>(static_cast<int64_t>(voice.nativeEntry->left.size()),
                                             voice.nativeEntry->frames);
        }
    }

    // Replaces both lists with frames [from, to), counted at the output's rate. Paged voices go
    // through the reader, decoded ones at ratio 1 are copied, and other decoded ones are resampled
    // from just the source span they need.
    void Render(int64_t from, int64_t to, std::vector<float>& left, std::vector<float>& right) {
        if (reader) {
            voice.RenderStreamSpan(*reader, sourceLength, stereo, from, to, left, right, scratchLeft, scratchRight);
            return;
        }
        if (voice.ratio == 1.0) {
            RenderDecoded(from, to, left, right);
            return;
        }
        const int64_t count = std::max<int64_t>(0, to - from);
        // Silence first, so an empty source span below still leaves lists of the right length.
        left.assign(static_cast<size_t>(count), 0.0f);
        right.assign(stereo ? static_cast<size_t>(count) : 0, 0.0f);
        int64_t first = 0, last = 0;
        SourceSpanForOutput(voice.ratio, voice.sourceFrames, from, to, first, last);
        if (count == 0 || last <= first) return;
        RenderDecoded(first, last, scratchLeft, scratchRight);
        // The scratch lists begin at source frame first, not at 0, so the resampler is given that
        // position and the span's length.
        ResampleWindowedSinc(voice.ratio, voice.sourceFrames, scratchLeft.data(), stereo ? scratchRight.data() : nullptr,
                             first, last - first, from, to, left.data(), stereo ? right.data() : nullptr);
    }

    // Voice frames [from, to) from the decoded lists; silence without them.
    void RenderDecoded(int64_t from, int64_t to, std::vector<float>& left, std::vector<float>& right) {
        const RawAudioEntry* entry = voice.nativeEntry.get();
        if (!entry) {
            left.assign(static_cast<size_t>(std::max<int64_t>(0, to - from)), 0.0f);
            right.assign(stereo ? left.size() : 0, 0.0f);
            return;
        }
        RenderBufferSpan(voice, entry->left.data(), stereo ? entry->right.data() : nullptr, sourceLength, from, to,
                         left, right);
    }
};

// The checkpoint of prior a resume of this voice may start from; false when
// prior does not describe the same source and arrangement.
bool FindResumePoint(const CachedAudio& voice, const CachedAudio::StreamPrior* prior, int64_t n, int64_t a,
                     int64_t block, int rate, bool stereo, AnalysisCheckpoint& found) {
    // The same terms under which PrepareFromSource keeps a record: a paged source, ratio 1 and at
    // least one whole gating block.
    if (!prior || !prior->resume || a < block || !voice.pagedSource || voice.ratio != 1.0) return false;
    const CachedAudio::StreamResume& p = *prior->resume;
    const Paged::Source& source = *voice.pagedSource;
    if (p.path != source.path || p.decodeKey != source.keySuffix || p.fileSize != source.fileSize ||
        p.fileTime != source.fileTime || p.sampleRate != rate || p.stereo != stereo)
        return false;
    // Rounded up, so a partial last block has its entry. Level lists of another size do not belong
    // to this record.
    const size_t entries = static_cast<size_t>((std::max<int64_t>(p.sourceFrames, 0) + kLevelBlockFrames - 1) /
                                               kLevelBlockFrames);
    if (prior->levelPeak.size() != entries || prior->levelPower.size() != entries) return false;
    const int64_t changed = SegmentPrefixFrames(p.segments, p.segmentFrames, voice.streamSegments, voice.segmentFrames);
    // A checkpoint is usable only up to the smallest of these. If the arrangement changes at frame
    // 500000, the earlier pass measured 900000 and this one measures 700000, the limit is 500000.
    const int64_t limit = std::min({changed, p.frames, a, p.sourceFrames, n});
    bool any = false;
    AnalysisCheckpoint c;
    for (size_t i = 0; ReadCheckpointRecord(p.checkpoints, i, c); ++i) {
        // The resume renders one block before the checkpoint, so an earlier frame would start
        // below 0. The count checks keep the later copies of block powers and levels inside their
        // lists.
        if (c.frame < block || c.frame > limit || c.blocksDone < 0 ||
            c.blocksDone > static_cast<int64_t>(p.gatingBlocks.size()) ||
            prior->levelPeak.size() < static_cast<size_t>(c.frame / kLevelBlockFrames))
            continue;
        // Later matches overwrite earlier ones. Records are appended in rising frame order, so the
        // latest usable checkpoint wins and the least audio is measured again.
        found = c;
        any = true;
    }
    return any;
}

}  // namespace

void AppendCheckpointRecord(const AnalysisCheckpoint& c, std::string& records) {
    // Zeroed, so the unused bytes between the frame and the first stage are the same in every
    // record.
    char r[kCheckpointBytes] = {};
    Put<int32_t>(r, c.frame);
    const KStage* stages[4] = {&c.leftShelf, &c.leftHighPass, &c.rightShelf, &c.rightHighPass};
    for (size_t i = 0; i < 4; ++i) PutStage(r + kRecordStages + i * kStageBytes, *stages[i]);
    Put<int64_t>(r + kRecordBlocks, c.blocksDone);
    Put<int64_t>(r + kRecordNextBlock, c.nextBlockStart);
    Put<float>(r + kRecordLeftPeak, c.leftPeak);
    Put<float>(r + kRecordRightPeak, c.rightPeak);
    records.append(r, kCheckpointBytes);
}

bool ReadCheckpointRecord(const std::string& records, size_t index, AnalysisCheckpoint& c) {
    // The division ignores an incomplete record at the end. The false return is what ends the
    // callers' loops.
    if (index >= records.size() / kCheckpointBytes) return false;
    const char* r = records.data() + index * kCheckpointBytes;
    c.frame = Get<int32_t>(r);
    KStage* stages[4] = {&c.leftShelf, &c.leftHighPass, &c.rightShelf, &c.rightHighPass};
    for (size_t i = 0; i < 4; ++i) *stages[i] = GetStage(r + kRecordStages + i * kStageBytes);
    c.blocksDone = Get<int64_t>(r + kRecordBlocks);
    c.nextBlockStart = Get<int64_t>(r + kRecordNextBlock);
    c.leftPeak = Get<float>(r + kRecordLeftPeak);
    c.rightPeak = Get<float>(r + kRecordRightPeak);
    return true;
}

// Averages in two steps: blocks above the absolute gate set a mean, then only blocks less than 10
// dB below that mean count. Powers 0.01, 0.01 and 0.0001 have mean 0.0067 and so a gate of
// 0.00067; the last one drops out and the result is -20 - 0.691 = -20.691.
float GatedLoudness(const double* powers, size_t count) {
    const double absolute = std::pow(10.0, kAbsoluteGateExponent);
    double sum = 0.0;
    size_t passed = 0;
    for (size_t i = 0; i < count; ++i)
        if (powers[i] > absolute) {
            sum += powers[i];
            ++passed;
        }
    // Silence or an empty list ends here, before a division by zero.
    if (passed == 0) return kLoudnessNone;
    const double mean = sum / static_cast<double>(passed);
    const double relative =
        std::pow(10.0, (10.0 * std::log10(mean) + kLoudnessOffsetDb - kRelativeGateDb - kLoudnessOffsetDb) / 10.0);
    sum = 0.0;
    passed = 0;
    for (size_t i = 0; i < count; ++i)
        if (powers[i] > absolute && powers[i] > relative) {
            sum += powers[i];
            ++passed;
        }
    if (passed == 0) return kLoudnessNone;
    return static_cast<float>(10.0 * std::log10(sum / static_cast<double>(passed)) + kLoudnessOffsetDb);
}

// The envelope covers all n frames, while peaks, overview and loudness stop at frame a. With a
// usable prior, the results before its checkpoint are copied and the pass starts there. At the end
// streamResume either holds a record for the next pass or is empty.
void CachedAudio::PrepareFromSource(int64_t analysisFrames, int rate, const StreamPrior* prior) {
    const bool two = HasStereoSource();
    VoiceFrames source(*this, two);
    const bool unitRatio = ratio == 1.0;
    // At ratio 1 the source's own frames are counted, otherwise those after resampling.
    const int64_t n = std::max<int64_t>(0, unitRatio ? sourceFrames : frames);
    const int64_t a = std::max<int64_t>(0, std::min(n, analysisFrames));
    const size_t entries = static_cast<size_t>((n + kLevelBlockFrames - 1) / kLevelBlockFrames);
    levelPeak.assign(entries, 0.0f);
    levelPower.assign(entries, 0.0f);

    Chains chains;
    KWeightingCoefficients(rate, chains.leftShelf.c, chains.leftHighPass.c);
    chains.rightShelf.c = chains.leftShelf.c;
    chains.rightHighPass.c = chains.leftHighPass.c;
    // At least one frame, since the ring positions below are taken modulo this length.
    const int64_t block = std::max<int64_t>(1, static_cast<int64_t>(kGatingBlockSeconds * rate));
    const int64_t hop = std::max<int64_t>(1, static_cast<int64_t>(kGatingHopSeconds * rate));
    // Weighted frame t lives in slot t % block, so once a block completes the ring holds exactly
    // its frames.
    std::vector<float> ringLeft(static_cast<size_t>(block), 0.0f);
    std::vector<float> ringRight(two ? static_cast<size_t>(block) : 0, 0.0f);
    auto record = std::make_shared<StreamResume>();

    int64_t start = 0;
    int64_t nextBlockStart = 0;
    float leftPeak = 0.0f, rightPeak = 0.0f;
    std::vector<float> left, right, weighted;
    AnalysisCheckpoint resumeAt;
    if (FindResumePoint(*this, prior, n, a, block, rate, two, resumeAt)) {
        const StreamResume& p = *prior->resume;
        start = resumeAt.frame;
        const size_t kept = static_cast<size_t>(start / kLevelBlockFrames);
        std::copy_n(prior->levelPeak.begin(), kept, levelPeak.begin());
        std::copy_n(prior->levelPower.begin(), kept, levelPower.begin());
        // Blocks finished before the checkpoint are kept; those still open there are completed
        // from the refilled ring.
        record->gatingBlocks.assign(p.gatingBlocks.begin(), p.gatingBlocks.begin() + resumeAt.blocksDone);
        // These filter states belong to frame start - block, not to start. Filtering the block
        // again below brings them up to start and fills the rings on the way.
        chains = Chains{resumeAt.leftShelf, resumeAt.leftHighPass, resumeAt.rightShelf, resumeAt.rightHighPass};
        leftPeak = resumeAt.leftPeak;
        rightPeak = resumeAt.rightPeak;
        nextBlockStart = resumeAt.nextBlockStart;
        AnalysisCheckpoint c;
        // Keeps the checkpoints up to and including the one resumed from, so the new record still
        // covers the part that is not measured again. Stopping at the first later frame relies on
        // their rising order.
        for (size_t i = 0; ReadCheckpointRecord(p.checkpoints, i, c) && c.frame <= start; ++i)
            record->checkpoints.append(p.checkpoints, i * kCheckpointBytes, kCheckpointBytes);
        // Refill the block history the pass continues from.
        source.Render(start - block, start, left, right);
        weighted.resize(static_cast<size_t>(block));
        for (int ch = 0; ch < (two ? 2 : 1); ++ch) {
            Weight(ch == 0 ? chains.leftShelf : chains.rightShelf, ch == 0 ? chains.leftHighPass : chains.rightHighPass,
                   (ch == 0 ? left : right).data(), weighted.data(), block);
            std::vector<float>& ring = ch == 0 ? ringLeft : ringRight;
            // With block 4 and start 10, frames 6 to 9 go to slots 2, 3, 0 and 1, where an
            // uninterrupted pass would have put them.
            for (int64_t i = 0; i < block; ++i) ring[static_cast<size_t>((start - block + i) % block)] = weighted[i];
        }
    }

    // Only a pass from frame 0 sees every frame that the columns need. A resumed one leaves them
    // to BuildOverviewFor.
    const bool overview = start == 0;
    overviewPeak.AssignSilence(kOverviewColumns);
    overviewRms.AssignSilence(kOverviewColumns);
    StampOverviewSerial(*this);
    std::vector<float> columnPeak(overview ? kOverviewColumns : 0, 0.0f);
    std::vector<double> columnSum(overview ? kOverviewColumns : 0, 0.0);
    std::vector<int64_t> columnCount(overview ? kOverviewColumns : 0, 0);
    int column = 0;
    int64_t columnBegin = OverviewColumnStart(a, 0);
    int64_t columnEnd = std::min(a, OverviewColumnStart(a, 1));

    double shortSumLeft = 0.0, shortSumRight = 0.0;
    // Holds the filter states from one block before the next checkpoint, the point from which a
    // resume must filter again.
    Chains snapshot = chains;
    std::vector<float> levels, weightedRight;
    for (int64_t t0 = start; t0 < n; t0 += kAnalysisChunkFrames) {
        const int64_t t1 = std::min(t0 + kAnalysisChunkFrames, n);
        const int64_t count = t1 - t0;
        source.Render(t0, t1, left, right);
        levels.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i)
            levels[i] = two ? std::max(std::fabs(left[i]), std::fabs(right[i])) : std::fabs(left[i]);

        // Envelope over every frame; chunks start on entry boundaries.
        for (int64_t e0 = t0; e0 < t1; e0 += kLevelBlockFrames) {
            const int64_t e1 = std::min(e0 + kLevelBlockFrames, t1);
            float peak = 0.0f;
            double sum = 0.0;
            for (int64_t t = e0; t < e1; ++t) {
                const float v = levels[t - t0];
                peak = std::max(peak, v);
                sum += static_cast<double>(v) * v;
            }
            const size_t e = static_cast<size_t>(e0 / kLevelBlockFrames);
            levelPeak[e] = peak;
            // Divided by the entry's real length, as the last one may be shorter.
            levelPower[e] = static_cast<float>(sum / static_cast<double>(e1 - e0));
        }

        const int64_t end = std::min(t1, a);
        // Beyond the measured part only the envelope goes on.
        if (t0 >= end) continue;
        const int64_t m = end - t0;
        // Checkpoints fall on chunk starts: both are multiples of the chunk size.
        if (a >= block && t0 >= 1 && t0 % kCheckpointEvery == 0 && t0 - block >= start) {
            // Written before this chunk is measured, so peaks, block count and next block describe
            // exactly the frames before t0. The condition t0 - block >= start makes sure that the
            // snapshot was taken in this pass.
            AnalysisCheckpoint c{static_cast<int32_t>(t0),
                                 snapshot.leftShelf,
                                 snapshot.leftHighPass,
                                 snapshot.rightShelf,
                                 snapshot.rightHighPass,
                                 static_cast<int64_t>(record->gatingBlocks.size()),
                                 nextBlockStart,
                                 leftPeak,
                                 rightPeak};
            AppendCheckpointRecord(c, record->checkpoints);
        }
        if (overview) {
            for (int64_t t = t0; t < end; ++t) {
                // A loop, because with fewer frames than columns several empty columns may have to
                // be passed at once. They keep a count of 0 and end with an RMS of 0.
                while (column < kOverviewColumns && t >= columnEnd) {
                    ++column;
                    columnBegin = OverviewColumnStart(a, column);
                    columnEnd = std::min(a, OverviewColumnStart(a, column + 1));
                }
                if (column >= kOverviewColumns || t < columnBegin) continue;
                const float v = levels[t - t0];
                columnPeak[column] = std::max(columnPeak[column], v);
                columnSum[column] += static_cast<double>(v) * v;
                ++columnCount[column];
            }
        }
        // Peaks come from the unweighted samples.
        for (int64_t i = 0; i < m; ++i) leftPeak = std::max(leftPeak, std::fabs(left[i]));
        if (two)
            for (int64_t i = 0; i < m; ++i) rightPeak = std::max(rightPeak, std::fabs(right[i]));

        // K-weighting, split where a checkpoint's filter states are taken.
        weighted.resize(static_cast<size_t>(m));
        weightedRight.resize(two ? static_cast<size_t>(m) : 0);
        int64_t done = 0;
        if (a >= block) {
            // Distance to the next frame that lies one block before a checkpoint. With block 3 and
            // checkpoints every 8 frames, t0 = 0 gives -3, then 5: the state is taken at frame 5
            // for the checkpoint at 8. The added period is needed because the remainder of a
            // negative number is negative in C++.
            const int64_t phase = ((-(t0 + block)) % kCheckpointEvery + kCheckpointEvery) % kCheckpointEvery;
            for (int64_t u = t0 + phase; u < end; u += kCheckpointEvery) {
                const int64_t upTo = u - t0;
                Weight(chains.leftShelf, chains.leftHighPass, left.data() + done, weighted.data() + done, upTo - done);
                if (two)
                    Weight(chains.rightShelf, chains.rightHighPass, right.data() + done, weightedRight.data() + done,
                           upTo - done);
                done = upTo;
                // Taken once everything before frame u is filtered and nothing after it.
                snapshot = chains;
            }
        }
        Weight(chains.leftShelf, chains.leftHighPass, left.data() + done, weighted.data() + done, m - done);
        if (two)
            Weight(chains.rightShelf, chains.rightHighPass, right.data() + done, weightedRight.data() + done, m - done);

        if (a < block) {
            // A measured part shorter than one block never completes one, so its weighted power is
            // summed whole and averaged after the loop.
            for (int64_t i = 0; i < m; ++i) shortSumLeft += static_cast<double>(weighted[i]) * weighted[i];
            if (two)
                for (int64_t i = 0; i < m; ++i) shortSumRight += static_cast<double>(weightedRight[i]) * weightedRight[i];
            continue;
        }
        // Into the rings in runs that end where a block completes.
        int64_t t = t0;
        while (t < end) {
            const int64_t completes = nextBlockStart + block - 1;
            // A run must stop at the frame that completes a block, or newer frames would overwrite
            // the block's oldest before its power is taken. With block 4, hop 1 and a chunk of 8
            // frames, the first run is 0 to 3, the next just frame 4.
            const int64_t runEnd = completes >= t && completes < end ? completes + 1 : end;
            for (int64_t u = t; u < runEnd;) {
                const int64_t at = u % block;
                // Cut where the ring wraps: with block 4, frames 6 to 8 are copied as two into
                // slots 2 and 3, then one into slot 0.
                const int64_t len = std::min(runEnd - u, block - at);
                std::copy_n(weighted.data() + (u - t0), len, ringLeft.data() + at);
                if (two) std::copy_n(weightedRight.data() + (u - t0), len, ringRight.data() + at);
                u += len;
            }
            t = runEnd;
            if (t == completes + 1 && nextBlockStart + block <= a) {
                double power = SumOfSquares(ringLeft) / static_cast<double>(block);
                // Channel powers add up rather than average, so the same signal in both channels
                // reads about 3 dB louder than in one.
                if (two) power += SumOfSquares(ringRight) / static_cast<double>(block);
                record->gatingBlocks.push_back(power);
                // The ring is not cleared, so frames shared with the next block are still in
                // place.
                nextBlockStart += hop;
            }
        }
    }

    if (overview) {
        std::vector<float> columnRms(kOverviewColumns);
        for (int i = 0; i < kOverviewColumns; ++i)
            columnRms[i] = columnCount[i] > 0 ? static_cast<float>(std::sqrt(columnSum[i] / columnCount[i])) : 0.0f;
        overviewPeak.Assign(columnPeak);
        overviewRms.Assign(columnRms);
        StampOverviewSerial(*this);  // the columns are whole only now
    } else {
        BuildOverviewFor(static_cast<int32_t>(a));
    }
    if (a >= 1 && a < block) {
        // Divided by the real length a, so the missing rest of the block does not lower the
        // result.
        double power = shortSumLeft / static_cast<double>(a);
        if (two) power += shortSumRight / static_cast<double>(a);
        record->gatingBlocks.push_back(power);
    }
    loudness = a < 1 ? kLoudnessNone : GatedLoudness(record->gatingBlocks.data(), record->gatingBlocks.size());
    peak = std::max(leftPeak, rightPeak);
    maskingSpectrum.reset();

    if (a >= block && pagedSource && unitRatio) {
        // Path, key, size and time tie the record to this exact file. FindResumePoint compares
        // them all before it trusts a checkpoint.
        record->path = pagedSource->path;
        record->decodeKey = pagedSource->keySuffix;
        record->fileSize = pagedSource->fileSize;
        record->fileTime = pagedSource->fileTime;
        record->sampleRate = rate;
        record->stereo = two;
        record->segments = streamSegments;
        record->segmentFrames = segmentFrames;
        record->sourceFrames = n;
        record->frames = a;
        streamResume = std::move(record);
    } else {
        // Drops an earlier record too, which would no longer describe these measurements.
        streamResume.reset();
    }
}
