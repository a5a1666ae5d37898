#include "core/FileUtil.h"

#include "core/Hash.h"
#include "core/ParallelFor.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/VectorClones.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/LargePages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileIdBlock = 65536;

std::atomic<uint32_t> gTempCounter{0};

// Moving across file systems: copy into the target's folder first, then an
// ordinary rename there, so readers still never see a partial target.
bool CopyThenRename(const std::string& tempPath, const std::string& targetPath) {
    std::string bytes;
    if (!ReadWholeFile(tempPath, &bytes)) return false;
    std::string copy = MakeTempPath(targetPath);
    if (!Platform::WriteNewFile(copy.c_str(), bytes.data(), bytes.size()) ||
        std::rename(copy.c_str(), targetPath.c_str()) != 0) {
        ::unlink(copy.c_str());
        return false;
    }
    ::unlink(tempPath.c_str());
    return true;
}

// A failed move worth trying again: the target is busy for a moment.
// Others (a name too long, a folder in the way) fail the same way every time.
bool MayPassLater(int error) { return error == EBUSY || error == ETXTBSY || error == EINTR || error == EAGAIN; }

// Moves a committed temporary over target (retried); deletes it when every
// move failed.
bool MoveOverTarget(const std::string& tempPath, const std::string& targetPath, bool syncFolder) {
    for (int attempt = 0; attempt <= kReplaceRetries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kReplaceRetryDelayMs));
        if (std::rename(tempPath.c_str(), targetPath.c_str()) == 0) {
            if (syncFolder) Platform::SyncParentFolder(targetPath.c_str());
            return true;
        }
        int error = errno;
        if (error == EXDEV && CopyThenRename(tempPath, targetPath)) {
            if (syncFolder) Platform::SyncParentFolder(targetPath.c_str());
            return true;
        }
        if (error != EXDEV && !MayPassLater(error)) break;
    }
    ::unlink(tempPath.c_str());
    return false;
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// True when entry is a temporary of the file called name: name (or the cut of
// it a long name needs) + ".tmp", bare or followed by "<digits>_<digits>".
bool IsTempOf(std::string_view entry, std::string_view name) {
    size_t tmp = entry.rfind(".tmp");
    if (tmp == std::string_view::npos || tmp == 0) return false;
    std::string_view tail = entry.substr(tmp + 4);
    if (!tail.empty()) {
        size_t underscore = tail.find('_');
        if (underscore == std::string_view::npos || !AllDigits(tail.substr(0, underscore)) ||
            !AllDigits(tail.substr(underscore + 1)))
            return false;
    }
    std::string_view stem = entry.substr(0, tmp);
    if (stem.size() > name.size() || name.compare(0, stem.size(), stem) != 0) return false;
    // A shorter stem only when the whole name would not have fitted.
    return stem.size() == name.size() || entry.size() + (name.size() - stem.size()) > kMaxFileNameBytes;
}

} // namespace

std::string TempPathBeside(const std::string& targetPath, std::string_view suffix) {
    size_t slash = targetPath.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = targetPath.substr(nameStart);
    size_t room = kMaxFileNameBytes > suffix.size() ? kMaxFileNameBytes - suffix.size() : 0;
    std::string out = targetPath.substr(0, nameStart);
    out += CutUtf8(name, room);
    out += suffix;
    return out;
}

std::string MakeTempPath(const std::string& targetPath) {
    // The process id keeps two programs writing one target apart, the counter
    // every write of this one.
    uint32_t n = gTempCounter.fetch_add(1, std::memory_order_relaxed);
    std::string suffix = ".tmp" + std::to_string(static_cast<long>(::getpid())) + "_" + std::to_string(n);
    return TempPathBeside(targetPath, suffix);
}

void RemoveStaleTemps(const std::string& targetPath) {
    size_t slash = targetPath.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : targetPath.substr(0, slash);
    std::string name = targetPath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTempOf(entry->d_name, name)) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        // A young one may be another writer's file in the middle of its write.
        if (now - st.st_mtime < kStaleTempSeconds) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

void RemoveTempsOfProcess(const std::string& targetPath, long pid) {
    size_t slash = targetPath.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : targetPath.substr(0, slash);
    std::string name = targetPath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || pid <= 0) return;
    const std::string mark = ".tmp" + std::to_string(pid) + "_";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName = entry->d_name;
        const size_t tmp = entryName.rfind(".tmp");
        if (!IsTempOf(entryName, name) || entryName.compare(tmp, mark.size(), mark) != 0) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

bool ReplaceFileFromTemp(const std::string& tempPath, const std::string& targetPath) {
    // A commit that failed is a write that failed: the old target stays.
    if (!Platform::SyncFile(tempPath.c_str())) {
        ::unlink(tempPath.c_str());
        return false;
    }
    return MoveOverTarget(tempPath, targetPath, true);
}

bool MoveTempOverTarget(const std::string& tempPath, const std::string& targetPath) {
    return MoveOverTarget(tempPath, targetPath, false);
}

bool CommitFilesTogether(const std::vector<std::string>& paths) {
    // One commit per file system: the folders of the files tell which.
    std::set<std::string> folders;
    for (const std::string& path : paths) folders.insert(FolderOfPath(path));
    std::set<dev_t> committed;
    for (const std::string& folder : folders) {
        struct stat st;
        if (::stat(folder.c_str(), &st) != 0) return false;
        if (!committed.insert(st.st_dev).second) continue;
        if (!Platform::SyncFileSystemOf(folder.c_str())) return false;
    }
    return true;
}

AtomicFileWriter::~AtomicFileWriter() { AbandonAtomicWrite(*this); }

bool BeginAtomicWrite(const std::string& targetPath, AtomicFileWriter& writer) {
    AbandonAtomicWrite(writer);
    writer.failed = false;
    writer.targetPath = targetPath;
    if (targetPath.empty()) return false;
    std::string temp = MakeTempPath(targetPath);
    writer.fd = Platform::CreateNewFile(temp.c_str());
    if (writer.fd < 0) return false;
    writer.tempPath = std::move(temp);
    return true;
}

void AppendAtomicWrite(AtomicFileWriter& writer, std::string_view bytes) {
    // Files are written byte for byte: no line-feed translation on this platform.
    if (writer.fd < 0 || writer.failed) return;
    if (!Platform::WriteToNewFile(writer.fd, writer.tempPath.c_str(), bytes.data(), bytes.size())) writer.failed = true;
}

void AbandonAtomicWrite(AtomicFileWriter& writer) {
    if (writer.fd >= 0) ::close(writer.fd);
    writer.fd = -1;
    if (!writer.tempPath.empty()) ::unlink(writer.tempPath.c_str());
    writer.tempPath.clear();
}

namespace {

// Commits and closes the temporary; on failure it is removed.
bool CommitAtomicTemp(AtomicFileWriter& writer) {
    if (writer.fd < 0) return false;
    const int fd = writer.fd;
    writer.fd = -1;
    if (writer.failed) ::close(fd);
    if (writer.failed || !Platform::CommitNewFile(fd, writer.tempPath.c_str())) {
        AbandonAtomicWrite(writer);
        return false;
    }
    return true;
}

} // namespace

bool FinishAtomicWrite(AtomicFileWriter& writer) {
    if (!CommitAtomicTemp(writer)) return false;
    const std::string temp = std::move(writer.tempPath);
    writer.tempPath.clear();
    bool ok = MoveOverTarget(temp, writer.targetPath, true);
    RemoveStaleTemps(writer.targetPath);
    return ok;
}

bool WriteCommittedTemp(const std::string& targetPath, std::string_view bytes, std::string* tempPath) {
    tempPath->clear();
    AtomicFileWriter writer;
    if (!BeginAtomicWrite(targetPath, writer)) return false;
    AppendAtomicWrite(writer, bytes);
    if (!CommitAtomicTemp(writer)) return false;
    *tempPath = std::move(writer.tempPath);
    writer.tempPath.clear();
    return true;
}

bool WriteFileAtomically(const std::string& targetPath, std::string_view bytes) {
    AtomicFileWriter writer;
    if (!BeginAtomicWrite(targetPath, writer)) return false;
    AppendAtomicWrite(writer, bytes);
    return FinishAtomicWrite(writer);
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    int64_t size = 0;
    return ReadWholeFileUpTo(path, SIZE_MAX, bytes, &size) == WholeFileRead::kRead;
}

namespace {

// Files this large are read in pieces side by side: one thread copying a
// large project out of the page cache was a tenth of its open.
constexpr int64_t kPieceReadBytes = 8 << 20;
constexpr int kMaxReadPieces = 4;

// Reads [offset, end) of the file into at, until its end or the file's; the
// bytes read, or -1 on an error.
int64_t ReadRange(const Platform::FileHandle& file, char* at, int64_t offset, int64_t end) {
    int64_t done = 0;
    while (offset + done < end) {
        const int64_t n = Platform::ReadFileAt(file, at + done, static_cast<size_t>(end - offset - done), offset + done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Reads the file's first size bytes into data; how many of them were there
// from its start on (fewer when it has shrunk since), or -1 on an error.
int64_t ReadIntoPlace(const Platform::FileHandle& file, char* data, int64_t size) {
    const int pieces = static_cast<int>(std::min<int64_t>(
        {kMaxReadPieces, std::max(1u, std::thread::hardware_concurrency()), std::max<int64_t>(1, size / kPieceReadBytes)}));
    if (pieces > 1) {
        std::vector<int64_t> got(static_cast<size_t>(pieces), 0);
        const auto startOf = [&](int k) { return size * k / pieces; };
        try {
            RunWorkers(pieces, [&](int k) { got[k] = ReadRange(file, data + startOf(k), startOf(k), startOf(k + 1)); });
            int64_t whole = 0;
            for (int k = 0; k < pieces; ++k) {
                if (got[k] < 0) return -1;
                whole += got[k];
                if (got[k] < startOf(k + 1) - startOf(k)) return whole;  // what follows a short piece is not the file's
            }
            return whole;
        } catch (const std::system_error&) {
            // no thread could be had: read on this one alone
        }
    }
    return ReadRange(file, data, 0, size);
}

}  // namespace

WholeFileRead ReadWholeFileUpTo(const std::string& path, size_t maxBytes, std::string* bytes, int64_t* sizeOut) {
    bytes->clear();
    *sizeOut = -1;
    // Only regular files, opened without waiting: a FIFO or device named as a
    // project or backup must not hold the reading thread forever.
    Platform::FileHandle file;
    if (path.empty() || !Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return WholeFileRead::kUnreadable;
    // The size the file had at the open is read straight into place; a file
    // that has grown since goes on in pieces to its end, one that has shrunk
    // keeps what there was.
    const int64_t size = std::max<int64_t>(Platform::OpenFileSize(file), 0);
    *sizeOut = size;
    if (static_cast<uint64_t>(size) > maxBytes) return WholeFileRead::kTooLarge;
    // A large text is asked for in huge pages before anything touches it: a
    // fresh open otherwise faults in every 4 KB of it, a good part of its time.
    bytes->reserve(static_cast<size_t>(size));
    if (size >= kPieceReadBytes) AdviseLargePages(bytes->data(), bytes->capacity());
    bytes->resize(static_cast<size_t>(size));
    int64_t offset = ReadIntoPlace(file, bytes->data(), size);
    if (offset < 0) return WholeFileRead::kUnreadable;
    bytes->resize(static_cast<size_t>(offset));
    if (offset < size) return WholeFileRead::kRead;
    char buffer[65536];
    for (;;) {
        const int64_t n = Platform::ReadFileAt(file, buffer, sizeof buffer, offset);
        if (n < 0) return WholeFileRead::kUnreadable;
        if (n == 0) return WholeFileRead::kRead;
        offset += n;
        *sizeOut = offset;
        if (static_cast<uint64_t>(offset) > maxBytes) {
            std::string().swap(*bytes);
            return WholeFileRead::kTooLarge;
        }
        bytes->append(buffer, static_cast<size_t>(n));
    }
}

namespace {

// FNV-1a chains side by side: each byte of a chain waits on the multiply
// before it, so one chain runs at the multiplier's latency. Eight in
// registers keep a scalar multiplier busy (about six times the bytes a second
// of one chain); where the processor multiplies eight 64-bit lanes at once,
// sixteen run in two vectors (about four times the eight scalar chains).
// Every chain goes over its own bytes in order, so each hash is the one
// HashBytesFnv1a gives.
constexpr int kFileIdChains = 16;
constexpr int kScalarChains = 8;

template <int K>
void HashChainsAlongside(uint64_t* h, const unsigned char** p, size_t n) {
    // Each chain in a register of its own (the loops unrolled whole): a chain
    // kept in memory would wait on a store and a load every byte.
    uint64_t a[K];
    const unsigned char* q[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
        a[k] = h[k];
        q[k] = p[k];
    }
    for (size_t i = 0; i < n; ++i) {
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) a[k] = (a[k] ^ q[k][i]) * kFnv1aPrime;
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
        h[k] = a[k];
        p[k] += n;
    }
}

// n bytes of each of count chains, eight at a time in registers.
void HashScalarChains(uint64_t* h, const unsigned char** p, int count, size_t n) {
    for (int first = 0; first < count; first += kScalarChains) {
        uint64_t* g = h + first;
        const unsigned char** q = p + first;
        switch (std::min(kScalarChains, count - first)) {
        case 1: HashChainsAlongside<1>(g, q, n); break;
        case 2: HashChainsAlongside<2>(g, q, n); break;
        case 3: HashChainsAlongside<3>(g, q, n); break;
        case 4: HashChainsAlongside<4>(g, q, n); break;
        case 5: HashChainsAlongside<5>(g, q, n); break;
        case 6: HashChainsAlongside<6>(g, q, n); break;
        case 7: HashChainsAlongside<7>(g, q, n); break;
        default: HashChainsAlongside<8>(g, q, n); break;
        }
    }
}

// n bytes of each of count chains (at most kFileIdChains), h and p advanced.
#ifdef TL_VECTOR_CLONES_OFF
void HashChains(uint64_t* h, const unsigned char** p, int count, size_t n) { HashScalarChains(h, p, count, n); }
#else
__attribute__((target("default"))) void HashChains(uint64_t* h, const unsigned char** p, int count, size_t n) {
    HashScalarChains(h, p, count, n);
}

// Two vectors of eight chains; lanes past count follow chain 0 and are
// dropped. Eight bytes of each chain are gathered at a time and taken low
// byte first.
__attribute__((target("arch=x86-64-v4"))) void HashChains(uint64_t* h, const unsigned char** p, int count, size_t n) {
    if (count == 1) {
        HashScalarChains(h, p, 1, n);
        return;
    }
    alignas(64) uint64_t hashes[kFileIdChains];
    alignas(64) int64_t offsets[kFileIdChains];
    const unsigned char* base = p[0];
    for (int k = 0; k < kFileIdChains; ++k) {
        const int from = k < count ? k : 0;
        hashes[k] = h[from];
        offsets[k] = static_cast<int64_t>(reinterpret_cast<uintptr_t>(p[from]) - reinterpret_cast<uintptr_t>(base));
    }
    using Lanes = unsigned long long __attribute__((vector_size(64)));
    Lanes a0, a1;
    std::memcpy(&a0, hashes, sizeof a0);
    std::memcpy(&a1, hashes + 8, sizeof a1);
    __m512i at0 = _mm512_load_si512(offsets);
    __m512i at1 = _mm512_load_si512(offsets + 8);
    const __m512i step = _mm512_set1_epi64(8);
    const __m512i none = _mm512_setzero_si512();
    const bool two = count > 8;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const Lanes v0 = Lanes(_mm512_mask_i64gather_epi64(none, 0xFF, at0, base, 1));
        const Lanes v1 = two ? Lanes(_mm512_mask_i64gather_epi64(none, 0xFF, at1, base, 1)) : v0;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            a0 = (a0 ^ ((v0 >> (8 * j)) & 0xFF)) * kFnv1aPrime;
            if (two) a1 = (a1 ^ ((v1 >> (8 * j)) & 0xFF)) * kFnv1aPrime;
        }
        at0 = _mm512_add_epi64(at0, step);
        at1 = _mm512_add_epi64(at1, step);
    }
    std::memcpy(hashes, &a0, sizeof a0);
    std::memcpy(hashes + 8, &a1, sizeof a1);
    for (int k = 0; k < count; ++k) {
        h[k] = hashes[k];
        p[k] += i;
    }
    HashScalarChains(h, p, count, n - i);
}
#endif

// Continues each hash over its own run of bytes, the runs side by side for
// as long as they last together.
void HashRunsAlongside(uint64_t* const* hashes, const unsigned char** data, size_t* left, int count) {
    uint64_t h[kFileIdChains];
    const unsigned char* p[kFileIdChains];
    int slot[kFileIdChains];
    for (;;) {
        int k = 0;
        size_t common = SIZE_MAX;
        for (int i = 0; i < count; ++i) {
            if (left[i] == 0) continue;
            slot[k] = i;
            h[k] = *hashes[i];
            p[k] = data[i];
            common = std::min(common, left[i]);
            ++k;
        }
        if (k == 0) return;
        HashChains(h, p, k, common);
        for (int j = 0; j < k; ++j) {
            *hashes[slot[j]] = h[j];
            data[slot[j]] = p[j];
            left[slot[j]] -= common;
        }
    }
}

// One file's identity while it is worked out.
struct FileIdRead {
    uint64_t hash = kFileIdOffsetBasis;
    bool ok = false;
};

}  // namespace

void ComputeFileIdsOf(const FileIdSource* sources, size_t count, FileId* ids, bool* read) {
    thread_local std::vector<unsigned char> buffers[kFileIdChains];
    for (size_t first = 0; first < count; first += kFileIdChains) {
        const int n = static_cast<int>(std::min<size_t>(kFileIdChains, count - first));
        const FileIdSource* group = sources + first;
        FileIdRead files[kFileIdChains];
        for (int i = 0; i < n; ++i) files[i].ok = group[i].file && group[i].file->IsOpen();
        // The first block of each, then the last block of those longer than
        // one: from the bytes read already where they hold it.
        for (int block = 0; block < 2; ++block) {
            uint64_t* hashes[kFileIdChains];
            const unsigned char* data[kFileIdChains];
            size_t left[kFileIdChains];
            for (int i = 0; i < n; ++i) {
                FileIdRead& f = files[i];
                const FileIdSource& source = group[i];
                hashes[i] = &f.hash;
                left[i] = 0;
                if (!f.ok || (block == 1 && source.size <= kFileIdBlock)) continue;
                const size_t want = block == 0 ? static_cast<size_t>(std::min<uint64_t>(source.size, kFileIdBlock))
                                               : kFileIdBlock;
                const uint64_t at = block == 0 ? 0 : source.size - kFileIdBlock;
                if (at <= source.head.size() && want <= source.head.size() - at) {
                    data[i] = reinterpret_cast<const unsigned char*>(source.head.data()) + at;
                } else {
                    std::vector<unsigned char>& buffer = buffers[i];
                    if (buffer.size() < kFileIdBlock) buffer.resize(kFileIdBlock);
                    f.ok = Platform::ReadFileAt(*source.file, buffer.data(), want, static_cast<int64_t>(at)) ==
                           static_cast<int64_t>(want);
                    data[i] = buffer.data();
                }
                if (f.ok) left[i] = want;
            }
            HashRunsAlongside(hashes, data, left, n);
        }
        for (int i = 0; i < n; ++i) {
            const FileIdRead& f = files[i];
            read[first + i] = f.ok;
            if (!f.ok) continue;
            const uint64_t size = group[i].size;
            unsigned char sizeBytes[8];
            for (int b = 0; b < 8; ++b) sizeBytes[b] = static_cast<unsigned char>(size >> (8 * b));
            const uint64_t h = HashBytesFnv1a(f.hash, sizeBytes, 8);
            ids[first + i] = h == 0 ? 1 : h;
        }
    }
}

void ComputeFileIds(const std::string* paths, size_t count, FileId* ids, uint64_t* sizes, bool* read) {
    for (size_t first = 0; first < count; first += kFileIdChains) {
        const size_t n = std::min<size_t>(kFileIdChains, count - first);
        // Only a regular file has content to identify; opening a FIFO would
        // also wait for a writer that may never come.
        Platform::FileHandle files[kFileIdChains];
        FileIdSource sources[kFileIdChains];
        for (size_t i = 0; i < n; ++i) {
            const std::string& path = paths[first + i];
            Platform::OpenedFileFacts facts;
            if (path.empty() || !Platform::OpenRegularFile(path.c_str(), &files[i], nullptr, &facts) || facts.size < 0)
                continue;
            sources[i].file = &files[i];
            sources[i].size = static_cast<uint64_t>(facts.size);
        }
        ComputeFileIdsOf(sources, n, ids + first, read + first);
        for (size_t i = 0; i < n; ++i)
            if (read[first + i]) sizes[first + i] = sources[i].size;
    }
}

bool ComputeFileId(const std::string& path, FileId* id, uint64_t* size) {
    FileId found = 0;
    uint64_t bytes = 0;
    bool read = false;
    ComputeFileIds(&path, 1, &found, &bytes, &read);
    if (!read) return false;
    *id = found;
    *size = bytes;
    return true;
}

bool FileExistsWithSize(const std::string& path, uint64_t expectedSize) {
    if (!IsAbsolutePath(path)) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return expectedSize == 0 || static_cast<uint64_t>(st.st_size) == expectedSize;
}

bool SomethingExistsAt(const std::string& path) {
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool FolderTakesNewFiles(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool FileIsReadable(const std::string& path) {
    if (path.empty()) return false;
    // Non-blocking, so a FIFO without a writer cannot hold the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // A folder opens for reading here but is no readable file.
    struct stat st;
    bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

bool GetFileSizeAndTime(const std::string& path, int64_t* size, int64_t* time) {
    int64_t s = -1, t = 0;
    bool ok = !path.empty() && Platform::FileSizeAndTime(path.c_str(), &s, &t);
    *size = ok ? s : -1;
    if (ok) *time = t;
    return ok;
}

FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    if (path.empty() || !mode) return nullptr;
    return std::fopen(path.c_str(), mode);
}

void ClampSamples(float* samples, size_t count) {
    ZeroNonFiniteSamples(samples, count);
    for (size_t i = 0; i < count; ++i) samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

void ZeroNonFiniteSamples(float* samples, size_t count) {
    // A select rather than a branch, so the loop vectorises.
#pragma omp simd
    for (size_t i = 0; i < count; ++i) samples[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
}

std::string ComputerName() {
    const char* name = std::getenv("COMPUTERNAME");
    return name ? std::string(name) : std::string();
}

double NowSeconds() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    return static_cast<double>(ns) / 1e9;
}
