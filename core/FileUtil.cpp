#include "core/FileUtil.h"

#include "core/Hash.h"
#include "core/Paths.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Our own starting value for file ids; stored ids depend on it, never change it.
constexpr uint64_t kFileIdOffsetBasis = 0x9e3779b97f4a7c15ULL;
constexpr size_t kFileIdBlock = 65536;

std::atomic<uint32_t> gTempCounter{0};

// Moving across file systems: copy into the target's folder first, then an
// ordinary rename there, so readers still never see a partial target.
bool CopyThenRename(const std::string& tempPath, const std::string& targetPath) {
    std::string bytes;
    if (!ReadWholeFile(tempPath, &bytes)) return false;
    std::string copy = MakeTempPath(targetPath);
    if (!Platform::WriteNewFile(copy.c_str(), bytes.data(), bytes.size()) || !Platform::SyncFile(copy.c_str()) ||
        std::rename(copy.c_str(), targetPath.c_str()) != 0) {
        ::unlink(copy.c_str());
        return false;
    }
    ::unlink(tempPath.c_str());
    return true;
}

} // namespace

std::string MakeTempPath(const std::string& targetPath) {
    uint32_t tid = Platform::CurrentThreadId();
    unsigned char bytes[4] = {static_cast<unsigned char>(tid), static_cast<unsigned char>(tid >> 8),
                              static_cast<unsigned char>(tid >> 16), static_cast<unsigned char>(tid >> 24)};
    uint64_t h = HashBytesFnv1a(kFnv1aOffsetBasis, bytes, 4);
    uint32_t n = gTempCounter.fetch_add(1, std::memory_order_relaxed);
    std::string out = targetPath;
    out += ".tmp";
    out += std::to_string(h & 0xFFFF);
    out += '_';
    out += std::to_string(n);
    return out;
}

bool ReplaceFileFromTemp(const std::string& tempPath, const std::string& targetPath) {
    Platform::SyncFile(tempPath.c_str());
    for (int attempt = 0; attempt <= kReplaceRetries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kReplaceRetryDelayMs));
        if (std::rename(tempPath.c_str(), targetPath.c_str()) == 0) {
            Platform::SyncParentFolder(targetPath.c_str());
            return true;
        }
        if (errno == EXDEV && CopyThenRename(tempPath, targetPath)) {
            Platform::SyncParentFolder(targetPath.c_str());
            return true;
        }
    }
    ::unlink(tempPath.c_str());
    return false;
}

bool WriteFileAtomically(const std::string& targetPath, std::string_view bytes) {
    if (targetPath.empty()) return false;
    return WriteFileAtomically(targetPath, bytes, MakeTempPath(targetPath));
}

bool WriteFileAtomically(const std::string& targetPath, std::string_view bytes, const std::string& tempPath) {
    if (targetPath.empty() || tempPath.empty()) return false;
    // Files are written byte for byte: no line-feed translation on this platform.
    if (!Platform::WriteNewFile(tempPath.c_str(), bytes.data(), bytes.size())) {
        ::unlink(tempPath.c_str());
        return false;
    }
    return ReplaceFileFromTemp(tempPath, targetPath);
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    bytes->clear();
    // Only regular files, opened without waiting: a FIFO or device named as a
    // project or backup must not hold the reading thread forever.
    Platform::FileHandle file;
    if (path.empty() || !Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return false;
    int64_t size = Platform::OpenFileSize(file);
    if (size > 0) bytes->reserve(static_cast<size_t>(size));
    char buffer[65536];
    int64_t offset = 0;
    for (;;) {
        int64_t n = Platform::ReadFileAt(file, buffer, sizeof buffer, offset);
        if (n < 0) return false;
        if (n == 0) return true;
        bytes->append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

bool ComputeFileId(const std::string& path, FileId* id, uint64_t* size) {
    // Only a regular file has content to identify; opening a FIFO would also
    // wait for a writer that may never come.
    Platform::FileHandle f;
    if (path.empty() || !Platform::OpenRegularFile(path.c_str(), &f, nullptr)) return false;
    const int64_t openSize = Platform::OpenFileSize(f);
    if (openSize < 0) return false;
    uint64_t fileSize = static_cast<uint64_t>(openSize);
    thread_local std::vector<unsigned char> buffer(kFileIdBlock);
    uint64_t h = kFileIdOffsetBasis;
    size_t first = fileSize < kFileIdBlock ? static_cast<size_t>(fileSize) : kFileIdBlock;
    bool ok = Platform::ReadFileAt(f, buffer.data(), first, 0) == static_cast<int64_t>(first);
    if (ok) h = HashBytesFnv1a(h, buffer.data(), first);
    if (ok && fileSize > kFileIdBlock) {
        ok = Platform::ReadFileAt(f, buffer.data(), kFileIdBlock, static_cast<int64_t>(fileSize - kFileIdBlock)) ==
             static_cast<int64_t>(kFileIdBlock);
        if (ok) h = HashBytesFnv1a(h, buffer.data(), kFileIdBlock);
    }
    f.Close();
    if (!ok) return false;
    unsigned char sizeBytes[8];
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<unsigned char>(fileSize >> (8 * i));
    h = HashBytesFnv1a(h, sizeBytes, 8);
    *id = h == 0 ? 1 : h;
    *size = fileSize;
    return true;
}

bool FileExistsWithSize(const std::string& path, uint64_t expectedSize) {
    if (!IsAbsolutePath(path)) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return expectedSize == 0 || static_cast<uint64_t>(st.st_size) == expectedSize;
}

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
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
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
