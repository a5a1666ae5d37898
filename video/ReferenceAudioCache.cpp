/*
 * Keeps decoded soundtracks on disk, each in a file named by a hash of the video's path, size and
 * write time. A read trusts nothing but the stored key and the exact file length, and loads
 * samples only after both match. A write checks the free space, prunes the folder to make room,
 * fills a temporary file and then moves it into place. Failures are silent: a failed read counts
 * as a miss and a failed write leaves the soundtrack uncached.
 */
#include "video/ReferenceAudioCache.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/TextUtil.h"
#include "library/AnalysisCache.h"
#include "platform/FileCopy.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[4] = {'Q', 'X', 'R', 'A'};
constexpr uint64_t kNameMultiplier = 0x9FFAAC085635BC91ull;
constexpr uint32_t kCappedFlag = 1u;
constexpr const char* kTempSuffix = ".tmp";

std::atomic<detail::ReferenceAudioFreeSpaceQuery> gFreeSpace{&FolderFreeSpace};

// A changed size or write time gives a new name, so the old file is no longer found and is left to
// pruning. Altering any step here has the same effect on every existing file.
uint64_t CacheNameHash(const ReferenceAudioKey& key) {
    std::string tail;
    AppendU64LE(tail, key.size);
    AppendU64LE(tail, static_cast<uint64_t>(key.writeTime));
    uint64_t h = HashBytesFnv1a(kFileIdOffsetBasis, key.path.data(), key.path.size());
    h = HashBytesFnv1a(h, tail.data(), tail.size());
    return (h ^ 1u) * kNameMultiplier;
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity, which can
// be hundreds of megabytes.
void Release(std::vector<int16_t>& samples) { std::vector<int16_t>().swap(samples); }

}  // namespace

// The key is filled only on success. The path is used as given, so two spellings of one file make
// two cache entries.
bool MakeReferenceAudioKey(const std::string& path, ReferenceAudioKey* key) {
    int64_t size = -1, time = 0;
    if (path.empty() || !GetFileSizeAndTime(path, &size, &time) || size < 0) return false;
    key->path = path;
    key->size = static_cast<uint64_t>(size);
    key->writeTime = time;
    return true;
}

std::string ReferenceAudioCacheFolder() { return AnalysisCacheFolder(kReferenceAudioCacheSubfolder); }

std::string ReferenceAudioCachePath(const ReferenceAudioKey& key) {
    const std::string folder = ReferenceAudioCacheFolder();
    if (folder.empty()) return std::string();
    // Sixteen hex digits, the six-character extension and the terminator take 23 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(CacheNameHash(key)),
                  kReferenceAudioCacheExtension);
    return folder + "/" + name;
}

bool ReadReferenceAudioCache(const ReferenceAudioKey& key, std::vector<int16_t>& samples, int* rate, bool* capped,
                             const std::atomic<bool>* cancel, std::atomic<float>* progress) {
    // Emptied first, so that every early return leaves samples empty; rate and capped are set only
    // on success.
    Release(samples);
    const std::string path = ReferenceAudioCachePath(key);
    if (path.empty()) return false;
    Platform::FileHandle f;
    if (!Platform::OpenRegularFile(path.c_str(), &f, nullptr)) return false;
    // Little-endian layout: magic at 0, version at 4, rate at 8, flags at 12, frames at 16, video
    // size at 24, write time at 32, path length at 40. The path follows at 44, then the samples.
    unsigned char header[kReferenceAudioHeaderBytes];
    if (Platform::ReadFileAt(f, header, sizeof header, 0) != static_cast<int64_t>(sizeof header)) return false;
    const uint64_t storedRate = GetLE(header + 8, 4);
    const uint64_t frames = GetLE(header + 16, 8);
    const uint64_t pathBytes = GetLE(header + 40, 4);
    // The limit on frames, 175680000 at 48 kHz, also keeps the size sums below from overflowing
    // when the header is damaged.
    const bool accepted = std::memcmp(header, kMagic, 4) == 0 && GetLE(header + 4, 4) == kReferenceAudioCacheVersion &&
                          GetLE(header + 24, 8) == key.size &&
                          static_cast<int64_t>(GetLE(header + 32, 8)) == key.writeTime &&
                          pathBytes == key.path.size() && frames > 0 && storedRate != 0 &&
                          storedRate * kReferenceAudioMaxCachedSeconds >= frames;
    if (!accepted) return false;
    // The header's count is only a claim: the file must be exactly that long
    // before anything is allocated for it.
    const int64_t fileSize = Platform::OpenFileSize(f);
    // With a 20-byte path and 48000 frames the file must hold 44 + 20 + 192000 = 192064 bytes, so
    // a truncated file is rejected.
    if (fileSize < 0 || static_cast<uint64_t>(fileSize) != kReferenceAudioHeaderBytes + pathBytes + frames * 4)
        return false;
    std::string stored(pathBytes, '\0');
    // Different paths can share a hash, so the stored path decides whether this file belongs to
    // the video.
    if (Platform::ReadFileAt(f, stored.data(), stored.size(), kReferenceAudioHeaderBytes) !=
            static_cast<int64_t>(stored.size()) ||
        stored != key.path)
        return false;
    const uint64_t total = frames * 2;
    try {
        samples.resize(total);
    } catch (const std::bad_alloc&) {
        Release(samples);
        return false;
    }
    int64_t offset = static_cast<int64_t>(kReferenceAudioHeaderBytes + pathBytes);
    // Read in pieces of 8 MiB so that a cancel is noticed and progress moves between them; 60
    // minutes take 83 pieces.
    for (uint64_t done = 0; done < total;) {
        if (cancel && cancel->load()) {
            Release(samples);
            return false;
        }
        const uint64_t n = std::min<uint64_t>(kReferenceAudioReadChunkSamples, total - done);
        const size_t bytes = static_cast<size_t>(n) * sizeof(int16_t);
        if (Platform::ReadFileAt(f, samples.data() + done, bytes, offset) != static_cast<int64_t>(bytes)) {
            Release(samples);
            return false;
        }
        offset += static_cast<int64_t>(bytes);
        done += n;
        if (progress) progress->store(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
    }
    f.Close();
    *rate = static_cast<int>(storedRate);
    *capped = (GetLE(header + 12, 4) & kCappedFlag) != 0;
    // Reading counts as use: pruning removes the least recently used first.
    std::error_code ec;
    // An error here is ignored: the samples are complete, and the file merely looks older to
    // pruning.
    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
    return true;
}

void WriteReferenceAudioCache(const ReferenceAudioKey& key, const int16_t* samples, uint64_t frames, int rate,
                              bool capped) {
    if (!samples || frames == 0 || rate <= 0) return;
    const uint64_t size = key.path.size() + frames * 4 + kReferenceAudioHeaderBytes;
    // Besides refusing a file the folder could not hold, this keeps the subtraction in the pruning
    // call below from wrapping around.
    if (size > kReferenceAudioCacheLimitBytes) return;
    const std::string target = ReferenceAudioCachePath(key);
    if (target.empty()) return;
    const std::string folder = ReferenceAudioCacheFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    uint64_t available = 0;
    if (!gFreeSpace.load()(folder, available) || available < size + kReferenceAudioMinFreeBytes) return;
    // Prunes to the limit less the new file, so the folder is within the limit once the file is
    // added. It runs before the temporary exists, as pruning also clears stray ".tmp" files.
    PruneReferenceAudioCache(kReferenceAudioCacheLimitBytes - size);

    // The order and widths must match the offsets ReadReferenceAudioCache uses; a change of layout
    // needs a new kReferenceAudioCacheVersion so that older files are rejected.
    std::string head(kMagic, sizeof kMagic);
    AppendU32LE(head, kReferenceAudioCacheVersion);
    AppendU32LE(head, static_cast<uint32_t>(rate));
    AppendU32LE(head, capped ? kCappedFlag : 0u);
    AppendU64LE(head, frames);
    AppendU64LE(head, key.size);
    AppendU64LE(head, static_cast<uint64_t>(key.writeTime));
    AppendU32LE(head, static_cast<uint32_t>(key.path.size()));
    head += key.path;
    // Writing under another name keeps a half-written file from appearing under the name readers
    // open.
    const std::string temp = TempPathBeside(target, kTempSuffix);
    Platform::FileHandle f;
    if (!Platform::OpenRegularFileForWriting(temp.c_str(), &f, nullptr)) return;
    const bool written = Platform::WriteAllToFile(f, head.data(), head.size()) &&
                         Platform::WriteAllToFile(f, samples, static_cast<size_t>(frames) * 4);
    // Closed before the removal or replacement, which some systems refuse while a file is open.
    f.Close();
    if (!written) {
        Platform::RemoveNonFolder(temp.c_str());
        return;
    }
    ReplaceFileFromTemp(temp, target);  // removes the temporary when it fails
}

void PruneReferenceAudioCache(uint64_t byteLimit) {
    PruneCacheFolder(ReferenceAudioCacheFolder(), kReferenceAudioCacheExtension, byteLimit, 0);
}

namespace detail {
// The new query applies from the next write that reaches the free-space check.
void SetReferenceAudioFreeSpaceQuery(ReferenceAudioFreeSpaceQuery query) {
    gFreeSpace.store(query ? query : &FolderFreeSpace);
}
}  // namespace detail
