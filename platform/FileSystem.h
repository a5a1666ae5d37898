#pragma once
// Linux file-system calls behind the core's file helpers.
#include <cstdint>

namespace Platform {

// Writes all bytes to a file created anew at path (an entry already there,
// a link included, is removed first) and commits them to disk through the
// descriptor written; false when any step failed.
bool WriteNewFile(const char* path, const void* data, uint64_t size);
// The three steps of WriteNewFile, for a file written in pieces: a
// descriptor of a file created anew at path (-1 on failure), all of size
// bytes written through it, and its commit to disk and close. path names the
// file for the test hook below.
int CreateNewFile(const char* path);
bool WriteToNewFile(int fd, const char* path, const void* data, uint64_t size);
bool CommitNewFile(int fd, const char* path);
// Commits an existing file's data to disk; false when the file cannot be
// opened or the commit failed.
bool SyncFile(const char* path);
// Commits a folder entry (after a rename) to disk; best effort.
void SyncParentFolder(const char* path);
// Gives the file at from the second name to (a hard link); false where the
// file system has no second names (exFAT and FAT drives, SMB shares) or to is
// taken, errno telling which.
bool LinkFile(const char* from, const char* to);
// Moves from to to on one file system, replacing what is there; errno tells
// why it failed.
bool RenameFile(const char* from, const char* to);
// Commits everything written to the file system holding path (data and
// folder entries) at once: one commit for many files, where committing each
// costs a device flush apiece. False when path cannot be opened or the commit
// failed.
bool SyncFileSystemOf(const char* path);
// Size in bytes and last-write time as 100-ns ticks since 1601-01-01 UTC.
bool FileSizeAndTime(const char* path, int64_t* size, int64_t* ticks1601);
// Kernel thread id of the caller.
uint32_t CurrentThreadId();

namespace detail {
// Stages of a file write a test can make fail, as a full disk or a failing
// device would: a write, a file's commit, a folder's commit (path: the entry
// whose folder is committed), a second name and a rename (path: the new name).
enum class WriteStage { kWrite, kSync, kFolderSync, kLink, kRename };
// Returns the errno to fail that stage with for that path, or 0 to go on.
using WriteFaultHook = int (*)(const char* path, WriteStage stage);
void SetWriteFaultHookForTests(WriteFaultHook hook);
} // namespace detail

} // namespace Platform
