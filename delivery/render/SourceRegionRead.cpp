#include "delivery/render/SourceRegionRead.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/SoundFileReader.h"
#include "library/LibraryCollection.h"
#include "library/PagedSource.h"
#include "library/Resampling.h"

namespace {

constexpr float kRegionFoldGain = 0.70710677f;

// Frames of `seconds` on one side of the region: none, all, or floor(rate x seconds).
int64_t RegionSideFrames(float seconds, int32_t rate, int64_t allFrames) {
    if (seconds <= 0.0f) return 0;
    if (seconds >= kWholeSideSeconds) return allFrames;
    return static_cast<int64_t>(std::floor(static_cast<double>(rate) * static_cast<double>(seconds)));
}

// Replaces one channel at the source rate by its conversion, padded to hold the head and body.
void ConvertRegionChannel(std::vector<float>& channel, const SourceRegionRead& region) {
    if (region.resampler) {
        std::vector<float> converted;
        ResampleBuffer(channel, region.resampler, region.headFrames, region.bodyFrames, converted);
        channel = std::move(converted);
        return;
    }
    const size_t minimum = static_cast<size_t>(region.headFrames + region.bodyFrames);
    if (channel.size() < minimum) channel.resize(minimum, 0.0f);
}

// How a source of more than one channel folds to a pair.
enum class RegionFold { Mono, Pair, Roles, Ambisonic, Mean };

RegionFold FoldOfRegion(const SourceRegionRead& region) {
    if (region.channels == 1) return RegionFold::Mono;
    if (region.channels == 2) return RegionFold::Pair;
    const ChannelRoles& roles = region.channelRoles;
    if (roles.ambisonic) return RegionFold::Ambisonic;
    if (roles.known && !roles.discrete) return RegionFold::Roles;
    return RegionFold::Mean;
}

// Splits the region into left and right at the source rate. Right stays empty
// for sources that reduce to one channel (mono, and the mean of unknown ones).
void SplitRegionPair(const SourceRegionRead& region, RegionFold fold, std::vector<float>& left,
                     std::vector<float>& right) {
    const float* in = region.samples.data();
    const int64_t n = region.frames;
    const int c = region.channels;
    const size_t frames = static_cast<size_t>(n);
    left.clear();
    right.clear();
    switch (fold) {
        case RegionFold::Mono:
            left.assign(in, in + frames);
            break;
        case RegionFold::Pair:
            left.resize(frames);
            right.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
            break;
        case RegionFold::Roles:
            Paged::DownmixInterleaved(in, n, c, region.channelRoles, left, right);
            break;
        case RegionFold::Ambisonic:
            left.resize(frames);
            right.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                const float w = in[i * c], y = in[i * c + 1];
                left[i] = (w + y) * kRegionFoldGain;
                right[i] = (w - y) * kRegionFoldGain;
            }
            break;
        case RegionFold::Mean: {
            const float share = 1.0f / static_cast<float>(c);
            left.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                float sum = 0.0f;
                for (int k = 0; k < c; ++k) sum += in[i * c + k];
                left[i] = share * sum;
            }
            break;
        }
    }
}

int TargetFrames(const SourceRegionRead& region, int64_t frames) {
    return static_cast<int>(region.AtTargetRate(frames));
}

}  // namespace

int64_t SourceRegionRead::AtTargetRate(int64_t sourceFrames) const {
    return resampler ? sourceFrames * resampler->den / resampler->num : sourceFrames;
}

bool ReadSourceRegion(const std::string& path, float offset, float duration, float head, float tail,
                      int32_t targetRate, SourceRegionRead& out) {
    SoundReader file;
    if (!OpenSoundReader(path, file)) return false;
    const int64_t fileFrames = file.info.frames;
    const int32_t rate = file.info.samplerate;
    if (fileFrames <= 0 || rate <= 0 || file.info.channels <= 0 || targetRate <= 0) return false;
    out = SourceRegionRead{};
    out.channels = file.info.channels;
    out.sourceRate = rate;
    if (out.channels > 2) {
        out.channelRoles = ChannelFromName(file.handle, path, out.channels, ChannelOrderFallback(),
                                           InterpretationForPath(path), nullptr);
    }
    if (rate != targetRate) out.resampler = GetResamplerTables(rate, targetRate);

    int64_t start = static_cast<int64_t>(static_cast<float>(rate) * offset);
    if (start < 0 || start >= fileFrames) start = 0;
    int64_t body = static_cast<int64_t>(std::max(duration, 0.0f) * static_cast<float>(rate));
    body = std::min(body, fileFrames - start);
    if (body <= 0) body = 0;
    int64_t before = std::min(start, RegionSideFrames(head, rate, fileFrames));
    // A head of whole input periods keeps the region's start on an output sample.
    if (out.resampler && out.resampler->num > 1) before -= before % out.resampler->num;
    const int64_t after = std::min(fileFrames - body - start, RegionSideFrames(tail, rate, fileFrames));
    const int64_t total = before + std::max<int64_t>(after, 0) + body;
    if (total <= 0) return false;

    if (start - before > 0 && sf_seek(file.handle, start - before, SEEK_SET) < 0) return false;
    out.samples.assign(static_cast<size_t>(total * out.channels), 0.0f);
    const int64_t read = std::max<int64_t>(0, sf_readf_float(file.handle, out.samples.data(), total));
    file.Close();
    if (read < 1) return false;
    if (read < total) out.samples.resize(static_cast<size_t>(read * out.channels));
    out.frames = read;
    out.headFrames = std::min(read, before);
    out.bodyFrames = std::max<int64_t>(0, std::min(read - out.headFrames, body));
    return true;
}

bool ReadSourceDownmix(const std::string& path, float offset, float duration, float head, float tail,
                       int32_t targetRate, std::vector<float>& mono, int& headFrames, int* bodyFrames) {
    SourceRegionRead region;
    mono.clear();
    if (!ReadSourceRegion(path, offset, duration, head, tail, targetRate, region)) return false;
    const RegionFold fold = FoldOfRegion(region);
    std::vector<float> left, right;
    SplitRegionPair(region, fold, left, right);
    if (fold == RegionFold::Pair) {
        for (size_t i = 0; i < left.size(); ++i) left[i] = (left[i] + right[i]) * 0.5f;
    } else if (fold == RegionFold::Roles || fold == RegionFold::Ambisonic) {
        for (size_t i = 0; i < left.size(); ++i) left[i] = (left[i] + right[i]) * kRegionFoldGain;
    }
    region.samples = {};
    ConvertRegionChannel(left, region);
    mono = std::move(left);
    headFrames = TargetFrames(region, region.headFrames);
    if (bodyFrames) *bodyFrames = TargetFrames(region, region.bodyFrames);
    return !mono.empty();
}

bool ReadSourceStereoPair(const std::string& path, float offset, float duration, float head, float tail,
                          int32_t targetRate, std::vector<float>& left, std::vector<float>& right, int& headFrames,
                          bool& multiChannel, int* bodyFrames) {
    SourceRegionRead region;
    left.clear();
    right.clear();
    multiChannel = false;
    if (!ReadSourceRegion(path, offset, duration, head, tail, targetRate, region)) return false;
    const RegionFold fold = FoldOfRegion(region);
    SplitRegionPair(region, fold, left, right);
    region.samples = {};
    multiChannel = fold == RegionFold::Pair || fold == RegionFold::Roles || fold == RegionFold::Ambisonic;
    ConvertRegionChannel(left, region);
    if (multiChannel) {
        ConvertRegionChannel(right, region);
    } else {
        right.clear();
    }
    headFrames = TargetFrames(region, region.headFrames);
    if (bodyFrames) *bodyFrames = TargetFrames(region, region.bodyFrames);
    return !left.empty();
}

bool ReadSourceChannels(const std::string& path, float offset, float duration, float head, float tail,
                        int32_t targetRate, std::vector<std::vector<float>>& channels, int& headFrames,
                        int& channelCount) {
    SourceRegionRead region;
    channels.clear();
    if (!ReadSourceRegion(path, offset, duration, head, tail, targetRate, region)) return false;
    const size_t c = static_cast<size_t>(region.channels);
    const size_t frames = static_cast<size_t>(region.frames);
    channels.assign(c, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (size_t k = 0; k < c; ++k) channels[k][i] = region.samples[i * c + k];
    }
    region.samples = {};
    for (std::vector<float>& channel : channels) ConvertRegionChannel(channel, region);
    channelCount = region.channels;
    headFrames = TargetFrames(region, region.headFrames);
    return !channels.empty() && !channels[0].empty();
}
