#pragma once
// Linux file calls for copying files into shared folders: opening only
// regular files, creating only new files, and renames that never replace.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// An open file descriptor, closed when the holder goes away.
struct FileHandle {
    int fd = -1;
    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { Close(); }
    bool IsOpen() const { return fd >= 0; }
    // False when the close reported an error (data may not have been written).
    bool Close();
};

// Opens path for reading when it is a regular file (links followed). FIFOs,
// devices and folders are refused without blocking.
bool OpenRegularFile(const char* path, FileHandle* out, std::string* error);
// What the open's own status gave: the size, and the last change in whole
// seconds since 1970 (toward zero).
struct OpenedFileFacts {
    int64_t size = -1;
    int64_t modifiedSeconds = 0;
};
// The same, with facts filled when it opens.
bool OpenRegularFile(const char* path, FileHandle* out, std::string* error, OpenedFileFacts* facts);
namespace detail {
// Called with the path before each OpenRegularFile, on the opening thread:
// tests see which thread reads a file, and may hold it there.
using ReadOpenHook = void (*)(const char* path);
void SetReadOpenHookForTests(ReadOpenHook hook);
}  // namespace detail
// The same for reading and writing in place (a file already there, never created).
bool OpenRegularFileForUpdate(const char* path, FileHandle* out, std::string* error);
// The same for appending, creating the file when nothing is there.
bool OpenRegularFileForAppend(const char* path, FileHandle* out, std::string* error);
// The same for writing from empty, creating the file when nothing is there.
bool OpenRegularFileForWriting(const char* path, FileHandle* out, std::string* error);
// Size in bytes of an open file, -1 when unknown.
int64_t OpenFileSize(const FileHandle& file);
// Creates path as a new file; fails when anything is there, a link included.
bool CreateNewFile(const char* path, FileHandle* out, std::string* error);
// Up to size bytes at offset: the count read, 0 at the end, -1 on error.
int64_t ReadFileAt(const FileHandle& file, void* data, size_t size, int64_t offset);
// All size bytes at offset; false on an error or when the file ends first.
bool ReadAllFromFileAt(const FileHandle& file, void* data, size_t size, int64_t offset);
bool WriteAllToFile(const FileHandle& file, const void* data, size_t size);
// All size bytes at offset, leaving the file position alone.
bool WriteAllToFileAt(const FileHandle& file, const void* data, size_t size, int64_t offset);
// Commits the file's data to disk.
bool SyncFileData(const FileHandle& file);
// Moves from to to (same file system); fails when to exists.
bool RenameNoReplace(const char* from, const char* to, std::string* error);
// Whether a and b are two names of one regular file (links not followed).
bool AreNamesOfOneFile(const char* a, const char* b);
// RenameNoReplace, except that a file at to that is a second name of the file
// at keptName is replaced: that file lives on under keptName.
bool RenameOverSecondName(const char* from, const char* to, const char* keptName, std::string* error);
// Deletes whatever non-folder entry is at path (a link itself, never its
// target); true when nothing is left there.
bool RemoveNonFolder(const char* path);
// Text of the last failed call's errno.
std::string LastErrorText();

} // namespace Platform
