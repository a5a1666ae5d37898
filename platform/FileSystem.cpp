#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta1601 = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

std::atomic<detail::WriteFaultHook> gWriteFault{nullptr};

// The errno a test injects at this stage, 0 for none.
int InjectedFault(const char* path, detail::WriteStage stage) {
    detail::WriteFaultHook hook = gWriteFault.load(std::memory_order_relaxed);
    return hook ? hook(path, stage) : 0;
}
} // namespace

int CreateNewFile(const char* path) {
    // Whatever sits at the name (a stale temporary, or a link planted in a
    // shared folder) is removed, never written through: the bytes go only
    // into a file this call created.
    if (::unlink(path) != 0 && errno != ENOENT) return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool WriteToNewFile(int fd, const char* path, const void* data, uint64_t size) {
    const char* p = static_cast<const char*>(data);
    uint64_t left = size;
    while (left > 0) {
        if (int fault = InjectedFault(path, detail::WriteStage::kWrite)) {
            errno = fault;
            return false;
        }
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

bool CommitNewFile(int fd, const char* path) {
    // The descriptor that wrote is the one committed: a reopen by name could
    // reach a file someone else put there meanwhile.
    bool ok = InjectedFault(path, detail::WriteStage::kSync) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool WriteNewFile(const char* path, const void* data, uint64_t size) {
    int fd = CreateNewFile(path);
    if (fd < 0) return false;
    if (!WriteToNewFile(fd, path, data, size)) {
        ::close(fd);
        return false;
    }
    return CommitNewFile(fd, path);
}

bool SyncFile(const char* path) {
    // Reading suffices to commit; a file without write permission is still
    // committed, and a FIFO named here does not hold the caller.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = InjectedFault(path, detail::WriteStage::kSync) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void SyncParentFolder(const char* path) {
    if (InjectedFault(path, detail::WriteStage::kFolderSync) != 0) return;
    std::string folder(path);
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) folder = ".";
    else if (slash == 0) folder = "/";
    else folder.resize(slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool LinkFile(const char* from, const char* to) {
    if (int fault = InjectedFault(to, detail::WriteStage::kLink)) {
        errno = fault;
        return false;
    }
    return ::link(from, to) == 0;
}

bool RenameFile(const char* from, const char* to) {
    if (int fault = InjectedFault(to, detail::WriteStage::kRename)) {
        errno = fault;
        return false;
    }
    return ::rename(from, to) == 0;
}

bool SyncFileSystemOf(const char* path) {
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = InjectedFault(path, detail::WriteStage::kSync) == 0 && ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

bool FileSizeAndTime(const char* path, int64_t* size, int64_t* ticks1601) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        *size = -1;
        return false;
    }
    *size = static_cast<int64_t>(st.st_size);
    *ticks1601 = (static_cast<int64_t>(st.st_mtim.tv_sec) + kEpochDelta1601) * kTicksPerSecond +
                 static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
    return true;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

namespace detail {
void SetWriteFaultHookForTests(WriteFaultHook hook) { gWriteFault.store(hook); }
} // namespace detail

} // namespace Platform
