#pragma once
// Auto-save: a timed save into the project's numbered backups (or the
// untitled recovery file) whose document is built on the interface thread
// and written on a background thread, and a synchronous save for moments
// when the process may be about to end.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

inline constexpr const char* kAutoSaveThreadName = "autosave";
// A timed auto-save that could not start is tried again this much later.
inline constexpr double kAutoSaveRetrySeconds = 5.0;

// Auto-save results the frame loop takes.
enum AutoSaveResult : int {
    kAutoSaveNothing = -1,
    kAutoSaveFailed = 0,
    kAutoSaveSucceeded = 1,
};

// What auto-save needs of the layers above: building the project document
// from the live state (into textOut when given, else written to target), and
// whether there is unsaved work. Auto-save always asks for the text and
// writes it itself.
struct AutoSaveHooks {
    std::function<bool(const std::string& target, std::string* textOut)> writeProject;
    std::function<bool()> hasUnsavedWork;
};

AutoSaveHooks& GetAutoSaveHooks();

// Synchronous backup (project path given) or recovery save (empty path).
bool AutoSave(const std::string& projectPath);
// Builds the document now and starts the writing thread; false when one is
// still in flight, there is no target or the document could not be built.
bool StartBackgroundAutoSave(const std::string& projectPath);
// Thread body: writes the text as the newest backup of a project (rotating
// only once it is safely written) or as the recovery file, and refreshes the
// lock. result becomes 1 on success, else 0.
void WriteAutoSaveFile(bool untitled, const std::string& projectPath, const std::string& target,
                       const std::shared_ptr<const std::string>& text, std::atomic<int>& result);
void JoinAutoSaveThread();
bool AutoSaveInFlight();
// The last background result, replaced by "nothing to report".
int TakeAutoSaveResult();

// AutoSave of the open project when there is unsaved work; never throws.
bool AutoSaveIfDirty();
// The crash handler's hook: best effort, waits on no thread and takes no lock
// file; true only when a backup was written.
bool AutoSaveOnCrash();

// Deletes this process's untitled recovery file and its lock.
void RemoveRecoveryFiles();
// The last steps before quitting: preferences, workers, locks, recovery file.
void CleanUpBeforeQuit();
