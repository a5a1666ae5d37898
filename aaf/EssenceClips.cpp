/*
 * Turns one layer of a session export into rows of the essence table: file names, timeline places,
 * fades and a gain curve. MakeBlockClipValues works out once what the clips of a layer share.
 * AddEssenceClip then writes one row for a whole file, while AddFillChunkClips writes a row per
 * fill chunk inside the span that MakeFillChunkPlacement fixed. Both end in AppendEssenceRow,
 * which also lists the clip's name for the export. Places and lengths are in samples, put on the
 * frame grid where the clock asks for it.
 */
#include "aaf/EssenceClips.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "aaf/SessionExport.h"
#include "core/Clamp.h"
#include "delivery/FileNames.h"
#include "engine/EditHandOff.h"
#include "engine/VoiceFades.h"
#include "ledger/PrintRefCut.h"
#include "library/ChannelRoles.h"

namespace {

// These limits cut the bus and layer names before anything is appended, so the track number, print
// token and start time stay whole however long a name is.
constexpr size_t kTrackTagBusBytes = 40;
constexpr size_t kBaseNameLayerBytes = 120;
constexpr int32_t kLastCurvePoint = kEssenceCurvePoints - 1;

int32_t ClampToInt32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The value of a curve of n points at the position k of the clip's 64 points.
template <size_t N>
float EssenceCurveSample(const float* g, int32_t k) {
    const double x = double(k) / double(kLastCurvePoint) * double(N - 1);
    // Capping at N - 2 keeps g[i + 1] inside the curve: the last of the 64 points gets i = N - 2
    // and f = 1, which is exactly the curve's end. N must be at least 2.
    const size_t i = std::min<size_t>(size_t(x), N - 2);
    const float f = float(x - double(i));
    return (1.0f - f) * g[i] + f * g[i + 1];
}

// A curve that already applies keeps its points, so the next gain multiplies into the earlier ones
// instead of replacing them.
void StartCurveAtUnity(EssenceCurve& curve) {
    if (curve.applies) return;
    curve.applies = true;
    curve.points.fill(1.0f);
}

int64_t SecondsOnSampleClock(double seconds, int32_t sampleRate) { return int64_t(seconds * double(sampleRate)); }

} // namespace

// Rounds to the nearest multiple of the frame length, itself first rounded to whole samples. With
// 1920 samples per frame, 2000 goes to 1920 and 2900 to 3840.
int64_t SnapToFrame(const SessionClock& clock, int64_t x) {
    if (!clock.snapToFrames || !(clock.samplesPerFrame > 0.0f)) return x;
    const int64_t t = int64_t(clock.samplesPerFrame + 0.5f);
    // A frame shorter than half a sample rounds to 0, which would divide by zero below.
    if (t <= 0) return x;
    const int64_t y = x + t / 2;
    return y - y % t;
}


std::string EssenceFileName(const std::string& trackTag, int32_t blockIndex, bool fromSource,
                            const std::string& baseName, const std::string& suffix) {
    char index[24];
    std::snprintf(index, sizeof(index), "_%03d_", blockIndex);
    return trackTag + index + (fromSource ? "src_" : "") + baseName + suffix;
}

// A single channel needs no suffix. Otherwise the role's name is used, and an index or role out of
// range falls back to the one-based number, so index 2 gives ".3".
std::string LayoutChannelSuffix(const std::vector<int32_t>& roles, int32_t index) {
    if (roles.size() <= 1) return {};
    const std::string number = "." + std::to_string(index + 1);
    if (index < 0 || size_t(index) >= roles.size()) return number;
    const int32_t role = roles[size_t(index)];
    if (role < kRoleL || role > kRoleRtr) return number;
    return std::string(".") + ChannelRoleName(role);
}

// The gains present are multiplied point by point. Switching volume automation off drops the first
// two, but the decon gain still applies. A layer with none of them leaves the curve marked as not
// applying.
EssenceCurve BlockEssenceCurve(const ResultBlock& layer, bool volumeAutomation) {
    EssenceCurve curve;
    if (volumeAutomation && layer.hasIntGain) {
        curve.applies = true;
        for (int32_t k = 0; k < kEssenceCurvePoints; ++k) {
            const float v = EssenceCurveSample<kIntGainPoints>(layer.intGain.data(), k);
            curve.points[size_t(k)] = Clamp01(v);
        }
    }
    if (volumeAutomation && layer.hasFillGain) {
        StartCurveAtUnity(curve);
        for (int32_t k = 0; k < kEssenceCurvePoints; ++k) {
            // Only negative values are cut here, so a fill gain above 1 still lifts the curve: 0.5
            // from the first gain times 1.2 gives 0.6.
            curve.points[size_t(k)] *= std::max(EssenceCurveSample<kFillGainPoints>(layer.fillGain.data(), k), 0.0f);
        }
    }
    if (layer.hasDeconGain) {
        StartCurveAtUnity(curve);
        for (int32_t k = 0; k < kEssenceCurvePoints; ++k) {
            curve.points[size_t(k)] *= EssenceCurveSample<kDeconGainPoints>(layer.deconGain.data(), k);
        }
    }
    return curve;
}

BlockClipValues MakeBlockClipValues(const ResultBlock& layer, int32_t blockIndex,
                                    const std::vector<std::string>& busNames, const std::string& printToken,
                                    const SessionClock& clock, bool volumeAutomation) {
    BlockClipValues v;
    v.blockIndex = blockIndex;
    // Widened before multiplying so a high block index cannot overflow 32 bits. Fill chunks add
    // their index to this base, so the stride must exceed a layer's chunk count for keys to stay
    // distinct between blocks.
    v.groupBase = int64_t(blockIndex) * kEssenceGroupStride;
    const bool validBus = layer.group >= 0 && size_t(layer.group) < busNames.size();
    v.trackTag = (validBus ? SanitizeFileName(busNames[size_t(layer.group)], kTrackTagBusBytes) : std::string("T")) +
                 std::to_string(layer.groupTrack + 1);
    char startMs[32];
    // The start in milliseconds, zero-padded to nine digits: 12.5 s becomes "-t000012500".
    std::snprintf(startMs, sizeof(startMs), "-t%09lld",
                  static_cast<long long>(std::llround((double(layer.deconOffset) + double(layer.startTime)) * 1000.0)));
    v.baseName = SanitizeFileName(layer.name, kBaseNameLayerBytes) + " " + printToken + startMs;
    // The fades the mix plays the layer with, as every delivery of the export carries them: a fade is a
    // length, not a place, so it stays off the frame grid.
    const FadeLengths fades =
        SettleFadeLengths(layer.duration, layer.syncTransient, layer.audioSyncOffset, layer.fadeIn, layer.fadeOut);
    v.fadeInSamples = ClampToInt32(std::llround(double(fades.fadeIn) * double(clock.sampleRate)));
    v.fadeOutSamples = ClampToInt32(std::llround(double(fades.fadeOut) * double(clock.sampleRate)));
    v.curve = BlockEssenceCurve(layer, volumeAutomation);
    return v;
}

namespace {

// One row of the essence table, named for the export's clip list.
void AppendEssenceRow(EssenceTable& table, const BlockClipValues& values, const std::string& path,
                      const std::string& name, SessionSeat seat, int64_t groupKey, int64_t start, int64_t length,
                      int64_t offset, int64_t fileLength, int32_t fadeIn, int32_t fadeOut, const EssenceCurve& curve,
                      float gain) {
    RememberExportClipName(name, values.blockIndex);
    // The values fill the row in its field order, so a change to the row type must be matched
    // here.
    table.push_back({path, name, start, length, offset, fileLength, seat.track, fadeIn, fadeOut, curve, gain, groupKey,
                     seat.channel});
}

} // namespace

// The row shows the voice's length starting at head, not the whole file. A file of 52800 frames
// with head 2400 and a voice of 48000 leaves 2400 frames of handle hidden on each side.
void AddEssenceClip(EssenceTable& table, const BlockClipValues& values, const ResultBlock& layer,
                    const CachedAudio& voice, const SessionClock& clock, const std::string& path,
                    const std::string& name, int64_t fileFrames, int64_t head, SessionSeat seat) {
    const int64_t m = TimelineSample(layer.deconOffset + layer.startTime, clock.sampleRate);
    AppendEssenceRow(table, values, path, name, seat, values.groupBase, SnapToFrame(clock, clock.startSamples + m),
                     SnapToFrame(clock, voice.length), head, fileFrames, values.fadeInSamples, values.fadeOutSamples,
                     values.curve, values.voiceGain * values.gainFactor);
}

FillChunkPlacement MakeFillChunkPlacement(const ResultBlock& layer, const CachedAudio& voice,
                                          const SessionClock& clock, double ratio, int64_t fileFrames) {
    FillChunkPlacement place;
    place.ratio = ratio;
    place.clipStart =
        SnapToFrame(clock, SecondsOnSampleClock(layer.startTime, clock.sampleRate) + clock.startSamples);
    // The end comes from the whole voice rather than from summed chunks, so the last chunk can
    // close exactly on it.
    place.clipEnd = place.clipStart + SnapToFrame(clock, voice.length);
    place.fileFrames = fileFrames;
    return place;
}

// Chunks are laid end to end, each pulled back over the one before by its overlap. At ratio 1,
// lengths 1000 and 800 with an overlap of 100 start at 0 and 900 from the clip's start, before
// snapping.
void AddFillChunkClips(EssenceTable& table, const BlockClipValues& values, const CachedAudio& voice,
                       const SessionClock& clock, const FillChunkPlacement& place, const std::string& path,
                       const std::string& name, SessionSeat seat) {
    const size_t count = voice.fillChunks.size();
    int64_t acc = 0;
    for (size_t j = 0; j < count; ++j) {
        const FillChunk& chunk = voice.fillChunks[j];
        if (chunk.l <= 0) continue;
        const int64_t len = std::llround(double(chunk.l) * place.ratio);
        const int64_t xf = std::llround(double(chunk.x) * place.ratio);
        const int64_t src = std::llround(double(chunk.s) * place.ratio);
        const int64_t overlap = j >= 1 ? xf : 0;
        const bool last = j + 1 == count;
        const int64_t start = SnapToFrame(clock, place.clipStart + acc - overlap);
        // The last chunk takes whatever remains up to the clip's end, absorbing the rounding of
        // the chunks before it.
        const int64_t clipLength = last ? place.clipEnd - start : SnapToFrame(clock, len);
        // Moves the read position back so the clip ends within the file: with 10000 frames and a
        // clip of 1000, a source position of 9500 becomes 9000. A file shorter than the clip is
        // read from 0.
        const int64_t offset = src < 0 ? 0 : std::min(src, std::max<int64_t>(0, place.fileFrames - clipLength));

        EssenceCurve curve = values.curve;
        // Each chunk gets its own stretch of the layer's curve, spread again over 64 points. A
        // chunk of 1000 samples starting 500 into a voice of 2000 covers 0.25 to 0.75, which is
        // points 15.75 to 47.25. The length test guards the division.
        if (values.curve.applies && voice.length >= 1) {
            for (int32_t k = 0; k < kEssenceCurvePoints; ++k) {
                const double u = std::clamp(
                    (double(k) / double(kLastCurvePoint) * double(len) + double(acc - overlap)) / double(voice.length),
                    0.0, 1.0);
                const double p = u * double(kLastCurvePoint);
                const int32_t i = std::min(int32_t(p), kLastCurvePoint - 1);
                const float f = float(p - double(i));
                // Reads from the shared curve, since the chunk's copy is being overwritten in this
                // loop.
                curve.points[size_t(k)] =
                    (1.0f - f) * values.curve.points[size_t(i)] + f * values.curve.points[size_t(i) + 1];
            }
        }
        // Calls for other channels of the same block give chunk j the same group key. The layer's
        // fades go only on its outer edges, not at the joins.
        AppendEssenceRow(table, values, path, name, seat, values.groupBase + int64_t(j), start, clipLength, offset,
                         place.fileFrames, j == 0 ? values.fadeInSamples : 0, last ? values.fadeOutSamples : 0, curve,
                         values.voiceGain * values.gainFactor);
        // Advances by the unsnapped length, so frame rounding does not build up from chunk to
        // chunk.
        acc += len - overlap;
    }
}

// Names that cut to the same text are listed once, with the block index that came first. The
// static set has no lock, so calls must not overlap.
void RememberExportClipName(const std::string& name, int32_t blockIndex) {
    const std::string cut = CutAtPrintRef(name);
    if (cut.empty()) return;
    auto& names = ExportClipNames();
    // The names listed so far, kept beside the list so a session of many clips
    // does not search it whole for each; taken again from the list whenever it
    // was changed elsewhere (it is cleared for every export).
    static std::unordered_set<std::string> listed;
    if (listed.size() != names.size() || (!names.empty() && listed.count(names.back().first) == 0)) {
        listed.clear();
        for (const auto& entry : names) listed.insert(entry.first);
    }
    // Set and list grow together, which keeps their sizes equal for the check above on the next
    // call.
    if (!listed.insert(cut).second) return;
    names.emplace_back(cut, blockIndex);
}
