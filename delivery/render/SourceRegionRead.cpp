/*
 * Turns a time range of a sound file, with optional handles on either side, into sample buffers:
 * raw, folded to one or two channels, or split by channel. Each entry point first converts seconds
 * to frame counts clipped to the file, then reads, then recounts head and body from the frames
 * that arrived. The raw read stays interleaved at the source rate with no conversion done; the
 * others fold or split in passes, trim to the frames read and then convert each channel. Counts
 * stay at the source rate until the end, where they are scaled for the caller.
 */
#include "delivery/render/SourceRegionRead.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/SoundFileReader.h"
#include "library/LibraryCollection.h"
#include "library/PagedSource.h"
#include "library/Resampling.h"

namespace {

// Frames of `seconds` on one side of the region: none, all, or floor(rate x seconds).
int64_t RegionSideFrames(float seconds, int32_t rate, int64_t allFrames) {
    if (seconds <= 0.0f) return 0;
    // The whole file's count may exceed what lies on this side, so callers clip the result to the
    // frames there.
    if (seconds >= kWholeSideSeconds) return allFrames;
    return static_cast<int64_t>(std::floor(static_cast<double>(rate) * static_cast<double>(seconds)));
}

// Replaces one channel at the source rate by its conversion, padded to hold the head and body.
void ConvertRegionChannel(std::vector<float>& channel, const SourceRegionRead& region) {
    // A null resampler means the rates already agree, so the samples stay as they are apart from
    // zero padding. The head and body counts passed on are at the source rate, so this has to run
    // before they are scaled for the caller.
    if (region.resampler) {
        std::vector<float> converted;
        ResampleBuffer(channel, region.resampler, region.headFrames, region.bodyFrames, converted);
        channel = std::move(converted);
        return;
    }
    const size_t minimum = static_cast<size_t>(region.headFrames + region.bodyFrames);
    if (channel.size() < minimum) channel.resize(minimum, 0.0f);
}

// Frames read per pass when a wrapper folds the region as it reads.
constexpr int64_t kRegionChunkFrames = 32768;

// Opens the file and works out the region: out gets everything but the
// samples and counts; first is the frame the read starts at, total the frames
// to read, before and body the head and region lengths asked for.
bool OpenRegion(const std::string& path, float offset, float duration, float head, float tail, int32_t targetRate,
                SoundReader& file, SourceRegionRead& out, int64_t& total, int64_t& before, int64_t& body) {
    if (!OpenSoundReader(path, file)) return false;
    const int64_t fileFrames = file.info.frames;
    const int32_t rate = file.info.samplerate;
    // Past this check the rates and the channel count are positive, which the divisions, buffer
    // sizes and converter lookup below rely on.
    if (fileFrames <= 0 || rate <= 0 || file.info.channels <= 0 || targetRate <= 0) return false;
    // Clears what an earlier read left in a reused struct, such as a converter that would wrongly
    // scale a source now at the target rate.
    out = SourceRegionRead{};
    out.channels = file.info.channels;
    out.sourceRate = rate;
    // One or two channels are folded by count alone, so roles are looked up just for wider
    // sources.
    if (out.channels > 2) {
        out.channelRoles = ChannelFromName(file.handle, path, out.channels, ChannelOrderFallback(),
                                           InterpretationForPath(path), nullptr);
    }
    if (rate != targetRate) out.resampler = GetResamplerTables(rate, targetRate);

    int64_t start = static_cast<int64_t>(static_cast<float>(rate) * offset);
    // An offset outside the file falls back to its first frame instead of failing.
    if (start < 0 || start >= fileFrames) start = 0;
    body = static_cast<int64_t>(std::max(duration, 0.0f) * static_cast<float>(rate));
    // The region is cut at the end of the file. A body of 0 is still accepted here, because the
    // handles alone can make up the read.
    body = std::min(body, fileFrames - start);
    if (body <= 0) body = 0;
    // The head cannot reach back past frame 0. Example at 48000 Hz without conversion: 48000
    // frames, offset 0.25, duration 0.5, head 0.5, tail 0.125 give start 12000, body 24000, a head
    // cut from 24000 to 12000, a tail of 6000 and a total of 42000.
    before = std::min(start, RegionSideFrames(head, rate, fileFrames));
    // A head of whole input periods keeps the region's start on an output sample.
    if (out.resampler && out.resampler->num > 1) before -= before % out.resampler->num;
    const int64_t after = std::min(fileFrames - body - start, RegionSideFrames(tail, rate, fileFrames));
    total = before + std::max<int64_t>(after, 0) + body;
    if (total <= 0) return false;
    // The read begins at the head, not at the region, and a failed seek fails the open. A read
    // from frame 0 needs no seek.
    return !(start - before > 0 && sf_seek(file.handle, start - before, SEEK_SET) < 0);
}

// Counts of a region of which `read` frames arrived.
bool FinishRegion(SourceRegionRead& out, int64_t read, int64_t before, int64_t body) {
    // A short read is charged to the tail first, then the body, then the head. With before 12000
    // and body 24000, a read of 20000 frames gives head 12000, body 8000 and no tail.
    if (read < 1) return false;
    out.frames = read;
    out.headFrames = std::min(read, before);
    out.bodyFrames = std::max<int64_t>(0, std::min(read - out.headFrames, body));
    return true;
}

// Reads the region in passes, handing each to take(frames, first frame, count);
// the frames read.
template <typename Take>
int64_t ReadRegionInPasses(SoundReader& file, int64_t total, int32_t channels, Take&& take) {
    // Sized for the largest pass, so a short region does not allocate a full chunk.
    std::vector<float> pass(static_cast<size_t>(std::min(total, kRegionChunkFrames) * channels));
    int64_t read = 0;
    while (read < total) {
        const int64_t want = std::min(kRegionChunkFrames, total - read);
        // A negative result counts as 0 frames, which the check below treats as the end of the
        // data.
        const int64_t got = std::max<int64_t>(0, sf_readf_float(file.handle, pass.data(), want));
        if (got > 0) take(pass.data(), read, got);
        read += got;
        // A short pass ends the loop, so the result can be below total and callers must trim their
        // buffers to it.
        if (got < want) break;
    }
    return read;
}

// How a source of more than one channel folds to a pair.
enum class RegionFold { Mono, Pair, Roles, Ambisonic, Mean };

// The order matters: ambisonic wins over known roles, and sources with unknown or discrete roles
// fall through to the plain mean.
RegionFold FoldOfRegion(const SourceRegionRead& region) {
    if (region.channels == 1) return RegionFold::Mono;
    if (region.channels == 2) return RegionFold::Pair;
    const ChannelRoles& roles = region.channelRoles;
    if (roles.ambisonic) return RegionFold::Ambisonic;
    if (roles.known && !roles.discrete) return RegionFold::Roles;
    return RegionFold::Mean;
}

// Folds n interleaved frames of the region into left and right (right
// untouched where the fold gives one channel).
void FoldRegionFrames(const SourceRegionRead& region, RegionFold fold, const float* in, int64_t n, float* left,
                      float* right) {
    const int c = region.channels;
    switch (fold) {
        case RegionFold::Mono:
            std::copy_n(in, n, left);
            break;
        case RegionFold::Pair:
            for (int64_t i = 0; i < n; ++i) {
                left[i] = in[2 * i];
                right[i] = in[2 * i + 1];
            }
            break;
        case RegionFold::Roles:
            Paged::DownmixInto(in, n, c, region.channelRoles, left, right);
            break;
        case RegionFold::Ambisonic:
            for (int64_t i = 0; i < n; ++i) {
                // Uses the first two channels of each frame and ignores the rest. This fold is
                // chosen for more than two channels, so index 1 exists.
                const float w = in[i * c], y = in[i * c + 1];
                left[i] = (w + y) * Paged::kMinus3Db;
                right[i] = (w - y) * Paged::kMinus3Db;
            }
            break;
        case RegionFold::Mean: {
            // Dividing by the channel count keeps the mean within the range of its inputs: four
            // channels at 0.8, 0.4, 0 and 0 give 0.3.
            const float share = 1.0f / static_cast<float>(c);
            for (int64_t i = 0; i < n; ++i) {
                float sum = 0.0f;
                for (int k = 0; k < c; ++k) sum += in[i * c + k];
                left[i] = share * sum;
            }
            break;
        }
    }
}

// Must name exactly the folds that leave right unwritten in FoldRegionFrames, because
// ReadRegionPair passes a null right for them.
bool FoldsToOneChannel(RegionFold fold) { return fold == RegionFold::Mono || fold == RegionFold::Mean; }

// Reads the region folded to left and right at the source rate, pass by pass,
// so no interleaved copy of the whole region is held. Right stays empty when
// the source folds to one channel.
bool ReadRegionPair(const std::string& path, float offset, float duration, float head, float tail, int32_t targetRate,
                    SourceRegionRead& region, RegionFold& fold, std::vector<float>& left, std::vector<float>& right) {
    SoundReader file;
    int64_t total = 0, before = 0, body = 0;
    if (!OpenRegion(path, offset, duration, head, tail, targetRate, file, region, total, before, body)) return false;
    // Needs the channel count and roles that OpenRegion has just filled in.
    fold = FoldOfRegion(region);
    const bool two = !FoldsToOneChannel(fold);
    // Full size up front lets each pass write at its own frame offset; the resize after reading
    // drops the part that never arrived.
    left.resize(static_cast<size_t>(total));
    if (two) right.resize(static_cast<size_t>(total));
    const int64_t read = ReadRegionInPasses(file, total, region.channels, [&](const float* in, int64_t at, int64_t n) {
        FoldRegionFrames(region, fold, in, n, left.data() + at, two ? right.data() + at : nullptr);
    });
    file.Close();
    left.resize(static_cast<size_t>(read));
    if (two) right.resize(static_cast<size_t>(read));
    return FinishRegion(region, read, before, body);
}

int TargetFrames(const SourceRegionRead& region, int64_t frames) {
    return static_cast<int>(region.AtTargetRate(frames));
}

}  // namespace

int64_t SourceRegionRead::AtTargetRate(int64_t sourceFrames) const {
    // Multiplies before dividing to keep precision, and truncates. With num 147 and den 160, 1000
    // frames become 1088, while 882, a multiple of 147, becomes exactly 960.
    return resampler ? sourceFrames * resampler->den / resampler->num : sourceFrames;
}

// Reads everything in one call. The resampler pointer stays in out, so AtTargetRate can scale the
// counts although the samples are unconverted. After a false return, out may be unchanged or
// partly filled.
bool ReadSourceRegion(const std::string& path, float offset, float duration, float head, float tail,
                      int32_t targetRate, SourceRegionRead& out) {
    SoundReader file;
    int64_t total = 0, before = 0, body = 0;
    if (!OpenRegion(path, offset, duration, head, tail, targetRate, file, out, total, before, body)) return false;
    out.samples.assign(static_cast<size_t>(total * out.channels), 0.0f);
    const int64_t read = std::max<int64_t>(0, sf_readf_float(file.handle, out.samples.data(), total));
    file.Close();
    if (read < total) out.samples.resize(static_cast<size_t>(read * out.channels));
    return FinishRegion(out, read, before, body);
}

// Folds to a pair first and then to one channel, before conversion, so a single channel is
// resampled. On failure mono is empty and the frame counts are not written.
bool ReadSourceDownmix(const std::string& path, float offset, float duration, float head, float tail,
                       int32_t targetRate, std::vector<float>& mono, int& headFrames, int* bodyFrames) {
    SourceRegionRead region;
    RegionFold fold = RegionFold::Mono;
    std::vector<float> right;
    mono.clear();
    if (!ReadRegionPair(path, offset, duration, head, tail, targetRate, region, fold, mono, right)) {
        mono.clear();
        return false;
    }
    if (fold == RegionFold::Pair) {
        // A plain pair is averaged, so equal channels keep their level: 0.5 and 0.5 give 0.5.
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = (mono[i] + right[i]) * 0.5f;
    } else if (fold == RegionFold::Roles || fold == RegionFold::Ambisonic) {
        // For an ambisonic source the second channel enters left and right with opposite signs, so
        // it cancels in this sum and leaves the first.
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = (mono[i] + right[i]) * Paged::kMinus3Db;
    }
    right = {};
    ConvertRegionChannel(mono, region);
    headFrames = TargetFrames(region, region.headFrames);
    if (bodyFrames) *bodyFrames = TargetFrames(region, region.bodyFrames);
    return !mono.empty();
}

bool ReadSourceStereoPair(const std::string& path, float offset, float duration, float head, float tail,
                          int32_t targetRate, std::vector<float>& left, std::vector<float>& right, int& headFrames,
                          bool& multiChannel, int* bodyFrames) {
    SourceRegionRead region;
    RegionFold fold = RegionFold::Mono;
    left.clear();
    right.clear();
    multiChannel = false;
    if (!ReadRegionPair(path, offset, duration, head, tail, targetRate, region, fold, left, right)) {
        left.clear();
        right.clear();
        return false;
    }
    // Follows the fold, not the file's channel count: a four-channel source folded by Mean reports
    // false and leaves right empty.
    multiChannel = !FoldsToOneChannel(fold);
    ConvertRegionChannel(left, region);
    if (multiChannel) ConvertRegionChannel(right, region);
    headFrames = TargetFrames(region, region.headFrames);
    if (bodyFrames) *bodyFrames = TargetFrames(region, region.bodyFrames);
    return !left.empty();
}

// Splits without folding, so roles do not affect the result and channels keep the file's order. On
// failure channels is empty, and headFrames and channelCount are not written.
bool ReadSourceChannels(const std::string& path, float offset, float duration, float head, float tail,
                        int32_t targetRate, std::vector<std::vector<float>>& channels, int& headFrames,
                        int& channelCount) {
    SourceRegionRead region;
    SoundReader file;
    int64_t total = 0, before = 0, body = 0;
    channels.clear();
    if (!OpenRegion(path, offset, duration, head, tail, targetRate, file, region, total, before, body)) return false;
    const int32_t c = region.channels;
    channels.assign(static_cast<size_t>(c), std::vector<float>(static_cast<size_t>(total)));
    const int64_t read = ReadRegionInPasses(file, total, c, [&](const float* in, int64_t at, int64_t n) {
        for (int32_t k = 0; k < c; ++k) {
            float* out = channels[static_cast<size_t>(k)].data() + at;
            for (int64_t i = 0; i < n; ++i) out[i] = in[i * c + k];
        }
    });
    file.Close();
    if (!FinishRegion(region, read, before, body)) {
        channels.clear();
        return false;
    }
    for (std::vector<float>& channel : channels) {
        // Trimming comes before conversion, so zeros from frames that never arrived are not
        // resampled as if they were sound.
        channel.resize(static_cast<size_t>(read));
        ConvertRegionChannel(channel, region);
    }
    channelCount = c;
    headFrames = TargetFrames(region, region.headFrames);
    return !channels.empty() && !channels[0].empty();
}
