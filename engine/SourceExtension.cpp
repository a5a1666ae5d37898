/*
 * Fills a wanted duration from the part b to c of a source. PlanExtension takes one window from a
 * part at least twice as long as the target, repeats short parts and looping fills as tiles, and
 * otherwise strings together crossfaded pieces chosen by how alike they sound. The plan goes into
 * the voice as segments and gain points. PlanIo hides where samples live: RingIo reads through a
 * paged reader and keeps only recent output in a ring, while BufferIo writes full output buffers.
 * The random draws come from one seeded state, so their order is part of the result.
 */
#include "engine/SourceExtension.h"

#include <algorithm>
#include <cmath>

#include "build/RandomDraw.h"
#include "build/SourceWindows.h"

namespace {

constexpr uint32_t kPathHashStart = 5381;
constexpr uint32_t kPathHashFactor = 33;
constexpr uint32_t kSeedSpread = 2654435761u;
constexpr double kOffsetSeedScale = 10000.0;
constexpr double kWantedSeedScale = 1000.0;

// Piece lengths vary between these shares of the base length.
constexpr double kPieceShortFactor = 0.9;
constexpr double kPieceLongFactor = 1.1;
// Crossfade limits in seconds; a varied source gets longer ones than a steady one.
constexpr double kCrossfadeMaxVaried = 2.0, kCrossfadeMaxSteady = 0.5;
constexpr double kCrossfadeMinVaried = 0.5, kCrossfadeMinSteady = 0.3;
constexpr int64_t kCrossfadeMinSamples = 64;
constexpr double kJumpShare = 0.2;
// How many of the best candidates the draw may choose from.
constexpr int kCandidatesVaried = 2, kCandidatesSteady = 4;
// Added to each cost before inverting it, so a perfect match doesn't divide by zero.
constexpr double kCostFloor = 0.001;
constexpr double kQualityFloor = 0.3;
constexpr int64_t kAlignMinSearch = 4;
constexpr int64_t kAlignMinLength = 16;

// The planned output and the source, as each form holds them.
struct PlanIo {
    virtual ~PlanIo() = default;
    virtual float Source(int64_t i) = 0;   // channel 0; 0 outside the source
    virtual float Planned(int64_t o) = 0;  // channel 0 of the planned output; 0 where nothing was laid
    // covered is where the crossfade ends, so the segment's first sample lands at covered -
    // crossfade.
    virtual void Lay(int64_t covered, int64_t crossfade, int64_t length, int64_t start, int64_t target) = 0;
    virtual void Rows(int64_t b, int64_t c, int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows) = 0;
    // The buffer form renders: it clears its output, copies a long source's
    // window and lays the tiles; the paged form only plans.
    virtual bool Renders() const { return false; }
    virtual void Clear(int64_t) {}
    virtual void CopyWindow(int64_t, int64_t) {}
};

uint32_t PathHash(const std::string& path) {
    uint32_t h = kPathHashStart;
    // Read as unsigned char so that bytes above 127 hash alike whether or not plain char is
    // signed. The 32-bit sum is meant to wrap.
    for (unsigned char byte : path) h = h * kPathHashFactor + byte;
    return h;
}

// The crossfade of tiles: long and loop-friendly for looping fills, short otherwise.
int64_t TileCrossfade(int64_t d, int rate, bool fillLoop) {
    int64_t f;
    if (fillLoop && d >= static_cast<int64_t>(kTileMinSeconds * rate)) {
        f = static_cast<int64_t>(kLoopCrossfadeSeconds * rate);
        // Long parts use an eighth of their length, up to the maximum, once that reaches the base
        // crossfade.
        if (d / 8 >= f) f = std::min(d / 8, static_cast<int64_t>(kLoopCrossfadeMaxSeconds * rate));
        // At most a third of the part, so the fades at a tile's two ends can't meet.
        f = std::min(f, d / 3);
    } else {
        f = std::min(d / 4, static_cast<int64_t>(kShortCrossfadeSeconds * rate));
    }
    // Never 0, even for an empty part.
    return std::max<int64_t>(1, f);
}

// Tiles start at least a short crossfade apart, so their count grows with the
// target's seconds, not its samples: a part shorter than that is followed by
// what comes after it in the file (silence past the end). Each tile after
// the first starts where the one before still has f samples to go, and the
// last one ends exactly at the target.
void Tile(PlanIo& io, int64_t b, int64_t d, int64_t target, int64_t f, int rate, CachedAudio& voice) {
    voice.segments.clear();
    voice.segmentCount = 0;
    if (io.Renders()) io.Clear(target);
    const int64_t minStep = std::max<int64_t>(1, static_cast<int64_t>(kShortCrossfadeSeconds * rate));
    // With d 1000, f 100 and a smaller minStep, tiles of 1000 start every 900. For a target of
    // 2500 they begin at 0, 900 and 1800, the last cut to 700.
    const int64_t step = std::max(minStep, d - f);
    const int64_t tile = step + f;
    for (int64_t covered = 0, end = 0; end < target; covered += step) {
        const int64_t length = std::min(target - covered, tile);
        // A further tile starts only if the one before ended short of the target, and that end
        // lies f past this start, so each tile reaches beyond its crossfade.
        const int64_t crossfade = covered == 0 ? 0 : f;
        if (covered > 0)
            voice.AddGainPoint(static_cast<float>(covered) / static_cast<float>(target),
                               static_cast<float>(f) / static_cast<float>(target));
        // Here covered is the tile's start, whereas Lay expects the end of the crossfade, so the
        // crossfade is added.
        if (io.Renders()) io.Lay(covered + crossfade, crossfade, length, b, target);
        voice.AddSourceSegment(static_cast<int32_t>(b), static_cast<int32_t>(length), static_cast<int32_t>(crossfade));
        end = covered + length;
    }
}

// Lays piece after piece until the target is covered. Each round lays the piece at next and picks
// where the following one starts. s is the running draw state, so adding or moving a draw changes
// what a given seed yields.
void Texture(PlanIo& io, int64_t b, int64_t c, int64_t target, int rate, int32_t seed, uint32_t& s,
             CachedAudio& voice) {
    using namespace detail;
    int32_t hop = 0, window = 0;
    std::vector<WindowFeatures> rows;
    io.Rows(b, c, hop, window, rows);
    // Without feature rows, or with no hop to step by, nothing is laid.
    if (rows.empty() || hop <= 0) return;
    const bool varied = RowRoughness(rows) > kVariedRoughness;
    const TexturePieces pieces = PlanTexturePieces(c - b, target, rate, hop, varied);

    int64_t next = TextureFirstPosition(b, c - b, pieces.lenMin, seed);
    // The last position where a shortest piece still fits.
    const int64_t hi = std::max(b, c - pieces.lenMin);
    int64_t covered = 0;
    // -1 means no piece has been laid yet.
    int64_t previousEnd = -1;
    if (io.Renders()) io.Clear(target);
    const auto source = [&io](int64_t i) { return io.Source(i); };
    const auto planned = [&io](int64_t o) { return io.Planned(o); };
    while (covered < target) {
        const int64_t pos = std::clamp(next, b, hi);
        // The length is drawn from a copy, so s itself doesn't move here. The first of the two
        // draws below repeats this one.
        uint32_t peek = s;
        // With lenMin 1000 and span 200 this gives 1000 to 1199, cut off at the end of the part.
        int64_t length = std::min<int64_t>(pieces.lenMin + NextDrawBits(peek) % pieces.span, c - pos);
        const int64_t remaining = target - covered;

        const std::vector<TextureCandidate> ranked =
            RankTextureCandidates(rows, hop, window, b, c, pos, length, previousEnd, pieces, varied);
        // Both draws happen whether or not there are candidates, so the state after a round
        // doesn't depend on the ranking.
        NextDrawBits(s);
        NextDrawBits(s);
        double quality = 1.0;
        if (ranked.empty()) {
            // Nothing qualified, so the next piece starts anywhere between b and hi.
            next = b + static_cast<int64_t>(s >> 16) % std::max<int64_t>(1, hi - b);
        } else {
            const TextureCandidate& chosen = ranked[PickTextureCandidate(ranked, varied, s >> 16)];
            next = rows[chosen.row].position;
            // Despite its name this is a cost: the larger it is, the worse the match and the
            // longer the crossfade.
            quality = chosen.cost;
        }

        int64_t f = TextureCrossfade(pieces, quality);
        // Only length - f samples are new, so the limit f + remaining keeps the piece from running
        // past the target by more than later crossfade limits allow for.
        length = std::min({length, f + remaining, c - pos});
        // The first piece has nothing to fade from, and later ones can't fade over more than has
        // been laid.
        f = covered < 1 ? 0 : std::min({f, covered, length});
        // At very low rates the shortest crossfade can reach a whole piece;
        // every piece must still cover something.
        if (length <= 0) break;
        // Leaves at least one new sample per piece, which is what makes the loop end.
        f = std::min(f, length - 1);

        const int64_t shift = AlignmentShift(source, planned, pos, length, f, covered, b, c);
        // Keeps the shifted piece inside the part.
        const int64_t segmentStart = std::clamp(pos + shift, b, std::max(b, c - length));
        if (f > 0) {
            // The middle of the crossfade as a share of the target: covered 1000, f 200 and target
            // 4000 give position 0.225 and width 0.05.
            const float position = static_cast<float>(covered - f / 2) / static_cast<float>(target);
            if (position > 0.0f && position < 1.0f)
                voice.AddGainPoint(position, static_cast<float>(f) / static_cast<float>(target));
        }
        io.Lay(covered, f, length, segmentStart, target);
        voice.AddSourceSegment(static_cast<int32_t>(segmentStart), static_cast<int32_t>(length),
                               static_cast<int32_t>(f));
        // The crossfade overlaps what was already there, so only the rest counts as progress.
        covered += length - f;
        previousEnd = segmentStart + length;
    }
}

void PlanExtension(PlanIo& io, int64_t total, int64_t b, int64_t c, const std::string& path,
                   double sourceOffsetSeconds, double wantedSeconds, int rate, int32_t seed, bool fillLoop,
                   CachedAudio& voice) {
    const int64_t d = c - b;
    const int64_t target = std::max<int64_t>(0, static_cast<int64_t>(rate * wantedSeconds));
    // The same path, offset, duration and seed start the same draws, so the same source yields the
    // same plan.
    uint32_t s = detail::ExtensionSeed(path, sourceOffsetSeconds, wantedSeconds, seed);
    voice.length = static_cast<int32_t>(target);
    // With a target of 48000 and a part of 100000 samples, the window starts up to 51999 samples
    // into the part. A target of 0 also ends here, with an empty segment.
    if (d >= 2 * target) {
        const int64_t start = b + NextDrawBits(s) % std::max<int64_t>(1, d - target);
        voice.AddSourceSegment(static_cast<int32_t>(start), static_cast<int32_t>(target), 0);
        if (io.Renders()) io.CopyWindow(start, target);
        return;
    }
    const int64_t shortest = static_cast<int64_t>(kTileMinSeconds * rate);
    // Looping fills are tiled at any length; other fills only when the part is too short to cut
    // varied pieces from.
    if (fillLoop || d < shortest) {
        Tile(io, b, d, target, TileCrossfade(d, rate, fillLoop), rate, voice);
        return;
    }
    Texture(io, b, c, target, rate, seed, s, voice);
}

// The paged form: output exists only in the ring, so Planned can look back just as far as the ring
// reaches.
struct RingIo final : PlanIo {
    ExtensionRing& ring;
    SummaryWindows& windows;
    int rate;
    int64_t total;
    RingIo(ExtensionRing& r, SummaryWindows& w, int sampleRate, int64_t totalSamples)
        : ring(r), windows(w), rate(sampleRate), total(totalSamples) {}
    float Source(int64_t i) override { return ReadWindowSample(*ring.reader, i); }
    float Planned(int64_t o) override {
        const int64_t slot = o & ring.mask;
        // Many positions share a slot, so the stored position tells whether the sample wanted is
        // still there. Overwritten or unlaid positions read as silence.
        return o >= 0 && ring.positions[slot] == o ? ring.samples[slot] : 0.0f;
    }
    void Lay(int64_t covered, int64_t crossfade, int64_t length, int64_t start, int64_t target) override {
        WriteSegmentToRing(ring, covered, crossfade, length, start, target, total);
    }
    void Rows(int64_t b, int64_t c, int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows) override {
        LoadSummaryWindows(windows, *ring.reader, rate, b, c, hop, window, rows);
    }
};

// The rendering form. Planning reads the samples given to it, while Lay copies from the source
// buffers that output points to; the output and source pointers for the left channel must be set.
struct BufferIo final : PlanIo {
    const std::vector<float>& samples;
    ExtensionOutput& output;
    int rate;
    int64_t total;
    BufferIo(const std::vector<float>& s, ExtensionOutput& o, int sampleRate, int64_t totalSamples)
        : samples(s), output(o), rate(sampleRate), total(totalSamples) {}
    float Source(int64_t i) override {
        return i >= 0 && i < static_cast<int64_t>(samples.size()) ? samples[i] : 0.0f;
    }
    float Planned(int64_t o) override {
        // Reads back the left channel as rendered so far, crossfades included, so alignment works
        // on the sound actually laid.
        const std::vector<float>& left = *output.voiceLeft;
        return o >= 0 && o < static_cast<int64_t>(left.size()) ? left[o] : 0.0f;
    }
    void Lay(int64_t covered, int64_t crossfade, int64_t length, int64_t start, int64_t target) override {
        WriteSegmentToBuffers(output, covered, crossfade, length, start, target, total);
    }
    void Rows(int64_t b, int64_t c, int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows) override {
        AnalyseSourceWindows(samples, rate, b, c, hop, window, rows);
    }
    bool Renders() const override { return true; }
    void Clear(int64_t target) override {
        output.voiceLeft->assign(target, 0.0f);
        if (output.stereo && output.voiceRight) output.voiceRight->assign(target, 0.0f);
    }
    void CopyWindow(int64_t start, int64_t target) override {
        // Clearing first sets the size and leaves silence wherever the window reaches outside the
        // source.
        Clear(target);
        WriteSegmentToBuffers(output, 0, 0, target, start, target, total);
    }
};

}  // namespace

namespace detail {

// Offsets count in steps of 0.1 ms and durations in ms, so 1.23456 s enters as 12345; smaller
// differences don't change the seed. Going through int64_t keeps a negative offset well defined.
uint32_t ExtensionSeed(const std::string& path, double sourceOffsetSeconds, double wantedSeconds, int32_t seed) {
    return static_cast<uint32_t>(static_cast<int64_t>(sourceOffsetSeconds * kOffsetSeedScale)) ^
           static_cast<uint32_t>(static_cast<int64_t>(wantedSeconds * kWantedSeedScale)) ^
           (static_cast<uint32_t>(seed) * kSeedSpread) ^ PathHash(path);
}

// A weighted distance: a level difference of 0.5 alone gives 1.0, the same difference in
// brightness about 0.71 and in crossings 0.5.
double RowDistance(const WindowFeatures& p, const WindowFeatures& q) {
    const double level = p.level - q.level, bright = p.brightness - q.brightness, high = p.highShare - q.highShare,
                 cross = p.crossings - q.crossings;
    return std::sqrt(4.0 * level * level + 2.0 * bright * bright + 2.0 * high * high + cross * cross);
}

// The mean distance between neighbouring rows. Fewer than three rows give 0, which Texture treats
// as steady.
double RowRoughness(const std::vector<WindowFeatures>& rows) {
    if (rows.size() < 3) return 0.0;
    double sum = 0.0;
    for (size_t i = 1; i < rows.size(); ++i) sum += RowDistance(rows[i - 1], rows[i]);
    return sum / static_cast<double>(rows.size() - 1);
}

// Example: a part of 96000 and a target of 240000 samples need 3 pieces, so the base is 80000 and,
// unless the minimums are larger, lengths run from 72000 to 88000.
TexturePieces PlanTexturePieces(int64_t d, int64_t target, int rate, int32_t hop, bool varied) {
    TexturePieces p;
    const int64_t count = std::max<int64_t>(1, (target + d - 1) / std::max<int64_t>(1, d));
    const int64_t base = std::max(std::min(d, target / count), static_cast<int64_t>(kTileMinSeconds * rate));
    p.lenMin = std::max(static_cast<int64_t>(kPieceShortFactor * base), int64_t(2) * hop);
    p.lenMax = std::max(static_cast<int64_t>(kPieceLongFactor * base), p.lenMin + hop);
    // The cap to the part comes after the minimums, so a piece can't be longer than the part even
    // when hop or the shortest tile asks for more.
    p.lenMin = std::min(p.lenMin, d);
    p.lenMax = std::max(std::min(p.lenMax, d), p.lenMin);
    // At least 1, since Texture takes a remainder by it.
    p.span = std::max<int64_t>(1, p.lenMax - p.lenMin);
    p.xfMax = std::min(p.lenMin / 3, static_cast<int64_t>(rate * (varied ? kCrossfadeMaxVaried : kCrossfadeMaxSteady)));
    // The 64 sample floor holds even where xfMax is smaller; Texture then cuts the crossfade down
    // to the piece.
    p.xfMin = std::max(kCrossfadeMinSamples,
                       std::min(p.xfMax, static_cast<int64_t>(rate * (varied ? kCrossfadeMinVaried : kCrossfadeMinSteady))));
    // How far a jump must lead: a fifth of the part or the shortest tile, whichever is more, but
    // at most a third of the part so that candidates remain.
    p.minJump = std::min(d / 3, std::max(static_cast<int64_t>(kJumpShare * d), static_cast<int64_t>(kTileMinSeconds * rate)));
    return p;
}

// With d 40000 and seed 6 the remainder is 2, so the start is 20000 into the part, or earlier if a
// shortest piece wouldn't fit. A negative remainder is clamped to the part's start.
int64_t TextureFirstPosition(int64_t b, int64_t d, int64_t lenMin, int32_t seed) {
    // The seed's remainder picks which quarter of the part the layer starts in.
    return std::clamp<int64_t>((d / 4) * (seed % 4), 0, std::max<int64_t>(0, d - lenMin)) + b;
}

std::vector<TextureCandidate> RankTextureCandidates(const std::vector<WindowFeatures>& rows, int32_t hop,
                                                    int32_t window, int64_t b, int64_t c, int64_t pos,
                                                    int64_t length, int64_t previousEnd,
                                                    const TexturePieces& pieces, bool varied) {
    const int64_t n = static_cast<int64_t>(rows.size());
    // The row whose window is centred near the piece's end, given rows a hop apart from b. With b
    // and pos 0, length 10000, window 2000 and hop 1000 it is row 9, covering 9000 to 11000.
    const int64_t exit = std::clamp<int64_t>((pos + length - window / 2 - b) / hop, 0, n - 1);
    double trendLevel = 0.0, trendHigh = 0.0;
    if (varied && exit > 0) {
        trendLevel = rows[exit].level - rows[exit - 1].level;
        trendHigh = rows[exit].highShare - rows[exit - 1].highShare;
    }
    const int64_t halfJump = pieces.minJump / 2;
    std::vector<TextureCandidate> ranked;
    for (int64_t j = 0; j < n; ++j) {
        const int64_t p = rows[j].position;
        // Leaves out rows near where the source would simply run on and near this piece's own
        // start, both of which would be heard as no change or a repeat.
        if (std::llabs(p - (pos + length)) < pieces.minJump || std::llabs(p - pos) < halfJump) continue;
        if (previousEnd >= 0 && std::llabs(p - previousEnd) < halfJump) continue;
        // The next piece needs room for its shortest length before the part ends.
        if (p + pieces.lenMin > c) continue;
        double cost = RowDistance(rows[exit], rows[j]);
        // A varied source should keep moving the way it was moving.
        if (varied && j > 0) {
            cost += 2.0 * std::fabs(trendLevel - (rows[j].level - rows[j - 1].level)) +
                    1.5 * std::fabs(trendHigh - (rows[j].highShare - rows[j - 1].highShare));
        }
        ranked.push_back({j, cost});
    }
    // Stable, so rows of equal cost keep their order in the source and the choice stays
    // repeatable.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const TextureCandidate& x, const TextureCandidate& y) { return x.cost < y.cost; });
    return ranked;
}

// Draws among the cheapest candidates, weighted by inverse cost: costs 0.1 and 0.3 give the first
// about three chances in four. drawBits must lie in 0..65535, and ranked must not be empty.
size_t PickTextureCandidate(const std::vector<TextureCandidate>& ranked, bool varied, uint32_t drawBits) {
    const size_t k = std::min<size_t>(varied ? kCandidatesVaried : kCandidatesSteady, ranked.size());
    double sum = 0.0;
    for (size_t i = 0; i < k; ++i) sum += 1.0 / (ranked[i].cost + kCostFloor);
    const double r = static_cast<double>(drawBits) / 65535.0 * sum;
    double running = 0.0;
    for (size_t i = 0; i < k; ++i) {
        running += 1.0 / (ranked[i].cost + kCostFloor);
        if (running >= r) return i;
    }
    // Reached when no comparison succeeds, as with a NaN cost; the best-ranked one is taken.
    return 0;
}

// A cost of 0.25 gives share 0.5, so limits of 1000 and 5000 yield 3000. From a cost of 0.5 up the
// longest crossfade is used.
int64_t TextureCrossfade(const TexturePieces& pieces, double quality) {
    const double share = std::isnan(quality) ? kQualityFloor : std::clamp(2.0 * quality, kQualityFloor, 1.0);
    return pieces.xfMin + static_cast<int64_t>(static_cast<double>(pieces.xfMax - pieces.xfMin) * share);
}

// Finds the small shift of the new piece at which its beginning correlates best with the last
// planned samples, so that the waveforms reinforce rather than cancel in the crossfade. Returns 0
// when there is too little output, crossfade or room to search.
int64_t AlignmentShift(const std::function<float(int64_t)>& source, const std::function<float(int64_t)>& planned,
                       int64_t pos, int64_t length, int64_t f, int64_t covered, int64_t b, int64_t c) {
    if (f <= 0 || covered <= kAlignMaxSearch) return 0;
    // The room on both sides limits the search, so a shifted piece stays within b and c.
    const int64_t search = std::min({f / 4, kAlignMaxSearch, pos - b, c - pos - length});
    if (search <= kAlignMinSearch) return 0;
    const int64_t corrLen = std::min(f / 2, kAlignMaxLength);
    if (covered - corrLen < 0 || corrLen <= kAlignMinLength) return 0;
    std::vector<float> tail(corrLen);
    // Only even offsets are filled, as the correlation below reads every second sample to halve
    // the work.
    for (int64_t k = 0; k < corrLen; k += 2) tail[k] = planned(covered - corrLen + k);
    double best = -1e30;
    int64_t shift = 0;
    for (int64_t o = -search; o <= search; ++o) {
        if (pos + o < b || pos + o + corrLen >= c) continue;
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int64_t k = 0; k < corrLen; k += 2) {
            const double x = source(pos + o + k), y = tail[k];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        const double root = std::sqrt(aa * bb);
        // Dividing by both energies makes the score independent of loudness; silence scores 0
        // instead of dividing by zero.
        const double score = root <= 1e-12 ? 0.0 : ab / root;
        // Of equal scores the first wins, and the search runs upward from -search.
        if (score > best) {
            best = score;
            shift = o;
        }
    }
    return shift;
}

}  // namespace detail

// The squares of the two gains add up to 1: t = 0 gives 0 and 1, t = 0.5 about 0.707 each.
void EqualPowerPan(float t, float& sinOut, float& cosOut) {
    sinOut = std::sin(t * static_cast<float>(M_PI_2));
    cosOut = std::cos(t * static_cast<float>(M_PI_2));
}

ExtensionRing::ExtensionRing(SourceWindowReader* r, int rate) : reader(r) {
    // A power of two, so that masking with size - 1 replaces a division. It holds at least two
    // seconds plus the slack.
    int64_t size = 1;
    while (size < kRingSlack + 2 * int64_t(rate)) size <<= 1;
    samples.assign(size, 0.0f);
    // No output position is negative, so -1 marks a slot as empty.
    positions.assign(size, -1);
    mask = size - 1;
}

// Uses the summary's stored rows if there are any, otherwise analyses the part and stores the rows
// there. Stored rows aren't compared with b, c or rate, so the summary must belong to the same
// part and rate.
void LoadSummaryWindows(SummaryWindows& windows, SourceWindowReader& reader, int rate, int64_t b, int64_t c,
                        int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows) {
    AnalysisSummary* summary = windows.summary;
    if (summary && summary->hasWindows && !summary->windows.empty()) {
        hop = summary->hop;
        window = summary->window;
        rows = summary->windows;
        return;
    }
    AnalyseSourceWindowsPaged(reader, rate, b, c, hop, window, rows);
    // Without a summary the rows serve this call only.
    if (!summary) return;
    summary->hop = hop;
    summary->window = window;
    summary->windows = rows;
    summary->hasWindows = true;
    // Tells the owner of windows that the summary now holds something new to keep.
    windows.store = true;
}

void WriteSegmentToRing(ExtensionRing& ring, int64_t covered, int64_t crossfade, int64_t length,
                        int64_t segmentStart, int64_t target, int64_t total) {
    const int64_t o0 = covered - crossfade;
    const int64_t size = ring.mask + 1;
    // Of a segment longer than the ring only the last ring's worth is written, since the earlier
    // samples would be overwritten anyway.
    for (int64_t i = std::max<int64_t>(0, length - size); i < length; ++i) {
        const int64_t o = o0 + i, src = segmentStart + i;
        if (o < 0 || o >= target || src < 0 || src >= total) continue;
        const int64_t slot = o & ring.mask;
        float value = ReadWindowSample(*ring.reader, src);
        if (i < crossfade) {
            float in = 0.0f, out = 0.0f;
            EqualPowerPan(static_cast<float>(i) / static_cast<float>(crossfade), in, out);
            // The slot may hold another position's sample; fading from that would mix in unrelated
            // sound, so it counts as silence.
            const float old = ring.positions[slot] == o ? ring.samples[slot] : 0.0f;
            value = in * value + out * old;
        }
        ring.samples[slot] = value;
        // Sample and position are written together; RingIo::Planned trusts a sample only when its
        // position matches.
        ring.positions[slot] = static_cast<int32_t>(o);
    }
}

void WriteSegmentToBuffers(ExtensionOutput& output, int64_t covered, int64_t crossfade, int64_t length,
                           int64_t segmentStart, int64_t target, int64_t total) {
    const int64_t o0 = covered - crossfade;
    // The right channel is written only when the output is stereo and both right buffers exist.
    const bool two = output.stereo && output.voiceRight && output.sourceRight;
    auto lay = [&](std::vector<float>& out, const std::vector<float>& src) {
        const int64_t outSize = std::min(target, static_cast<int64_t>(out.size()));
        const int64_t srcSize = std::min(total, static_cast<int64_t>(src.size()));
        for (int64_t i = 0; i < length; ++i) {
            const int64_t o = o0 + i, from = segmentStart + i;
            // Positions outside the target or the source are skipped, which leaves whatever the
            // output held there.
            if (o < 0 || o >= outSize || from < 0 || from >= srcSize) continue;
            if (i < crossfade) {
                float in = 0.0f, old = 0.0f;
                EqualPowerPan(static_cast<float>(i) / static_cast<float>(crossfade), in, old);
                // Fades in place: out[o] still holds the earlier segment here, so segments must be
                // laid in order. In this block old is the gain of the outgoing sound, not a
                // sample.
                out[o] = in * src[from] + old * out[o];
            } else {
                out[o] = src[from];
            }
        }
    };
    lay(*output.voiceLeft, *output.sourceLeft);
    if (two) lay(*output.voiceRight, *output.sourceRight);
}

void ExtendCachedSource(SourceWindowReader& reader, int64_t total, int64_t b, int64_t c, SummaryWindows& windows,
                        const std::string& path, double sourceOffsetSeconds, double wantedSeconds, int rate,
                        int32_t seed, bool fillLoop, ExtensionRing& ring, CachedAudio& voice) {
    // The ring keeps this raw pointer after the call, so the reader must outlive any later read
    // through the ring.
    ring.reader = &reader;
    RingIo io(ring, windows, rate, total);
    PlanExtension(io, total, b, c, path, sourceOffsetSeconds, wantedSeconds, rate, seed, fillLoop, voice);
}

// The voice receives the plan and output the rendered samples; both come from the same pass, so
// the segments describe what was written.
void ExtendSource(const std::vector<float>& samples, int64_t total, int64_t b, int64_t c, const std::string& path,
                  double sourceOffsetSeconds, double wantedSeconds, int rate, int32_t seed, bool fillLoop,
                  ExtensionOutput& output, CachedAudio& voice) {
    BufferIo io(samples, output, rate, total);
    PlanExtension(io, total, b, c, path, sourceOffsetSeconds, wantedSeconds, rate, seed, fillLoop, voice);
}
