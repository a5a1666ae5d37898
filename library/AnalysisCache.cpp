/*
 * Builds binary keys that describe a sound and its decode parameters, and stores measured results
 * in one file per key. Serialize and Store turn a result into a payload, and Write puts header,
 * key and payload on disk. The two typed readers go through ReadAnalysisCache, which accepts a
 * file only when its header and whole key match. Payloads carry no field names, so each writer and
 * its reader must keep the same field order. A key has to be hashed before a path is asked for,
 * because the file name is made from the hashes.
 */
#include "library/AnalysisCache.h"

#include "core/Hash.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "core/ResultBlock.h"
#include "platform/FileCopy.h"
#include "core/TextUtil.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

// Header layout: magic 4 bytes, version 4, hashA 8, hashB 8, key size 4, payload size 4, which
// makes the 32 of kHeaderBytes. The key follows, then the payload.
constexpr char kMagic[4] = {'Q', 'X', 'A', 'N'};
constexpr size_t kHeaderBytes = 32;
// first 4, end 4, hasWindows 1, hop 4, window 4 and the window count 4 add up to 21.
constexpr size_t kSummaryHeadBytes = 21;
constexpr size_t kWindowBytes = 20;
constexpr const char* kCacheExtension = ".qxan";
constexpr const char* kTempExtension = ".tmp";

// Start value for the second hash over the same key bytes; changing it renames every entry.
constexpr uint64_t kHashStartB = 0x84222325cbf29ce4ull;

// Held over the count, the free-space query and the pruning in Write, so two threads of this
// process do not prune from there at once. Writing the entry itself happens outside it.
std::mutex gWriteMutex;
uint64_t gWriteCount = 0;  // guarded by gWriteMutex
// Atomic because temporary names are made after gWriteMutex has been released.
std::atomic<uint64_t> gTempSequence{0};
std::atomic<uint64_t> gArrayHits{0};

std::atomic<detail::FreeSpaceQuery> gFreeSpace{&FolderFreeSpace};

// Little-endian byte writers and a bounded reader over a payload.
void PutBytes(std::string& out, uint64_t v, int bytes) {
    // Low byte first whatever the machine's own order: 0x1234 in 2 bytes becomes 34 12.
    for (int i = 0; i < bytes; ++i) {
        out.push_back((char)(uint8_t)(v >> (8 * i)));
    }
}
void PutI32(std::string& out, int32_t v) { AppendU32LE(out, (uint32_t)v); }
void PutF32(std::string& out, float v) {
    if (!std::isfinite(v)) {
        v = 0.0f;  // a measure that is not a number is stored as none
    }
    // The bit pattern is copied, not the number converted, so a finite float comes back exactly as
    // it was.
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    AppendU32LE(out, bits);
}
void PutFloats(std::string& out, const std::vector<float>& values) {
    AppendU32LE(out, (uint32_t)values.size());
    for (float v : values) {
        PutF32(out, v);
    }
}
void PutShorts(std::string& out, const std::vector<int16_t>& values) {
    AppendU32LE(out, (uint32_t)values.size());
    for (int16_t v : values) {
        PutBytes(out, (uint16_t)v, 2);
    }
}

// Reads a payload front to back. It keeps only a reference, so the string must outlive it. pos
// moves only after a check against the bytes left, which keeps it at or below the size and stops
// Left from wrapping round. A failed read may already have consumed a count, so the caller has to
// give up the whole payload.
struct Cursor {
    const std::string& data;
    size_t pos = 0;

    size_t Left() const { return data.size() - pos; }
    const unsigned char* At() const { return (const unsigned char*)data.data() + pos; }
    bool Take(uint64_t& v, int bytes) {
        if (Left() < (size_t)bytes) {
            return false;
        }
        v = GetLE(At(), bytes);
        pos += bytes;
        return true;
    }
    bool U32(uint32_t& v) {
        uint64_t t;
        if (!Take(t, 4)) {
            return false;
        }
        v = (uint32_t)t;
        return true;
    }
    bool F32(float& v) {
        uint32_t bits;
        if (!U32(bits)) {
            return false;
        }
        std::memcpy(&v, &bits, 4);
        return true;
    }
    // A count, checked against its limit and the bytes left, then the elements.
    bool Floats(std::vector<float>& out, uint32_t exactCount) {
        uint32_t n;
        // The count must equal what the caller expects. Dividing the bytes left avoids an
        // overflowing product: with 10 bytes left, 10 / 4 is 2, so a count of 3 is refused before
        // the resize.
        if (!U32(n) || n != exactCount || Left() / 4 < n) {
            return false;
        }
        out.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            F32(out[i]);
        }
        return true;
    }
    bool Shorts(std::vector<int16_t>& out, uint32_t limit) {
        uint32_t n;
        // Here the count is only bounded, since the caller does not know it beforehand. The check
        // also means that no Take in the loop below can fail.
        if (!U32(n) || n > limit || Left() / 2 < n) {
            return false;
        }
        out.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t v = 0;
            Take(v, 2);
            out[i] = (int16_t)(uint16_t)v;
        }
        return true;
    }
};

}  // namespace

// Has to run again after every change to key: the hashes name the file and are compared with its
// header. Neither the path builder nor Write recomputes them.
void AnalysisCacheFile::HashKey() {
    hashA = HashBytesFnv1a(kConformHashBasis, key.data(), key.size());
    hashB = HashBytesFnv1a(kHashStartB, key.data(), key.size());
}

std::string SerializeCacheKey(char kind, const std::string& path, int64_t fileSize, int64_t fileTime,
                              const std::string& text) {
    std::string key;
    // Leading with the layout number means that raising it makes all older keys differ, so their
    // entries are no longer found.
    AppendU32LE(key, kAnalysisKeyLayout);
    key.push_back(kind);
    AppendSizedString(key, path);
    AppendU64LE(key, (uint64_t)fileSize);
    AppendU64LE(key, (uint64_t)fileTime);
    AppendSizedString(key, text);
    return key;
}

bool AppendRenderCacheKey(const std::string& path, int64_t fileSize, int64_t fileTime, int32_t sampleRate,
                          bool stereoPair, bool fillLoop, int32_t voiceFrames, int32_t analysedFrames,
                          const std::vector<FillChunk>& fillChunks, AnalysisCacheFile& cache, double ratio) {
    // With neither a size nor a time, a changed file could not be told from the one that was
    // measured.
    if (path.empty() || sampleRate < 1 || (fileSize == 0 && fileTime == 0)) {
        return false;
    }
    std::string key = SerializeCacheKey(kAnalysisKindLayer, path, fileSize, fileTime, std::string());
    PutI32(key, sampleRate);
    // Two flags share a byte: bit 0 for stereoPair, bit 1 for fillLoop, so both together give 3.
    key.push_back((char)((stereoPair ? 1 : 0) | (fillLoop ? 2 : 0)));
    PutI32(key, voiceFrames);
    PutI32(key, analysedFrames);
    // The count goes first, so a chunk list cannot run into the optional ratio bytes that may
    // follow it.
    AppendU32LE(key, (uint32_t)fillChunks.size());
    for (const FillChunk& c : fillChunks) {
        PutI32(key, c.s);
        PutI32(key, c.l);
        PutI32(key, c.x);
    }
    // A ratio of exactly 1 adds nothing to the key. Any other value, NaN included because of the
    // negated test, adds 'P' and its 8 raw bytes, so even a difference in the last bit makes a
    // separate entry.
    if (!(ratio == 1.0)) {
        uint64_t bits;
        std::memcpy(&bits, &ratio, 8);
        key.push_back('P');
        AppendU64LE(key, bits);
    }
    cache.key = std::move(key);
    cache.HashKey();
    return true;
}

bool FolderFreeSpace(const std::string& folder, uint64_t& available) {
    std::error_code ec;
    const fs::space_info info = fs::space(folder, ec);
    // On an error fs::space fills its fields with the largest value, which would look like endless
    // room, so ec is tested before available is used.
    if (ec) {
        return false;
    }
    available = info.available;
    return true;
}

std::string AnalysisCacheFolder(const char* subfolder) {
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? std::string(v) : std::string();
    };
    const std::string product = std::string("/") + kProductFolderName + "/" + subfolder;
    const std::string local = env("LOCALAPPDATA");
    if (!local.empty()) {
        return local + product;
    }
    const std::string xdg = env("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask, and HOME is tried next. With
    // HOME at /home/u the folder lies below /home/u/.cache.
    if (!xdg.empty() && xdg[0] == '/') {
        return xdg + product;
    }
    const std::string home = env("HOME");
    if (!home.empty()) {
        return home + "/.cache" + product;
    }
    return std::string();
}

std::string AnalysisCachePath(const AnalysisCacheFile& cache) {
    const std::string folder = AnalysisCacheFolder();
    if (folder.empty()) {
        return std::string();
    }
    char name[64];
    // Each hash is padded to 16 hex digits, so names have a fixed length: 32 digits plus the 5 of
    // the extension fit well inside the buffer.
    std::snprintf(name, sizeof name, "%016llx%016llx%s", (unsigned long long)cache.hashA,
                  (unsigned long long)cache.hashB, kCacheExtension);
    return folder + "/" + name;
}

// Checks run from cheap to costly: header, then key, then file size, then the payload. The payload
// string may already be overwritten when the last read fails, so it means something only when the
// result is true.
bool ReadAnalysisCache(const AnalysisCacheFile& cache, std::string& payload) {
    const std::string path = AnalysisCachePath(cache);
    if (path.empty()) {
        return false;
    }
    Platform::FileHandle f;
    if (!Platform::OpenRegularFile(path.c_str(), &f, nullptr)) {
        return false;
    }
    const auto readAt = [&f](void* data, size_t size, int64_t offset) {
        return Platform::ReadFileAt(f, data, size, offset) == (int64_t)size;
    };
    bool ok = false;
    unsigned char header[kHeaderBytes];
    if (readAt(header, kHeaderBytes, 0)) {
        // A different version number counts as a miss, which is how a format change retires old
        // files. Comparing the key size here means that the key is read only when its length can
        // match, and the last test caps the later allocation.
        const bool accepted = std::memcmp(header, kMagic, 4) == 0 &&
                              GetLE(header + 4, 4) == kAnalysisFileVersion && GetLE(header + 8, 8) == cache.hashA &&
                              GetLE(header + 16, 8) == cache.hashB && GetLE(header + 24, 4) == cache.key.size() &&
                              GetLE(header + 28, 4) <= kAnalysisMaxPayload;
        if (accepted) {
            std::string key(cache.key.size(), '\0');
            // Equal hashes do not prove equal keys; the full comparison keeps a collision from
            // returning another sound's data.
            if (readAt(key.data(), key.size(), kHeaderBytes) && key == cache.key) {
                const size_t size = (size_t)GetLE(header + 28, 4);
                // The stored size is only a claim: the file must hold that many bytes
                // before anything is allocated for them.
                const int64_t fileSize = Platform::OpenFileSize(f);
                // With a 100-byte key and a stored size of 1000, the file must hold at least 32 +
                // 100 + 1000 = 1132 bytes.
                const bool held = fileSize >= 0 && (uint64_t)fileSize >= kHeaderBytes + key.size() + size;
                if (held) {
                    payload.assign(size, '\0');
                    ok = readAt(payload.data(), size, int64_t(kHeaderBytes + key.size()));
                }
            }
        }
    }
    f.Close();
    if (ok) {
        // Reading counts as use: pruning removes the least recently used first.
        std::error_code ec;
        // A failure here is ignored: the data is good, and the entry merely keeps its older place
        // in the pruning order.
        fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
    }
    return ok;
}

bool ReadAnalysisSummary(const AnalysisCacheFile& cache, AnalysisSummary& summary) {
    std::string payload;
    if (!ReadAnalysisCache(cache, payload) || payload.size() < kSummaryHeadBytes) {
        return false;
    }
    const unsigned char* p = (const unsigned char*)payload.data();
    // The window count sits at offset 17, after 4 + 4 + 1 + 4 + 4 bytes.
    const uint64_t n = GetLE(p + 17, 4);
    // The size must fit exactly: 3 windows need 21 + 3 * 20 = 81 bytes. All checks come before the
    // first assignment, so a refused entry leaves summary as it was.
    if (n > kAnalysisSummaryMaxWindows || payload.size() != kSummaryHeadBytes + kWindowBytes * n) {
        return false;
    }
    summary.first = (int32_t)(uint32_t)GetLE(p, 4);
    summary.end = (int32_t)(uint32_t)GetLE(p + 4, 4);
    summary.hasWindows = p[8] != 0;
    summary.hop = (int32_t)(uint32_t)GetLE(p + 9, 4);
    summary.window = (int32_t)(uint32_t)GetLE(p + 13, 4);
    summary.windows.resize((size_t)n);
    const unsigned char* w = p + kSummaryHeadBytes;
    for (auto& row : summary.windows) {
        row.position = (int32_t)(uint32_t)GetLE(w, 4);
        // The order must match the one in Serialize; the four floats lie at offsets 4, 8, 12 and
        // 16 of a row, after the position.
        float* fields[4] = {&row.level, &row.brightness, &row.highShare, &row.crossings};
        for (int i = 0; i < 4; ++i) {
            const uint32_t bits = (uint32_t)GetLE(w + 4 + 4 * i, 4);
            std::memcpy(fields[i], &bits, 4);
        }
        w += kWindowBytes;
    }
    return true;
}

bool ReadAnalysisArrays(const AnalysisCacheFile& cache, uint32_t blockCount, uint32_t overviewCount,
                        AnalysisArrays& out) {
    std::string payload;
    if (!ReadAnalysisCache(cache, payload)) {
        return false;
    }
    // Read aside and handed over whole, so a damaged entry leaves nothing half-read.
    AnalysisArrays arrays;
    Cursor c{payload};
    // The caller's counts must match the stored ones exactly, so an entry measured with another
    // number of blocks is a miss, not a partly usable result.
    if (!c.Floats(arrays.levelPeak, blockCount) || !c.Floats(arrays.levelPower, blockCount) ||
        !c.Floats(arrays.overviewPeak, overviewCount) || !c.Floats(arrays.overviewRms, overviewCount) ||
        !c.F32(arrays.loudness) || !c.F32(arrays.peak)) {
        return false;
    }
    uint32_t n;
    // Each resume entry takes 8 bytes, and this bound is what allows the result of Take to be
    // ignored in the loop.
    if (!c.U32(n) || n > kAnalysisMaxResumeEntries || c.Left() / 8 < n) {
        return false;
    }
    arrays.streamResume.resize(n);
    for (auto& v : arrays.streamResume) {
        c.Take(v, 8);
    }
    if (!c.U32(n) || n > kAnalysisMaxPayload || c.Left() < n) {
        return false;
    }
    arrays.checkpoints.assign((const char*)c.At(), n);
    // The bytes were taken through At, which does not move the cursor, so it is advanced by hand;
    // the bound above keeps it inside the payload.
    c.pos += n;
    uint32_t lead;
    if (!c.U32(lead)) {
        return false;
    }
    arrays.spectrumLead = (int32_t)lead;
    if (!c.Shorts(arrays.spectrumFrames, kAnalysisMaxSpectrumValues) ||
        !c.Shorts(arrays.spectrumAverages, kAnalysisMaxBandAverages) || c.Left() != 0) {
        return false;
    }
    out = std::move(arrays);
    gArrayHits.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Must write the fields in the order and widths that ReadAnalysisSummary takes them from fixed
// offsets.
void AnalysisCacheFile::Serialize(const AnalysisSummary& summary) const {
    std::string payload;
    payload.reserve(kSummaryHeadBytes + kWindowBytes * summary.windows.size());
    PutI32(payload, summary.first);
    PutI32(payload, summary.end);
    payload.push_back(summary.hasWindows ? 1 : 0);
    PutI32(payload, summary.hop);
    PutI32(payload, summary.window);
    AppendU32LE(payload, (uint32_t)summary.windows.size());
    for (const WindowFeatures& w : summary.windows) {
        PutI32(payload, w.position);
        PutF32(payload, w.level);
        PutF32(payload, w.brightness);
        PutF32(payload, w.highShare);
        PutF32(payload, w.crossings);
    }
    Write(payload);
}

void AnalysisCacheFile::Store(const AnalysisArrays& a) const {
    // ReadAnalysisArrays asks for one count per pair, so arrays of unequal length could never be
    // read back and are not written.
    if (a.levelPeak.size() != a.levelPower.size() || a.overviewPeak.size() != a.overviewRms.size()) {
        return;
    }
    std::string payload;
    PutFloats(payload, a.levelPeak);
    PutFloats(payload, a.levelPower);
    PutFloats(payload, a.overviewPeak);
    PutFloats(payload, a.overviewRms);
    PutF32(payload, a.loudness);
    PutF32(payload, a.peak);
    AppendU32LE(payload, (uint32_t)a.streamResume.size());
    for (uint64_t v : a.streamResume) {
        AppendU64LE(payload, v);
    }
    AppendSizedString(payload, a.checkpoints);
    PutI32(payload, a.spectrumLead);
    PutShorts(payload, a.spectrumFrames);
    PutShorts(payload, a.spectrumAverages);
    Write(payload);
}

void AnalysisCacheFile::Write(const std::string& payload) const {
    // ReadAnalysisCache refuses anything larger, so writing it would only waste space.
    if (payload.size() > kAnalysisMaxPayload) {
        return;
    }
    const std::string path = AnalysisCachePath(*this);
    if (path.empty()) {
        return;
    }
    const std::string folder = fs::path(path).parent_path().string();
    std::error_code ec;
    // The error is not looked at here; if the folder cannot be made, the free-space query or the
    // fopen below gives up instead.
    fs::create_directories(folder, ec);
    {
        std::lock_guard<std::mutex> lock(gWriteMutex);
        const uint64_t count = gWriteCount++;
        // The count starts at 0, so the first write of a process checks space and prunes, and then
        // every 64th one after it does. Too little or unknown space drops this entry.
        if (count % kAnalysisPruneEveryWrites == 0) {
            uint64_t available = 0;
            if (!gFreeSpace.load()(folder, available) || available < kAnalysisMinFreeSpace) {
                gWriteCount = 0;  // ask again at the next write
                return;
            }
            PruneAnalysisCache(kAnalysisCacheLimit);
        }
    }

    // A temporary file moved into place, without WriteFileAtomically's flush to
    // disk: an entry lost to a crash is only measured again. The ".tmp" ending
    // lets pruning remove what a crashed writer left.
    const std::string temp = detail::AnalysisTempPath(path);
    // Never through a file already there: a leftover or a planted FIFO is left alone.
    FILE* f = std::fopen(temp.c_str(), "wbx");
    if (!f) {
        return;
    }
    std::string header;
    header.append(kMagic, 4);
    AppendU32LE(header, kAnalysisFileVersion);
    AppendU64LE(header, hashA);
    AppendU64LE(header, hashB);
    AppendU32LE(header, (uint32_t)key.size());
    AppendU32LE(header, (uint32_t)payload.size());
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    ok = ok && std::fwrite(key.data(), 1, key.size(), f) == key.size();
    ok = ok && std::fwrite(payload.data(), 1, payload.size(), f) == payload.size();
    // fclose stands on the left so that the file is closed even after a short write. Buffered
    // bytes may only reach the file at this point, so its result decides too.
    ok = (std::fclose(f) == 0) && ok;
    if (ok) {
        // The temporary file lies in the same folder, so the rename stays on one volume and
        // replaces an older entry whole; a reader does not meet a half-written file under the
        // final name.
        fs::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temp, ec);
    }
}

// Must not lock gWriteMutex: Write calls it with that mutex held, and the mutex is not recursive.
void PruneAnalysisCache(uint64_t limit) {
    PruneCacheFolder(AnalysisCacheFolder(), kCacheExtension, limit, kAnalysisStaleTempSeconds);
}

void PruneCacheFolder(const std::string& folder, const char* extension, uint64_t limit, int tempMinAgeSeconds) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) {
        return;
    }
    struct Entry {
        fs::path path;
        uint64_t size;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    const auto now = fs::file_time_type::clock::now();
    const auto staleAge = std::chrono::seconds(tempMinAgeSeconds);
    fs::directory_iterator it(folder, ec);
    // An error while listing ends the walk, but the entries gathered so far are still pruned.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e)) {
            continue;
        }
        const fs::path& p = it->path();
        const std::string ext = p.extension().string();
        // Only the last extension counts, so an unfinished "x.qxan.4321.0.tmp" is handled here and
        // never as an entry.
        if (ext == kTempExtension) {
            const auto t = fs::last_write_time(p, e);
            // The age limit spares a file that another writer may still be filling: at 60 seconds,
            // one 45 seconds old stays. If its time cannot be read it stays as well, unless the
            // limit is 0 or less.
            if (tempMinAgeSeconds <= 0 || (!e && now - t > staleAge)) {
                fs::remove(p, e);
            }
        } else if (ext == extension) {
            const uint64_t size = fs::file_size(p, e);
            if (e) {
                continue;
            }
            auto t = fs::last_write_time(p, e);
            if (e) {
                // An entry without a readable time sorts as the oldest and is the first to go.
                t = fs::file_time_type::min();
            }
            entries.push_back({p, size, t});
            total += size;
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    // With a limit of 224 and entries of 100, 90 and 80, oldest first, the total is 270; removing
    // the first leaves 170 and the loop stops.
    for (const Entry& entry : entries) {
        if (total <= limit) {
            break;
        }
        std::error_code e;
        if (fs::remove(entry.path, e) && !e) {
            // Only a removal that worked lowers the total, so a file that cannot be deleted makes
            // the next one go in its place.
            total -= entry.size;
        }
    }
}

uint64_t AnalysisCacheHits() { return gArrayHits.load(); }

namespace detail {

std::string AnalysisTempPath(const std::string& path) {
    // The process id keeps two instances writing the same key apart.
    return path + "." + std::to_string(::getpid()) + "." + std::to_string(gTempSequence.fetch_add(1)) + kTempExtension;
}

void SetAnalysisFreeSpaceQuery(FreeSpaceQuery query) { gFreeSpace.store(query ? query : &FolderFreeSpace); }

void ResetAnalysisWriteCount() {
    // With the count back at 0, the next Write checks free space and prunes again.
    std::lock_guard<std::mutex> lock(gWriteMutex);
    gWriteCount = 0;
}

}  // namespace detail
