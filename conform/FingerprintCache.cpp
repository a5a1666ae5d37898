/*
 * Keeps fingerprints on disk as little-endian files: a fixed header, the fingerprint's details,
 * then deflated chunks of frame records. A lookup turns a video's identity into a hashed file
 * name, reads that file and compares the size and time stored in it with the identity's. A save
 * builds the whole file in memory, replaces any older one in a single step and then prunes the
 * folder. Reader and writer must agree on the order and width of the fields; a new layout needs a
 * new version number, since the reader turns away any other.
 */
#include "conform/FingerprintCache.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/TextUtil.h"
#include "library/AnalysisCache.h"
#include "platform/FileCopy.h"

namespace fs = std::filesystem;

namespace {

using PictureConform::Fingerprint;
using PictureConform::kFingerprintFrameBytes;

constexpr char kFingerprintMagic[4] = {'Q', 'X', 'F', 'P'};
constexpr uint16_t kFingerprintFileVersion = 1;
constexpr uint16_t kFingerprintFileColumns = 32;
constexpr uint16_t kFingerprintFileRows = 18;
constexpr uint8_t kChunkDeflated = 1;
constexpr int kChunkDeflateLevel = 6;
// A length prefix above 1 MiB is taken as a sign of a broken file and fails the read.
constexpr uint32_t kMaxFingerprintString = 0x100000;
constexpr size_t kFingerprintRecordBytes = kFingerprintFrameBytes + 1;  // the filled flag, then the cells
constexpr uint64_t kFingerprintKeyMultiplier = 0x9ffaac085635bc91ULL;
constexpr uint8_t kFingerprintKeyTail = 2;
constexpr const char* kFingerprintExtension = ".qxfp";
// Deflate never shrinks data by more than about this factor.
constexpr uint64_t kZlibMaxRatio = 1032;

// Little-endian reads straight from the file with a sticky failure: a read
// past the end yields 0. Each read lands in one reused piece buffer, so a long
// fingerprint takes fresh memory only for its frames, not for a copy of the file.
struct FingerprintFileReader {
    // Borrowed: the handle must stay open for as long as the reader is used.
    const Platform::FileHandle& file;
    uint64_t size;
    uint64_t at = 0;
    bool failed = false;
    std::vector<unsigned char> piece;

    // Reads the next n bytes into piece (valid until the next read).
    bool Take(size_t n) {
        // Written as a subtraction because at never passes size, so it can't wrap, whereas at + n
        // could for a huge n.
        if (failed || n > size - at) {
            failed = true;
            return false;
        }
        // The buffer only grows, so it may be longer than this read; callers must go by the n they
        // asked for, not by piece.size().
        if (piece.size() < n) piece.resize(n);
        if (n > 0 && !Platform::ReadAllFromFileAt(file, piece.data(), n, static_cast<int64_t>(at))) {
            failed = true;
            return false;
        }
        at += n;
        return true;
    }
    // Yields 0 once a read has failed, which lets a caller read a run of fields and test failed
    // once at the end.
    uint64_t Unsigned(size_t n) { return Take(n) ? GetLE(piece.data(), static_cast<int>(n)) : 0; }
    std::string Text() {
        const auto n = static_cast<uint32_t>(Unsigned(4));
        if (n > kMaxFingerprintString) failed = true;
        if (failed || !Take(n)) return std::string();
        return std::string(reinterpret_cast<const char*>(piece.data()), n);
    }
};

// Hashes the path, then size and write time as eight little-endian bytes each, so the key doesn't
// depend on the machine's byte order. A video that is rewritten gets a new key and leaves its old
// file to the pruning. Changing a constant or the order here makes every stored file a miss.
uint64_t FingerprintCacheKey(const PictureConform::FileIdentity& identity) {
    uint64_t h = HashBytesFnv1a(kConformHashBasis, identity.canonicalPath.data(), identity.canonicalPath.size());
    for (uint64_t v : {identity.size, identity.writeTime}) {
        unsigned char le[8];
        PutLE(le, v, 8);
        h = HashBytesFnv1a(h, le, 8);
    }
    return (h ^ kFingerprintKeyTail) * kFingerprintKeyMultiplier;
}

// Gives the frames in one chunk: 2500 frames make two chunks of 1024 and a last one of 452. A
// chunk past the end counts as full, so a file that claims too many chunks ends up with more
// frames than its header states and is rejected.
size_t ChunkFrames(uint64_t frames, uint64_t chunk) {
    const uint64_t first = chunk * kFingerprintChunkFrames;
    if (first >= frames) return kFingerprintChunkFrames;
    return static_cast<size_t>(std::min<uint64_t>(frames - first, kFingerprintChunkFrames));
}

}  // namespace

std::string FingerprintCacheFolder() { return AnalysisCacheFolder(kFingerprintCacheSubfolder); }

std::string FingerprintCachePath(const PictureConform::FileIdentity& identity) {
    const std::string folder = FingerprintCacheFolder();
    if (folder.empty()) return std::string();
    // Sixteen hex digits, the five characters of the extension and the terminator take 22 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(FingerprintCacheKey(identity)),
                  kFingerprintExtension);
    return folder + "/" + name;
}

bool ReadFingerprintFile(const std::string& path, Fingerprint& out) {
    // Only regular files, opened without waiting.
    Platform::FileHandle file;
    if (path.empty() || !Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return false;
    const int64_t fileSize = Platform::OpenFileSize(file);
    if (fileSize < 0) return false;
    FingerprintFileReader r{file, static_cast<uint64_t>(fileSize)};
    if (!r.Take(sizeof kFingerprintMagic) || std::memcmp(r.piece.data(), kFingerprintMagic, sizeof kFingerprintMagic) != 0)
        return false;
    if (r.Unsigned(2) != kFingerprintFileVersion || r.Unsigned(2) != kFingerprintFileColumns ||
        r.Unsigned(2) != kFingerprintFileRows || r.failed)
        return false;
    // Reset only once the header fits. A later failure leaves out partly filled, so callers may
    // use it only after a true result.
    out = Fingerprint{};
    out.fpsNum = static_cast<int64_t>(r.Unsigned(4));
    out.fpsDen = static_cast<int64_t>(r.Unsigned(4));
    const uint64_t n = r.Unsigned(4);
    out.startTimecode = r.Text();
    out.fileName = r.Text();
    out.fileSize = r.Unsigned(8);
    out.writeTime = r.Unsigned(8);
    out.contentId = r.Unsigned(8);
    out.description = r.Text();
    const uint64_t chunks = r.Unsigned(4);
    const auto compression = static_cast<uint8_t>(r.Unsigned(1));
    // One test covers all the reads above. A rate of zero or less is refused because frame times
    // are worked out by dividing by it.
    if (r.failed || n > kMaxFingerprintFileFrames || out.fpsNum <= 0 || out.fpsDen <= 0) return false;
    // A damaged count must not reserve memory the chunks could never fill.
    const uint64_t reachable = (r.size - r.at) * kZlibMaxRatio / kFingerprintRecordBytes + kFingerprintChunkFrames;
    // With 1,000,000 bytes left in the file, a header claiming 50,000,000 frames reserves room for
    // 1,789,585 at most.
    const uint64_t reserved = std::min(n, reachable);
    out.frames.reserve(reserved * kFingerprintFrameBytes);
    out.filled.reserve(reserved);
    std::vector<unsigned char> records;
    // A chunk count that is too high ends at the first read past the file's end, because Take
    // keeps failing from then on.
    for (uint64_t k = 0; k < chunks; ++k) {
        const auto length = static_cast<size_t>(r.Unsigned(4));
        if (!r.Take(length)) return false;
        // Points into the reader's buffer, so the chunk must be used up before the next read.
        const unsigned char* payload = r.piece.data();
        const size_t frames = ChunkFrames(n, k);
        const size_t expected = frames * kFingerprintRecordBytes;
        const unsigned char* run = payload;
        // Any other compression value means plain records, whose length must then match exactly.
        if (compression == kChunkDeflated) {
            records.resize(expected);
            // Goes in as the room available and comes back as the bytes written; zlib reports
            // success for a short result too, hence the comparison with expected.
            uLongf produced = static_cast<uLongf>(expected);
            if (uncompress(records.data(), &produced, payload, static_cast<uLong>(length)) != Z_OK ||
                produced != expected)
                return false;
            run = records.data();
        } else if (length != expected) {
            return false;
        }
        for (size_t f = 0; f < frames; ++f) {
            const unsigned char* record = run + f * kFingerprintRecordBytes;
            out.filled.push_back(record[0]);
            out.frames.insert(out.frames.end(), record + 1, record + kFingerprintRecordBytes);
        }
    }
    // Catches too few chunks as well as too many.
    return out.filled.size() == n;
}

bool WriteFingerprintFile(const Fingerprint& print, const std::string& path) {
    const uint64_t n = print.filled.size();
    // The count is stored in 32 bits, and every filled flag needs its full set of cells, or the
    // copy below would read past the end.
    if (n > UINT32_MAX || print.frames.size() < n * kFingerprintFrameBytes) return false;
    std::string file(kFingerprintMagic, sizeof kFingerprintMagic);
    AppendLE(file, kFingerprintFileVersion, 2);
    AppendLE(file, kFingerprintFileColumns, 2);
    AppendLE(file, kFingerprintFileRows, 2);
    AppendU32LE(file, static_cast<uint32_t>(print.fpsNum));
    AppendU32LE(file, static_cast<uint32_t>(print.fpsDen));
    AppendU32LE(file, static_cast<uint32_t>(n));
    AppendSizedString(file, print.startTimecode);
    AppendSizedString(file, print.fileName);
    AppendU64LE(file, print.fileSize);
    AppendU64LE(file, print.writeTime);
    AppendU64LE(file, print.contentId);
    AppendSizedString(file, print.description);
    // Rounds up, so 2500 frames give 3 chunks and an empty fingerprint gives none.
    const uint64_t chunks = (n + kFingerprintChunkFrames - 1) / kFingerprintChunkFrames;
    AppendU32LE(file, static_cast<uint32_t>(chunks));
    file.push_back(static_cast<char>(kChunkDeflated));
    std::vector<unsigned char> records;
    std::vector<unsigned char> packed;
    for (uint64_t k = 0; k < chunks; ++k) {
        const uint64_t first = k * kFingerprintChunkFrames;
        const size_t frames = ChunkFrames(n, k);
        records.resize(frames * kFingerprintRecordBytes);
        for (size_t f = 0; f < frames; ++f) {
            unsigned char* record = records.data() + f * kFingerprintRecordBytes;
            record[0] = print.filled[first + f];
            std::memcpy(record + 1, print.frames.data() + (first + f) * kFingerprintFrameBytes,
                        kFingerprintFrameBytes);
        }
        // Starts as the worst-case size, which makes room for data that won't shrink; compress2
        // then lowers it to the bytes really used, and only those are appended.
        uLongf packedSize = compressBound(static_cast<uLong>(records.size()));
        packed.resize(packedSize);
        if (compress2(packed.data(), &packedSize, records.data(), static_cast<uLong>(records.size()),
                      kChunkDeflateLevel) != Z_OK)
            return false;
        AppendU32LE(file, static_cast<uint32_t>(packedSize));
        file.append(reinterpret_cast<const char*>(packed.data()), packedSize);
    }
    // Replaces any file of that name: a stale or damaged one would miss at every lookup.
    return WriteFileAtomically(path, file);
}

bool LoadCachedFingerprint(const std::string& videoPath, Fingerprint& out) {
    PictureConform::FileIdentity identity;
    return PictureConform::GetFileIdentity(videoPath, identity) && LoadCachedFingerprint(identity, out);
}

bool LoadCachedFingerprint(const PictureConform::FileIdentity& identity, Fingerprint& out) {
    const std::string cachePath = FingerprintCachePath(identity);
    if (cachePath.empty() || !ReadFingerprintFile(cachePath, out)) return false;
    // The file name already depends on size and time, but only through a hash; the stored values
    // rule out another video that happens to share the key.
    if (out.fileSize != identity.size || out.writeTime != identity.writeTime) return false;
    std::error_code ec;
    // Pruning goes by last use, so a hit renews the file's time. A failure here is ignored, as the
    // fingerprint itself has been read.
    fs::last_write_time(fs::u8path(cachePath), fs::file_time_type::clock::now(), ec);
    return true;
}

void SaveFingerprintToCache(const std::string& videoPath, const Fingerprint& print) {
    PictureConform::FileIdentity identity;
    if (PictureConform::GetFileIdentity(videoPath, identity)) SaveFingerprintToCache(identity, print);
}

// Saving is best effort: a folder or file that can't be written is not reported, and the next
// lookup simply misses. Pruning comes after the write so that the new file counts towards the
// limit.
void SaveFingerprintToCache(const PictureConform::FileIdentity& identity, const Fingerprint& print) {
    const std::string cachePath = FingerprintCachePath(identity);
    if (cachePath.empty()) return;
    std::error_code ec;
    fs::create_directories(fs::u8path(FingerprintCacheFolder()), ec);
    WriteFingerprintFile(print, cachePath);
    PruneFingerprintCache();
}

void PruneFingerprintCache(uint64_t limit) {
    PruneCacheFolder(FingerprintCacheFolder(), kFingerprintExtension, limit, kStaleTempSeconds);
}
