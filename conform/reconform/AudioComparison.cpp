#include "conform/reconform/AudioComparison.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "core/Clamp.h"
#include "core/SoundFileReader.h"
#include "core/TextUtil.h"

namespace Reconform {

namespace {

// Samples read per libsndfile call, over all channels.
constexpr int64_t kComparisonReadSamples = 1048576;
constexpr int64_t kAnchorLength = 64;
constexpr int64_t kAnchorStep = 16;
constexpr int64_t kAnchorMinRange = 0x40000;
constexpr int kMaxAnchorPlaces = 64;
constexpr double kFallbackComparisonRate = 48000.0;
constexpr double kLowestComparisonRate = 8000.0;

std::string QuotedFileName(const std::string& name) { return "\"" + name + "\""; }

// libsndfile's integer read leaves float and lossy encodings unscaled, or
// scales them to the file's own peak, which differs between a file and a
// trimmed copy of it; those are read as floats and mapped at the same full
// scale as integer samples.
bool DecodesToFloat(const SF_INFO& info) {
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return true;
        default:
            return false;
    }
}

int32_t FullScaleToInt32(float v) {
    const double scaled = double(v) * 2147483648.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= double(INT32_MAX)) return INT32_MAX;
    if (scaled <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(std::llround(scaled));
}

// A file that decodes short of its header's length would be matched at the
// wrong places; it is placed by its edges instead (its samples dropped).
bool ReadToItsEnd(AudioComparisonCache& cache, const SoundReader& reader, const std::string& name,
                  std::vector<int32_t>& out) {
    if (int64_t(out.size()) < reader.info.frames || reader.Exhausted()) {
        std::vector<int32_t>().swap(out);
        ReportReconformLine(cache, QuotedFileName(name) + " could not be read to its end - placed by its edges");
        return false;
    }
    return true;
}

// Reads the first channel of an opened file; false when it was refused or
// decoded short (and reported), the samples then dropped.
bool ReadFirstChannel(AudioComparisonCache& cache, SoundReader& reader, const std::string& name,
                      std::vector<int32_t>& out) {
    const int64_t channels = reader.info.channels;
    // A short file's chunk is no larger than the file: clearing a full chunk
    // for each of thousands of short clips costs more than reading them.
    const int64_t chunkFrames =
        std::clamp<int64_t>(reader.info.frames, 1, std::max<int64_t>(1, kComparisonReadSamples / channels));
    const bool floats = DecodesToFloat(reader.info);
    try {
        if (channels == 1 && !floats) {
            // A mono integer file goes straight into place: thousands of short
            // clips then clear and copy no chunk each.
            out.resize(size_t(reader.info.frames));
            int64_t read = 0;
            while (read < reader.info.frames) {
                const int64_t want = std::min(chunkFrames, reader.info.frames - read);
                const sf_count_t got = sf_readf_int(reader.handle, out.data() + read, want);
                if (got <= 0) break;
                read += got;
            }
            out.resize(size_t(read));
            return ReadToItsEnd(cache, reader, name, out);
        }
        out.reserve(size_t(reader.info.frames));
        std::vector<int32_t> chunk(size_t(chunkFrames * channels));
        std::vector<float> floatChunk(floats ? chunk.size() : 0);
        for (;;) {
            const sf_count_t got = floats ? sf_readf_float(reader.handle, floatChunk.data(), chunkFrames)
                                          : sf_readf_int(reader.handle, chunk.data(), chunkFrames);
            if (got <= 0) break;
            if (floats)
                for (sf_count_t f = 0; f < got; ++f)
                    chunk[size_t(f * channels)] = FullScaleToInt32(floatChunk[size_t(f * channels)]);
            if (int64_t(out.size()) + got > cache.maxFileFrames) {
                std::vector<int32_t>().swap(out);
                ReportReconformLine(cache,
                                    QuotedFileName(name) + " is too long to compare in memory - placed by its edges");
                return false;
            }
            for (sf_count_t f = 0; f < got; ++f) out.push_back(chunk[size_t(f * channels)]);
        }
    } catch (const std::bad_alloc&) {
        std::vector<int32_t>().swap(out);
        ReportReconformLine(cache, "out of memory reading " + QuotedFileName(name) + " - placed by its edges");
        return false;
    }
    return ReadToItsEnd(cache, reader, name, out);
}

}  // namespace

void ReportReconformLine(AudioComparisonCache& cache, const std::string& text) {
    std::printf("[Reconform] %s\n", text.c_str());
    if (cache.reportSink) cache.reportSink->push_back(text);
}

namespace {

// The first channel of the file opened at path, into the path's entry.
const ComparisonAudio* ReadIntoEntry(AudioComparisonCache& cache, const std::string& path, SoundReader& reader) {
    ComparisonAudio& entry = cache.entries[path];
    const std::string name = FileNameFromPath(path);
    const int64_t frames = reader.info.frames;
    if (frames > cache.maxFileFrames) {
        ReportReconformLine(cache, QuotedFileName(name) + " is too long to compare in memory - placed by its edges");
        return nullptr;
    }
    if (frames + cache.samplesHeld > cache.maxSamplesHeld) {
        ReportReconformLine(cache, "audio comparison budget reached at " + QuotedFileName(name) + " - placed by its edges");
        return nullptr;
    }
    if (frames < 1 || reader.info.channels < 1) return nullptr;
    if (!ReadFirstChannel(cache, reader, name, entry.samples)) return nullptr;
    reader.Close();
    cache.samplesHeld += int64_t(entry.samples.size());
    entry.rate = reader.info.samplerate;
    return entry.samples.empty() ? nullptr : &entry;
}

}  // namespace

const ComparisonAudio* CompareAudioWithinBudget(AudioComparisonCache& cache, const std::string& path) {
    if (path.empty()) return nullptr;
    if (auto it = cache.entries.find(path); it != cache.entries.end())
        return it->second.samples.empty() ? nullptr : &it->second;
    SoundReader reader;
    // The entry exists from here on, so a refused file is never opened again.
    if (!OpenSoundReader(path, reader)) {
        cache.entries[path];
        return nullptr;
    }
    return ReadIntoEntry(cache, path, reader);
}

void KeepComparisonAudio(AudioComparisonCache& cache, const std::string& path, SoundReader& reader) {
    if (!path.empty() && reader && cache.entries.count(path) == 0) ReadIntoEntry(cache, path, reader);
}

int32_t ComparisonRate(AudioComparisonCache& cache, const AafImportClip& clip) {
    if (const ComparisonAudio* audio = CompareAudioWithinBudget(cache, clip.mediaPath)) return audio->rate;
    if (clip.editRate >= kLowestComparisonRate && clip.editRate <= double(INT32_MAX))
        return int32_t(std::lround(clip.editRate));
    return int32_t(kFallbackComparisonRate);
}

int64_t RescaleSamples(int64_t n, double fromRate, double toRate) {
    if (!(fromRate > 0.0)) return n;
    return RoundToSampleCount(double(n) * toRate / fromRate);
}

int64_t MediaOriginOnTimeline(const AafImportClip& clip, double rate) {
    return SubtractSaturating(RescaleSamples(clip.timelineStart, clip.editRate, rate),
                              RescaleSamples(clip.sourceOffset, clip.editRate, rate));
}

bool MatchSamplesExactly(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                         const std::vector<int32_t>& delivered, int64_t expected, int64_t& shift) {
    const int64_t regionStart = std::max<int64_t>(start, 0);
    const int64_t regionEnd = std::min<int64_t>(end, int64_t(returned.size()));
    if (regionEnd - regionStart < kAnchorLength) return false;

    // The anchor must be distinctive: no digital silence, and a real swing.
    int64_t anchor = -1;
    for (int64_t at = regionStart; at + kAnchorLength <= regionEnd; at += kAnchorStep) {
        const auto first = returned.begin() + at;
        const auto last = first + kAnchorLength;
        if (std::find(first, last, 0) != last) continue;
        const auto [lo, hi] = std::minmax_element(first, last);
        if (int64_t(*hi) - int64_t(*lo) > kAnchorMinRange) {
            anchor = at;
            break;
        }
    }
    if (anchor < 0) return false;

    const auto anchorFirst = returned.begin() + anchor;
    const int64_t deliveredSize = int64_t(delivered.size());
    auto distance = [expected](int64_t o) {
        return o > expected ? uint64_t(o) - uint64_t(expected) : uint64_t(expected) - uint64_t(o);
    };
    bool kept = false;
    int places = 0;
    for (int64_t h = 0; h + kAnchorLength <= deliveredSize && places < kMaxAnchorPlaces; ++h) {
        if (delivered[size_t(h)] != *anchorFirst ||
            !std::equal(anchorFirst, anchorFirst + kAnchorLength, delivered.begin() + h))
            continue;
        ++places;
        const int64_t o = h - anchor;
        if (regionStart + o < 0 || regionEnd + o > deliveredSize) continue;
        if (!std::equal(returned.begin() + regionStart, returned.begin() + regionEnd,
                        delivered.begin() + (regionStart + o)))
            continue;
        if (!kept || distance(o) < distance(shift)) {
            shift = o;
            kept = true;
        }
    }
    return kept;
}

}  // namespace Reconform
