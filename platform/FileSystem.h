#pragma once
// Linux file-system calls behind the core's file helpers.
#include <cstdint>

namespace Platform {

// Writes all bytes to a file created anew at path (an entry already there,
// a link included, is removed first); false when any step failed.
bool WriteNewFile(const char* path, const void* data, uint64_t size);
// Commits an existing file's data to disk; false when it cannot be opened.
bool SyncFile(const char* path);
// Commits a folder entry (after a rename) to disk; best effort.
void SyncParentFolder(const char* path);
// Size in bytes and last-write time as 100-ns ticks since 1601-01-01 UTC.
bool FileSizeAndTime(const char* path, int64_t* size, int64_t* ticks1601);
// Kernel thread id of the caller.
uint32_t CurrentThreadId();

} // namespace Platform
