#pragma once
// Files replaced whole or not at all, file identities and small file queries.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
struct FileHandle;
}

// 64-bit content identity of a file; 0 means "unknown", a computed id never is.
using FileId = uint64_t;

// Retries of the final move, and the pause before each.
constexpr int kReplaceRetries = 20;
constexpr int kReplaceRetryDelayMs = 50;
// The longest file name the file system takes, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;
// A temporary file this old is a leftover of a writer that died: anyone may remove it.
constexpr int kStaleTempSeconds = 60;

// Writes bytes to a temporary file of its own beside target, commits it to
// disk and moves it over target. True when target now holds exactly these
// bytes; on failure target is untouched and no temporary file remains.
// Stale temporaries of target left by dead writers are removed on the way.
bool WriteFileAtomically(const std::string& targetPath, std::string_view bytes);
// A file replaced whole as WriteFileAtomically replaces it, its bytes handed
// over in pieces as they are made, so a large text is never held in full.
// A writer neither finished nor abandoned is abandoned when it goes.
struct AtomicFileWriter {
    std::string targetPath;
    std::string tempPath;   // empty when no write is open
    int fd = -1;
    bool failed = false;    // a piece could not be written

    AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();
};
// Creates the temporary beside target; false, nothing left behind, when it cannot.
bool BeginAtomicWrite(const std::string& targetPath, AtomicFileWriter& writer);
// Appends bytes to the temporary; a failure makes the finish fail.
void AppendAtomicWrite(AtomicFileWriter& writer, std::string_view bytes);
// Commits the temporary to disk and moves it over target. True when target
// now holds exactly the bytes appended; otherwise target is untouched and no
// temporary remains.
bool FinishAtomicWrite(AtomicFileWriter& writer);
// Removes the temporary; target is untouched.
void AbandonAtomicWrite(AtomicFileWriter& writer);

// The first half of WriteFileAtomically: bytes written and committed to a new
// temporary beside target, its path in tempPath; on failure none remains.
// Finish with ReplaceFileFromTemp.
bool WriteCommittedTemp(const std::string& targetPath, std::string_view bytes, std::string* tempPath);
// A name no other write uses, in target's folder: target's name + ".tmp" +
// <process id> + "_" + <process-wide counter>. The name part is cut (at a
// character boundary) so the whole fits wherever the target's name fits.
std::string MakeTempPath(const std::string& targetPath);
// target's name followed by suffix, in target's folder, the name cut as above.
std::string TempPathBeside(const std::string& targetPath, std::string_view suffix);
// Deletes temporaries of target (any writer's MakeTempPath names, and a bare
// target + ".tmp") older than kStaleTempSeconds.
void RemoveStaleTemps(const std::string& targetPath);
// Removes every temporary MakeTempPath made beside targetPath in process pid,
// whatever its age: for a process known to have ended.
void RemoveTempsOfProcess(const std::string& targetPath, long pid);
// Commits tempPath to disk and moves it over targetPath (retried); deletes
// tempPath and returns false when the commit fails or the move finally fails.
bool ReplaceFileFromTemp(const std::string& tempPath, const std::string& targetPath);
// ReplaceFileFromTemp without committing anything to disk, for a writer of
// many files that commits them all at once afterwards (CommitFilesTogether).
bool MoveTempOverTarget(const std::string& tempPath, const std::string& targetPath);
// Commits the files at paths and their folder entries to disk: one commit of
// each file system they lie on. False when a folder is gone or a commit failed.
bool CommitFilesTogether(const std::vector<std::string>& paths);

// Hash of the first and last 64 KiB and the size.
bool ComputeFileId(const std::string& path, FileId* id, uint64_t* size);
// ComputeFileId of count files at once, their hashes worked out side by side
// (several times faster than one after the other): read[i] tells whether
// file i could be read, and only then are ids[i] and sizes[i] set.
void ComputeFileIds(const std::string* paths, size_t count, FileId* ids, uint64_t* sizes, bool* read);
// One file open for its identity: its size at the open, and its first bytes
// when they were read already (the blocks they hold are not read again).
struct FileIdSource {
    const Platform::FileHandle* file = nullptr;  // null or closed: unreadable
    uint64_t size = 0;
    std::string_view head;
};
// ComputeFileIds over files open already.
void ComputeFileIdsOf(const FileIdSource* sources, size_t count, FileId* ids, bool* read);

bool FileExistsWithSize(const std::string& path, uint64_t expectedSize);
// Whether anything (a file, folder or link, even a dangling one) is at path.
bool SomethingExistsAt(const std::string& path);
bool FileIsReadable(const std::string& path);
// The folder lets this process make new files in it.
bool FolderTakesNewFiles(const std::string& folder);
// The whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// The same for a file of at most maxBytes; a larger one is judged by its size
// at the open and not read (kTooLarge, bytes empty, *sizeOut its size).
enum class WholeFileRead { kRead, kUnreadable, kTooLarge };
WholeFileRead ReadWholeFileUpTo(const std::string& path, size_t maxBytes, std::string* bytes, int64_t* sizeOut);
// size -1 when the status cannot be read; time in 100-ns ticks since 1601.
bool GetFileSizeAndTime(const std::string& path, int64_t* size, int64_t* time);
// A buffered stream (fclose it), or null.
FILE* OpenFileUtf8(const std::string& path, const char* mode);

// NaN and infinities become 0, the rest is clamped to [-1, 1].
void ClampSamples(float* samples, size_t count);
// NaN and infinities become 0; the rest, overs of float files included, stay.
void ZeroNonFiniteSamples(float* samples, size_t count);
std::string ComputerName();
// Monotonic clock in seconds.
double NowSeconds();
