/*
 * Wraps the Linux calls for opening, reading, writing, renaming and deleting files so that callers
 * deal with plain success values. Opening functions hand a descriptor to a FileHandle, which the
 * read, write and sync functions then borrow without closing. The opens for existing files share
 * one routine that checks the type on the open descriptor, while new files are created
 * exclusively. The renaming functions work on paths and sync the target's folder once the name is
 * in place. Most failures leave their reason in errno or in an optional error text.
 */
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {
std::atomic<detail::ReadOpenHook> gReadOpenHook{nullptr};
}  // namespace

namespace detail {
void SetReadOpenHookForTests(ReadOpenHook hook) { gReadOpenHook.store(hook); }
}  // namespace detail

bool FileHandle::Close() {
    // Closing an empty handle succeeds, so the destructor and the opening functions can call this
    // without a check.
    if (fd < 0) return true;
    int rc = ::close(fd);
    // Cleared even when close fails: Linux has released the number by then, and a second close
    // could hit a descriptor opened since by another thread.
    fd = -1;
    return rc == 0;
}

std::string LastErrorText() { return std::strerror(errno); }

namespace {
// Whatever out held is closed first, so after a failure it is empty and does not still refer to
// the earlier file. Facts are written only on success.
bool OpenRegular(const char* path, int access, FileHandle* out, std::string* error, OpenedFileFacts* facts = nullptr) {
    out->Close();
    // Non-blocking, so a FIFO cannot hold the caller until a writer appears.
    // The flag stays: it changes nothing for a regular file, and clearing it
    // would cost two more system calls on every open of a library scan.
    int fd = ::open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        if (error) *error = LastErrorText();
        return false;
    }
    struct stat st;
    // The type is read from the descriptor, not from the path, so it describes the very file that
    // was opened even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = "not a regular file";
        return false;
    }
    if (facts) {
        facts->size = static_cast<int64_t>(st.st_size);
        // Whole seconds toward zero, as a time taken from the path gives them.
        int64_t seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
        // The system stores a time before 1970 as a lower whole second plus positive nanoseconds:
        // -1.5 s is tv_sec -2 with 500000000 ns. Adding one gives -1, which is rounding toward
        // zero.
        if (seconds < 0 && st.st_mtim.tv_nsec > 0) ++seconds;
        facts->modifiedSeconds = seconds;
    }
    out->fd = fd;
    return true;
}
}  // namespace

bool OpenRegularFile(const char* path, FileHandle* out, std::string* error) {
    return OpenRegularFile(path, out, error, nullptr);
}

bool OpenRegularFile(const char* path, FileHandle* out, std::string* error, OpenedFileFacts* facts) {
    if (detail::ReadOpenHook hook = gReadOpenHook.load(std::memory_order_relaxed)) hook(path);
    return OpenRegular(path, O_RDONLY, out, error, facts);
}

bool OpenRegularFileForUpdate(const char* path, FileHandle* out, std::string* error) {
    // Without O_CREAT a missing file is an error, and without O_TRUNC the present content stays.
    return OpenRegular(path, O_RDWR, out, error);
}

bool OpenRegularFileForAppend(const char* path, FileHandle* out, std::string* error) {
    return OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, out, error);
}

bool OpenRegularFileForWriting(const char* path, FileHandle* out, std::string* error) {
    return OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC, out, error);
}

int64_t OpenFileSize(const FileHandle& file) {
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool CreateNewFile(const char* path, FileHandle* out, std::string* error) {
    out->Close();
    // O_EXCL makes the existence check and the creation one step, so two callers cannot both
    // create the same name.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = LastErrorText();
        return false;
    }
    out->fd = fd;
    return true;
}

int64_t ReadFileAt(const FileHandle& file, void* data, size_t size, int64_t offset) {
    for (;;) {
        // pread takes its own offset and leaves the file position alone, so reads through one
        // handle do not disturb each other. It may return fewer bytes than asked.
        ssize_t n = ::pread(file.fd, data, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<int64_t>(n);
        // A signal that arrives before any data was read is no failure; the same read is tried
        // again.
        if (errno != EINTR) return -1;
    }
}

bool ReadAllFromFileAt(const FileHandle& file, void* data, size_t size, int64_t offset) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const int64_t n = ReadFileAt(file, p, size, offset);
        // Zero means the file ended before size bytes were read. It has to stop the loop, which
        // would otherwise never finish.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// write may take only part of the data, so the loop goes on from where it stopped. On failure the
// part already written stays in the file.
bool WriteAllToFile(const FileHandle& file, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(file.fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAllToFileAt(const FileHandle& file, const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(file.fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncFileData(const FileHandle& file) { return file.fd >= 0 && ::fdatasync(file.fd) == 0; }

bool RenameNoReplace(const char* from, const char* to, std::string* error) {
    // Each way in is committed with its folder: a rename alone may not survive a power cut.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        SyncParentFolder(to);
        return true;
    }
    // Saved at once, because later calls may overwrite errno before the text is made.
    int err = errno;
    // EINVAL is the answer of a file system that does not know the flag, ENOSYS that of a kernel
    // without the call. Other errors, such as EEXIST for a taken name, are final.
    if (err == EINVAL || err == ENOSYS) {
        // File systems without no-replace renames: a hard link fails the same
        // way when the name is taken.
        if (LinkFile(from, to)) {
            ::unlink(from);
            SyncParentFolder(to);
            return true;
        }
        // The link's own error replaces the first one, so a taken name is reported as such and not
        // as an invalid argument.
        err = errno;
    }
    if (error) *error = std::strerror(err);
    return false;
}

bool AreNamesOfOneFile(const char* a, const char* b) {
    struct stat first;
    struct stat second;
    // Device and inode together identify a file. When both match, the two names share one mode, so
    // testing the type of the first is enough.
    return ::lstat(a, &first) == 0 && ::lstat(b, &second) == 0 && S_ISREG(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool RenameOverSecondName(const char* from, const char* to, const char* keptName, std::string* error) {
    // Unless to and keptName are the same file, replacing to could destroy its only copy, so the
    // refusing rename is used.
    if (!AreNamesOfOneFile(to, keptName)) return RenameNoReplace(from, to, error);
    if (::rename(from, to) == 0) {
        SyncParentFolder(to);
        return true;
    }
    if (error) *error = std::strerror(errno);
    return false;
}

bool RemoveNonFolder(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    // ENOENT here means that the entry went away after the lstat, which is the result wanted.
    return ::unlink(path) == 0 || errno == ENOENT;
}

} // namespace Platform
