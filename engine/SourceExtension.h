#pragma once
// Planning which pieces of a source's sounding part make up a layer: one
// window of a long enough part, tiles of a short or looping one, or a texture
// rebuilt from pieces that each start where the source sounds like the end of
// the previous piece, with every seam aligned by cross-correlation and joined
// by an equal-power crossfade. The paged form only plans segments (keeping a
// ring of the planned output for the alignment); the buffer form also renders
// the joined audio into the voice.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/SourceWindowReader.h"
#include "library/AnalysisCache.h"

constexpr double kTileMinSeconds = 0.3;         // a shorter sounding part is always tiled
constexpr double kLoopCrossfadeSeconds = 0.25;
constexpr double kLoopCrossfadeMaxSeconds = 2.0;
constexpr double kShortCrossfadeSeconds = 0.02;
constexpr double kVariedRoughness = 0.12;
constexpr int64_t kAlignMaxSearch = 128;
constexpr int64_t kAlignMaxLength = 256;
constexpr int64_t kRingSlack = 1024;            // ring samples beyond two seconds of output

// sin and cos of t x pi / 2: the weights of the incoming and the outgoing sound.
void EqualPowerPan(float t, float& sinOut, float& cosOut);

// The most recent planned output of the paged form, for aligning the next seam.
struct ExtensionRing {
    SourceWindowReader* reader = nullptr;
    std::vector<float> samples;
    std::vector<int32_t> positions;  // output position each sample holds, -1 none
    int64_t mask = 0;
    ExtensionRing(SourceWindowReader* reader, int rate);
};

// The buffer form's audio: the voice's channels it renders into and the
// decoded source's channels (the right ones used when stereo).
struct ExtensionOutput {
    std::vector<float>* voiceLeft = nullptr;
    std::vector<float>* voiceRight = nullptr;
    const std::vector<float>* sourceLeft = nullptr;
    const std::vector<float>* sourceRight = nullptr;
    bool stereo = false;
};

// The paged form's window row: taken from the source's summary when it holds
// one, else measured and stored into it, raising store so the caller writes
// the summary back.
struct SummaryWindows {
    AnalysisSummary* summary = nullptr;
    bool store = false;
};
void LoadSummaryWindows(SummaryWindows& windows, SourceWindowReader& reader, int rate, int64_t b, int64_t c,
                        int32_t& hop, int32_t& window, std::vector<WindowFeatures>& rows);

// Lay one segment into the planned output at covered - crossfade.
void WriteSegmentToRing(ExtensionRing& ring, int64_t covered, int64_t crossfade, int64_t length,
                        int64_t segmentStart, int64_t target, int64_t total);
void WriteSegmentToBuffers(ExtensionOutput& output, int64_t covered, int64_t crossfade, int64_t length,
                           int64_t segmentStart, int64_t target, int64_t total);

// Fill the voice's segments and seam markers for wantedSeconds from the
// sounding part [b, c) of a source of total samples. The callers empty both first.
void ExtendCachedSource(SourceWindowReader& reader, int64_t total, int64_t b, int64_t c, SummaryWindows& windows,
                        const std::string& path, double sourceOffsetSeconds, double wantedSeconds, int rate,
                        int32_t seed, bool fillLoop, ExtensionRing& ring, CachedAudio& voice);
void ExtendSource(const std::vector<float>& samples, int64_t total, int64_t b, int64_t c, const std::string& path,
                  double sourceOffsetSeconds, double wantedSeconds, int rate, int32_t seed, bool fillLoop,
                  ExtensionOutput& output, CachedAudio& voice);

namespace detail {
// The generator state of one extension: the offset, length, seed and path mixed.
uint32_t ExtensionSeed(const std::string& path, double sourceOffsetSeconds, double wantedSeconds, int32_t seed);
// How unlike two windows sound, level weighing most.
double RowDistance(const WindowFeatures& p, const WindowFeatures& q);
// Mean distance between neighbouring windows; 0 for fewer than three.
double RowRoughness(const std::vector<WindowFeatures>& rows);

// Piece lengths, crossfade range and least jump of a texture rebuild.
struct TexturePieces {
    int64_t lenMin = 0, lenMax = 0, span = 1;
    int64_t xfMin = 0, xfMax = 0;
    int64_t minJump = 0;
};
TexturePieces PlanTexturePieces(int64_t d, int64_t target, int rate, int32_t hop, bool varied);
int64_t TextureFirstPosition(int64_t b, int64_t d, int64_t lenMin, int32_t seed);

struct TextureCandidate {
    int64_t row = 0;
    double cost = 0.0;
};
// Windows the next piece may start at, cheapest first: far enough from the
// piece and the previous one, with room for a piece, sounding like the
// piece's exit window (and, for a varied source, moving the same way).
std::vector<TextureCandidate> RankTextureCandidates(const std::vector<WindowFeatures>& rows, int32_t hop,
                                                    int32_t window, int64_t b, int64_t c, int64_t pos,
                                                    int64_t length, int64_t previousEnd,
                                                    const TexturePieces& pieces, bool varied);
// Weighted draw among the cheapest 2 (varied) or 4; drawBits is 0..65535.
size_t PickTextureCandidate(const std::vector<TextureCandidate>& ranked, bool varied, uint32_t drawBits);
// Crossfade for a join of this cost: longer for a worse match.
int64_t TextureCrossfade(const TexturePieces& pieces, double quality);
// The offset, within a quarter of the crossfade, at which the source from pos
// best continues the planned output before covered.
int64_t AlignmentShift(const std::function<float(int64_t)>& source, const std::function<float(int64_t)>& planned,
                       int64_t pos, int64_t length, int64_t f, int64_t covered, int64_t b, int64_t c);
}  // namespace detail
