/*
 * Decodes a section of an audio file, folds it to mono or stereo or keeps its channels apart, and
 * brings it to the target rate. Cached reads build a key, ask the cache, and on a miss decode into
 * a new entry that is then offered to that cache. Both decoders follow one order: open and map the
 * channels, settle the frame range, stream chunks into planar buffers, cut these to what arrived,
 * and only then resample, because the output length follows from the frames really read.
 */
#include "library/SourceAudio.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/CLocale.h"
#include "core/SoundFileReader.h"
#include "library/AudioFileHelpers.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "library/PagedSource.h"
#include "library/Resampling.h"
#include "platform/LargePages.h"

namespace {

constexpr int kBFormatChannels = 4;

// An open file with its channel map; false without frames or rate.
bool OpenDescribed(const std::string& path, SoundReader& file, ChannelRoles& map) {
    if (!OpenSoundReader(path, file)) return false;
    if (file.info.frames <= 0 || file.info.samplerate <= 0 || file.info.channels <= 0) return false;
    map = ChannelFromName(file.handle, path, file.info.channels, ChannelOrderFallback(), InterpretationForPath(path),
                          nullptr);
    return true;
}

// The first frame read: trunc(rate x start) in single precision when inside
// the file, else 0.
int64_t StartFrame(const SF_INFO& info, float startSeconds) {
    const int64_t s = static_cast<int64_t>(static_cast<float>(info.samplerate) * startSeconds);
    // A start at or past the end falls back to 0 just like a negative one: with 88200 frames at
    // 44100 Hz, 2.0 s gives s = 88200, which is not below frames.
    return s > 0 && s < info.frames ? s : 0;
}

// Frames decoded per pass: the interleaved copy of a whole file would double
// a long read's peak memory.
constexpr int64_t kReadChunkFrames = 65536;

// Reads up to count interleaved frames from first, a chunk at a time, and
// hands each to fold(frames, offset, n); the number read.
template <class Fold> int64_t ReadInChunks(SoundReader& file, int64_t first, int64_t count, Fold fold) {
    // A failed seek counts as nothing read, which both decoders turn into failure. A first of 0
    // skips the seek and relies on the file being freshly opened.
    if (first > 0 && sf_seek(file.handle, first, SEEK_SET) < 0) return 0;
    std::vector<float> chunk(static_cast<size_t>(std::min(count, kReadChunkFrames) * file.info.channels));
    int64_t done = 0;
    while (done < count) {
        // 100000 frames are asked for as 65536 and then 34464; a pass that brings less than it
        // wanted ends the loop without another call.
        const int64_t want = std::min(kReadChunkFrames, count - done);
        const sf_count_t read = sf_readf_float(file.handle, chunk.data(), want);
        if (read <= 0) break;
        fold(chunk.data(), done, static_cast<int64_t>(read));
        done += read;
        if (read < want) break;
    }
    return done;
}

// Drops the tail a short file left unread, giving its memory back.
void CutTo(std::vector<float>& samples, int64_t frames) {
    // EntryBytes charges capacity, not size, so slack left here would count against the cache's
    // budget.
    if (static_cast<int64_t>(samples.capacity()) <= frames) return;
    if (static_cast<int64_t>(samples.size()) > frames) samples.resize(static_cast<size_t>(frames));
    samples.shrink_to_fit();
}

// Room for the whole read, faulted in huge pages where the system allows:
// a long read is otherwise dominated by faulting in its 4 KiB pages.
void ReserveSamples(std::vector<float>& samples, size_t n) {
    samples.reserve(n);
    AdviseLargePages(samples.data(), n * sizeof(float));
}

// The frames [at, at + k) of a buffer reserved for the whole read, made
// ready just before a chunk is folded into them: zeroed while the chunk is
// in cache rather than in a pass of its own over the whole read.
float* ChunkOf(std::vector<float>& samples, int64_t at, int64_t k) {
    // The caller passes at equal to the current size and has reserved the whole read, so growing
    // moves nothing and the size ends at the frames really delivered.
    samples.resize(static_cast<size_t>(at + k));
    return samples.data() + at;
}

}  // namespace

// Decode version, channel order fallback and interpretation are part of the key because the same
// path gives different samples when they change. Times are rounded to three decimals, so starts of
// 1.0001 and 1.0004 both read as 1.000 and share an entry.
std::string SourceAudioKey(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                           bool keepStereo) {
    return path + CLocale::FormatString("|%.3f|%.3f|%d|%d|f%d|o%d|i%d", startSeconds, durationSeconds, targetRate,
                                        keepStereo ? 1 : 0, Paged::kDecodeVersion, ChannelOrderFallback(),
                                        InterpretationForPath(path));
}

namespace {

// Decodes the section into entry (see ReadSourceAudio); false without frames.
bool DecodeSourceAudio(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                       bool keepStereo, RawAudioEntry& entry) {
    std::vector<float>& left = entry.left;
    std::vector<float>& right = entry.right;
    SoundReader file;
    ChannelRoles map;
    if (!OpenDescribed(path, file, map)) return false;
    const SF_INFO info = file.info;
    const int channels = info.channels;
    int32_t rate = info.samplerate;
    // Two channels count as left and right without a known map; more than two need one. A
    // six-channel file with an unknown layout therefore ends in the plain average below, even with
    // keepStereo set.
    bool stereo = keepStereo && channels >= 2 && !map.ambisonic && !map.discrete && (channels == 2 || map.known);

    const int64_t first = StartFrame(info, startSeconds);
    int64_t count = std::min<int64_t>(info.frames - first,
                                      static_cast<int64_t>(static_cast<float>(rate) * durationSeconds));
    // At 48000 Hz the three-hour cap is 518400000 frames, which still fits the int32_t used for
    // entry.frames and for the resampler's length.
    const int64_t cap = static_cast<int64_t>(rate) * kMaxSourceSeconds;
    bool cut = false;
    if (count > cap) {
        std::fprintf(stderr, "[Mixer] WARNING: source read truncated at %.0f min: %s\n", kMaxSourceSeconds / 60.0,
                     path.c_str());
        cut = true;
        count = cap;
    }
    // Catches a zero or negative duration and one shorter than a single frame.
    if (count < 1) return false;
    // Folded chunk by chunk into buffers reserved at the final size.
    const size_t n = static_cast<size_t>(count);
    right.clear();
    int64_t e = 0;
    left.clear();
    ReserveSamples(left, n);
    // Only the two branches that fill right reserve it; a mono read leaves it empty.
    if (stereo || (map.ambisonic && channels > 1)) ReserveSamples(right, n);
    if (stereo) {
        e = ReadInChunks(file, first, count, [&](const float* f, int64_t at, int64_t k) {
            Paged::DownmixInto(f, k, channels, map, ChunkOf(left, at, k), ChunkOf(right, at, k));
        });
    } else if (map.ambisonic && channels > 1) {
        e = ReadInChunks(file, first, count, [&](const float* f, int64_t at, int64_t k) {
            float* l = ChunkOf(left, at, k);
            float* r = ChunkOf(right, at, k);
            // The first channel feeds both sides and the second is added left and subtracted
            // right: values 1 and 0.5 give 1.5 and 0.5 times kMinus3Db. This branch does not ask
            // for keepStereo, so callers must go by entry.stereo.
            for (int64_t i = 0; i < k; ++i) {
                const float w = f[i * channels] * Paged::kMinus3Db;
                const float y = f[i * channels + 1] * Paged::kMinus3Db;
                l[i] = w + y;
                r[i] = w - y;
            }
        });
        stereo = true;
    } else if (map.known && channels > 2) {
        // Scratch for the right side of one chunk, reused by each pass, since the mono result
        // keeps only the sum of both sides.
        std::vector<float> r(static_cast<size_t>(std::min(count, kReadChunkFrames)));
        e = ReadInChunks(file, first, count, [&](const float* f, int64_t at, int64_t k) {
            float* l = ChunkOf(left, at, k);
            Paged::DownmixInto(f, k, channels, map, l, r.data());
            for (int64_t i = 0; i < k; ++i) l[i] = (l[i] + r[i]) * Paged::kMinus3Db;
        });
    } else {
        // Equal weights for what no other branch took, such as a two-channel file read with
        // keepStereo clear: samples 0.5 and 0.25 give 0.375. A single channel passes unchanged
        // with a share of 1.
        const float share = 1.0f / static_cast<float>(channels);
        e = ReadInChunks(file, first, count, [&](const float* f, int64_t at, int64_t k) {
            float* l = ChunkOf(left, at, k);
            for (int64_t i = 0; i < k; ++i) {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c) sum += f[i * channels + c];
                l[i] = sum * share;
            }
        });
    }
    file.Close();
    if (e < 1) return false;
    CutTo(left, e);
    if (stereo) CutTo(right, e);

    if (rate != targetRate) {
        // Rounds to the nearest frame: 1000 frames from 44100 to 48000 Hz are 1088.4, so m is
        // 1088.
        const int64_t m = static_cast<int64_t>(static_cast<double>(targetRate) / rate * static_cast<double>(e) + 0.5);
        // A read too short for one output frame fails: one frame from 192000 to 48000 Hz gives
        // 0.25 + 0.5, cut to 0.
        if (m <= 0 || targetRate <= 0) return false;
        const PolyphaseFilter& filter = *GetResamplerTables(rate, targetRate);
        if (stereo) ResampleInPlace(left, right, static_cast<int32_t>(m), filter);
        else ResampleInPlace(left, static_cast<int32_t>(m), filter);
        rate = targetRate;
    }
    if (left.empty()) return false;
    entry.stereo = stereo;
    entry.rate = rate;
    entry.frames = static_cast<int32_t>(left.size());
    // Set only by the three-hour cap; a file that ends before the asked duration does not count as
    // truncated.
    entry.truncated = cut;
    return true;
}

// The cached entry, or a fresh decode offered to the cache; kept tells
// whether anyone else may hold it (an entry over the cache's budget is not
// kept, and with lend clear not lent either).
std::shared_ptr<RawAudioEntry> ReadEntry(const std::string& path, float startSeconds, float durationSeconds,
                                         int32_t targetRate, bool keepStereo, bool lend, bool& kept) {
    // The cache is locked inside Get and Put but not during the decode, so two threads missing the
    // same key together both decode, and the later Put replaces the earlier entry. A failed decode
    // is not remembered and is tried again on the next request.
    const std::string key = SourceAudioKey(path, startSeconds, durationSeconds, targetRate, keepStereo);
    SourceAudioCache& cache = GetSourceAudioCache();
    kept = true;
    if (std::shared_ptr<RawAudioEntry> hit = cache.Get(key)) return hit;
    auto entry = std::make_shared<RawAudioEntry>();
    if (!DecodeSourceAudio(path, startSeconds, durationSeconds, targetRate, keepStereo, *entry)) return nullptr;
    // Put stands first so that it runs whatever lend says. It returns false for an entry that was
    // merely lent, hence the second operand: someone else may still find that one.
    kept = cache.Put(key, entry, lend) || lend;
    return entry;
}

}  // namespace

bool ReadSourceAudio(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                     bool keepStereo, std::vector<float>& left, std::vector<float>& right, int32_t& rate,
                     bool& stereo, bool* truncated) {
    if (truncated) *truncated = false;
    bool kept = false;
    const std::shared_ptr<RawAudioEntry> entry =
        ReadEntry(path, startSeconds, durationSeconds, targetRate, keepStereo, false, kept);
    if (!entry) return false;
    if (kept) {
        // Clearing first spares reserve from moving old samples, and reserving before assign lets
        // the page advice precede the first write.
        for (auto [to, from] : {std::pair{&left, &entry->left}, std::pair{&right, &entry->right}}) {
            to->clear();
            ReserveSamples(*to, from->size());
            to->assign(from->begin(), from->end());
        }
    } else {  // nobody else holds it: the caller takes the one buffer
        // Moving out of an entry that the cache or another reader holds would empty it for them,
        // so this is allowed only with kept clear. The scalar fields read below survive the move.
        left = std::move(entry->left);
        right = std::move(entry->right);
    }
    stereo = entry->stereo;
    rate = entry->rate;
    if (truncated) *truncated = entry->truncated;
    return entry->frames > 0;
}

std::shared_ptr<const RawAudioEntry> LoadNativeSource(const std::string& path, float startSeconds,
                                                      float durationSeconds, int32_t targetRate, bool keepStereo) {
    bool kept = false;
    // Lending lets later readers find an entry over the budget while this caller holds it. The
    // kept flag is not needed, as the result is const and shared.
    return ReadEntry(path, startSeconds, durationSeconds, targetRate, keepStereo, true, kept);
}

bool ReadSourceSection(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                       std::vector<float>& samples) {
    std::vector<float> left, right;
    int32_t rate = 0;
    bool stereo = false;
    if (!ReadSourceAudio(path, startSeconds, durationSeconds, targetRate, true, left, right, rate, stereo) ||
        left.empty())
        return false;
    // The read above asks for stereo, so it shares its cache entry with stereo readers; the
    // averaging works on this caller's own buffers.
    if (stereo && right.size() == left.size())
        for (size_t i = 0; i < left.size(); ++i) left[i] = (left[i] + right[i]) * 0.5f;
    samples = std::move(left);
    return true;
}

bool ReadSourceMultichannel(const std::string& path, float startSeconds, float durationSeconds, int32_t targetRate,
                            std::vector<std::vector<float>>& channels, std::vector<int32_t>& roles, bool* bFormat) {
    if (bFormat) *bFormat = false;
    SoundReader file;
    ChannelRoles map;
    if (!OpenDescribed(path, file, map)) return false;
    const SF_INFO info = file.info;
    const int n = info.channels;
    // Without the bFormat pointer an Ambisonic file is refused two checks further down, so a
    // caller that cannot tell the formats apart does not receive one.
    const bool asBFormat = bFormat && map.ambisonic && n == kBFormatChannels;
    if (!asBFormat && n < kMultichannelMin) return false;
    if (map.discrete || n > kMultichannelMax) return false;
    if (!asBFormat && (map.ambisonic || !map.known || static_cast<int>(map.roles.size()) != n)) return false;

    const int64_t first = StartFrame(info, startSeconds);
    const int64_t count = std::min({static_cast<int64_t>(info.samplerate) * kMaxSourceSeconds, info.frames - first,
                                    static_cast<int64_t>(durationSeconds * static_cast<float>(info.samplerate))});
    if (count < 1) return false;
    // Sized in full at once, unlike the folded read, so after a short file CutTo has to drop zeros
    // as well as spare capacity.
    channels.assign(n, std::vector<float>(static_cast<size_t>(count)));
    const int64_t e = ReadInChunks(file, first, count, [&](const float* f, int64_t at, int64_t k) {
        for (int64_t i = 0; i < k; ++i)
            for (int c = 0; c < n; ++c) channels[c][at + i] = f[i * n + c];
    });
    file.Close();
    if (e < 1) return false;
    for (std::vector<float>& c : channels) CutTo(c, e);

    // Same rounding as the folded read, so both give one length for the same section: 1001 frames
    // from 96000 to 44100 Hz are 459.8, so 460.
    const int64_t m =
        static_cast<int64_t>(static_cast<double>(targetRate) / info.samplerate * static_cast<double>(e) + 0.5);
    if (info.samplerate != targetRate && m > 0) {
        const PolyphaseFilter& filter = *GetResamplerTables(info.samplerate, targetRate);
        for (std::vector<float>& c : channels) ResampleInPlace(c, static_cast<int32_t>(m), filter);
    }
    if (asBFormat) {
        roles.clear();
        *bFormat = true;
    } else {
        roles = map.roles;
    }
    return true;
}

std::shared_ptr<NativeAudioEntry> LoadMultichannelSource(const std::string& path, float durationSeconds,
                                                         int32_t targetRate) {
    const std::string key = SourceAudioKey(path, 0.0f, durationSeconds, targetRate, true) + "|native";
    NativeAudioCache& cache = GetNativeAudioCache();
    if (std::shared_ptr<NativeAudioEntry> hit = cache.Get(key)) return hit;
    auto entry = std::make_shared<NativeAudioEntry>();
    if (!ReadSourceMultichannel(path, 0.0f, durationSeconds, targetRate, entry->channels, entry->roles) ||
        entry->channels.empty() || entry->channels[0].empty())
        return nullptr;
    entry->frames = static_cast<int32_t>(entry->channels[0].size());
    // The entry is returned whether or not it was kept. Six channels at 48000 Hz outgrow the 64
    // MiB budget after about 58 seconds and are then only lent.
    PutNativeAudio(cache, key, entry);
    return entry;
}
