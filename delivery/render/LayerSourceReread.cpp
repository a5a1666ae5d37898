/*
 * Reads a layer's source again at the render rate, by one of two routes: the layer's own region as
 * it stands, or the whole file laid out as overlapping chunks. Both first probe the file for its
 * channel count and roles, return false when that or the read fails, and then fit the roles to the
 * channels actually read. The chunk route turns the voice's chunk list into a plan, from which
 * spans of single channels can be laid on demand or the full output rendered at once.
 */
#include "delivery/render/LayerSourceReread.h"

#include <algorithm>
#include <cmath>

#include "core/ResultBlock.h"
#include "core/SoundFileReader.h"
#include "delivery/render/SourceRegionRead.h"
#include "engine/CachedAudio.h"
#include "engine/SourceExtension.h"
#include "library/LibraryCollection.h"

namespace {

constexpr int kRereadBFormatChannels = 4;
constexpr float kRereadWholeFileSeconds = 999999.0f;

// The source's channel count (0 when it does not open) and the roles it carries.
int RereadSourceShape(const std::string& path, int channelOrder, ChannelRoles& roles) {
    // Cleared first, so a source that does not open leaves no roles from an earlier call.
    roles = ChannelRoles{};
    SoundReader file;
    if (!OpenSoundReader(path, file) || file.info.channels <= 0) return 0;
    const int channels = file.info.channels;
    roles = ChannelFromName(file.handle, path, channels, channelOrder, InterpretationForPath(path), nullptr);
    return channels;
}

// Roles that name every channel read: the defaults for the count where the
// file's own no longer fit.
void FitRereadRoles(ChannelRoles& roles, int count, int channelOrder) {
    // Ambisonic roles stay whatever the count. Otherwise six roles against two channels read, for
    // example, are replaced by the defaults for two.
    if (roles.ambisonic || static_cast<int>(roles.roles.size()) == count) return;
    roles = ReadChannelMap(nullptr, count, channelOrder, kInterpretAuto);
}

// The whole source at the render rate and the chunks placed end to end.
bool PlanFillFromSource(FillChunkPlan& plan, const ResultBlock& layer, const CachedAudio& voice, int32_t renderRate,
                        int channelOrder, ChannelRoles& roles) {
    plan = FillChunkPlan{};
    const int channels = RereadSourceShape(layer.filepath, channelOrder, roles);
    if (channels < 1 || !roles.known) return false;
    int head = 0, count = 0;
    // Chunks may start anywhere in the source, so the file is read from its beginning and not from
    // the layer's offset.
    if (!ReadSourceChannels(layer.filepath, 0.0f, kRereadWholeFileSeconds, 0.0f, 0.0f, renderRate, plan.source,
                            head, count) ||
        count < 1 || plan.source.empty()) {
        return false;
    }
    plan.channels = count;
    plan.sourceLength = static_cast<int64_t>(plan.source[0].size());
    plan.outputLength = static_cast<int64_t>(static_cast<double>(renderRate) * layer.duration);
    if (plan.outputLength <= 0) return false;
    int64_t running = 0;
    plan.chunks.reserve(voice.fillChunks.size());
    for (const FillChunk& c : voice.fillChunks) {
        // Each chunk starts x before the running end and so overlaps its predecessor. Two chunks
        // with l 1000 and x 100 start at -100 and 800, and the running end goes from 0 to 900 to
        // 1800. The first start can therefore be negative, which LayFillChunks clips.
        plan.chunks.push_back({running - c.x, c.s, c.l, c.x});
        running += c.l - c.x;
    }
    FitRereadRoles(roles, count, channelOrder);
    return true;
}

}  // namespace

bool ReadLayerSourceForRender(const ResultBlock& layer, int32_t renderRate, int channelOrder,
                              std::vector<std::vector<float>>& channels, ChannelRoles& roles) {
    channels.clear();
    const int found = RereadSourceShape(layer.filepath, channelOrder, roles);
    // An ambisonic source with four channels is accepted even when its roles are not marked as
    // known; other sources need known roles.
    const bool bFormat = roles.ambisonic && found == kRereadBFormatChannels;
    if (!bFormat && (found < 1 || !roles.known)) return false;
    int head = 0, count = 0;
    if (!ReadSourceChannels(layer.filepath, layer.sourceOffset, layer.sourceDuration, 0.0f, 0.0f, renderRate,
                            channels, head, count) ||
        count < 1 || channels.empty()) {
        // A failed read may have left some channels behind; the caller gets none.
        channels.clear();
        return false;
    }
    FitRereadRoles(roles, count, channelOrder);
    return true;
}

bool PrepareFillChunks(FillChunkPlan& plan, const ResultBlock& layer, const CachedAudio& voice, int32_t renderRate,
                       int channelOrder, ChannelRoles& roles) {
    // Set after planning, since planning resets the whole plan. A failed plan can still hold
    // source audio, so ready has to be checked before it is used.
    plan.ready = PlanFillFromSource(plan, layer, voice, renderRate, channelOrder, roles);
    return plan.ready;
}

// Overwrites the span: whatever no chunk covers, lies past the output length or belongs to an
// invalid channel is silence. With a count of zero or less the span is left untouched.
void LayFillChunks(const FillChunkPlan& plan, int32_t channel, int64_t first, int64_t count, float* span) {
    if (count <= 0) return;
    std::fill(span, span + count, 0.0f);
    if (channel < 0 || channel >= static_cast<int32_t>(plan.source.size())) return;
    const std::vector<float>& source = plan.source[static_cast<size_t>(channel)];
    const int64_t sourceLength = static_cast<int64_t>(source.size());
    const int64_t end = std::min(first + count, plan.outputLength);
    // Chunks ending at or before the span add nothing: start one before the first that reaches it.
    const auto reaches = std::upper_bound(plan.chunks.begin(), plan.chunks.end(), first,
                                          [](int64_t at, const FillChunkPlace& c) { return at < c.outputStart + c.length; });
    // With chunk ends at 900 and 1800 and a span from 900, the search finds the second chunk and k
    // steps back to the first. The search relies on chunk ends ascending; the clamp covers a span
    // that begins in the first chunk and an empty list.
    size_t k = static_cast<size_t>(std::max<std::ptrdiff_t>(0, (reaches - plan.chunks.begin()) - 1));
    for (; k < plan.chunks.size(); ++k) {
        const FillChunkPlace& c = plan.chunks[k];
        if (c.outputStart >= first + count) break;
        // Clipping at zero skips the part of a chunk before the output starts: a chunk at -100
        // with a crossfade of 100 begins at i = 100, already past its fade.
        const int64_t from = std::max({first, c.outputStart, int64_t{0}});
        const int64_t to = std::min(end, c.outputStart + c.length);
        for (int64_t o = from; o < to; ++o) {
            const int64_t i = o - c.outputStart;
            const int64_t s = c.sourceStart + i;
            // Outside the source nothing is written, so silence or the previous chunk's tail stays
            // in place.
            if (s < 0 || s >= sourceLength) continue;
            float& out = span[o - first];
            // Here out still holds the previous chunk's sample, so chunks have to be laid in order
            // for the blend to work. A crossfade of zero never enters this branch, which also
            // avoids dividing by it.
            if (i < c.crossfade) {
                float a = 0.0f, b = 0.0f;
                EqualPowerPan(static_cast<float>(i) / static_cast<float>(c.crossfade), a, b);
                out = a * source[static_cast<size_t>(s)] + b * out;
            } else {
                out = source[static_cast<size_t>(s)];
            }
        }
    }
}

bool RenderFillFromSource(const ResultBlock& layer, const CachedAudio& voice, int32_t renderRate, int channelOrder,
                          std::vector<std::vector<float>>& channels, ChannelRoles& roles) {
    channels.clear();
    FillChunkPlan plan;
    if (!PlanFillFromSource(plan, layer, voice, renderRate, channelOrder, roles)) return false;
    // Allocates the full output for every channel at once; when planning fails, channels stays
    // empty.
    channels.assign(static_cast<size_t>(plan.channels), std::vector<float>(static_cast<size_t>(plan.outputLength)));
    for (int32_t c = 0; c < plan.channels; ++c) LayFillChunks(plan, c, 0, plan.outputLength, channels[c].data());
    return true;
}
