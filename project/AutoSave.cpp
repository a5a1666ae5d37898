#include "project/AutoSave.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <time.h>

#include "core/FileUtil.h"
#include "core/ThreadGuards.h"
#include "core/WorkerShutdown.h"
#include "project/Backups.h"
#include "project/Prefs.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "project/RecoveryPath.h"

namespace fs = std::filesystem;

namespace {

// The crash path gives a running background save this long to finish.
constexpr int kCrashWaitPolls = 200;
constexpr long kCrashPollNanoseconds = 10000000;  // 10 ms

std::thread gThread;
std::atomic<bool> gInFlight{false};
std::atomic<int> gResult{kAutoSaveNothing};

std::string TargetFor(const std::string& projectPath, bool claim = true) {
    if (!projectPath.empty()) return BackupPath(projectPath, 1);
    return claim ? RecoveryPath() : RecoveryPathWithoutClaiming();
}

// A built document into the project's backups, or the untitled recovery
// file. The recovery file's lock goes first: a file without a lock beside it
// may be taken by another window as left behind. A project's lock is written
// after its backup, as a save refreshes it.
bool WriteAutoSaveText(const std::string& projectPath, const std::string& target, const std::string& text,
                       bool refreshLock) {
    if (projectPath.empty()) {
        if (refreshLock) WriteRecoveryLock();
        std::error_code ec;
        fs::create_directories(fs::path(target).parent_path(), ec);
        return WriteFileAtomically(target, text);
    }
    if (!WriteNewestBackup(projectPath, text)) return false;
    if (refreshLock) WriteProjectLock(projectPath);
    return true;
}

// The synchronous save after any earlier one has ended. The crash path skips
// the lock refresh: the lock code takes a mutex the crashed thread may hold.
bool SaveNow(const std::string& projectPath, bool refreshLock) {
    AutoSaveHooks& hooks = GetAutoSaveHooks();
    if (!hooks.writeProject) return false;
    std::string target = TargetFor(projectPath, refreshLock);
    if (target.empty()) return false;
    std::string text;
    bool ok = hooks.writeProject(target, &text) && WriteAutoSaveText(projectPath, target, text, refreshLock);
    if (ok) {
        GetProjectSession().autoSaveTimer = 0.0;
        std::printf("[AutoSave] Backed up to %s\n", target.c_str());
    }
    return ok;
}

}  // namespace

AutoSaveHooks& GetAutoSaveHooks() {
    static AutoSaveHooks hooks;
    return hooks;
}

bool AutoSave(const std::string& projectPath) {
    JoinAutoSaveThread();
    return SaveNow(projectPath, true);
}

bool StartBackgroundAutoSave(const std::string& projectPath) {
    if (gInFlight.load()) return false;
    if (gThread.joinable()) gThread.join();
    std::string target = TargetFor(projectPath);
    if (target.empty()) return false;
    AutoSaveHooks& hooks = GetAutoSaveHooks();
    if (!hooks.writeProject) return false;
    auto text = std::make_shared<std::string>();
    if (!hooks.writeProject(target, text.get())) return false;

    gInFlight.store(true);
    bool untitled = projectPath.empty();
    std::shared_ptr<const std::string> shared = std::move(text);
    try {
        gThread = std::thread([untitled, projectPath, target, shared] {
            std::atomic<int> result{kAutoSaveFailed};
            RunThreadGuarded(kAutoSaveThreadName,
                             [&] { WriteAutoSaveFile(untitled, projectPath, target, shared, result); });
            gResult.store(result.load());
            gInFlight.store(false);
        });
    } catch (const std::system_error&) {
        gInFlight.store(false);
        return false;
    }
    return true;
}

void WriteAutoSaveFile(bool untitled, const std::string& projectPath, const std::string& target,
                       const std::shared_ptr<const std::string>& text, std::atomic<int>& result) {
    if (!text || !WriteAutoSaveText(untitled ? std::string() : projectPath, target, *text, true)) return;
    result.store(kAutoSaveSucceeded);
}

void JoinAutoSaveThread() {
    if (gThread.joinable()) gThread.join();
}

bool AutoSaveInFlight() { return gInFlight.load(); }

int TakeAutoSaveResult() { return gResult.exchange(kAutoSaveNothing); }

bool AutoSaveIfDirty() {
    try {
        AutoSaveHooks& hooks = GetAutoSaveHooks();
        if (!hooks.hasUnsavedWork || !hooks.hasUnsavedWork()) return false;
        return AutoSave(GetProjectSession().projectPath);
    } catch (...) {
        return false;
    }
}

bool AutoSaveOnCrash() {
    try {
        AutoSaveHooks& hooks = GetAutoSaveHooks();
        if (!hooks.hasUnsavedWork || !hooks.hasUnsavedWork()) return false;
        // Never join here: the crash may have happened on the auto-save thread.
        for (int i = 0; i < kCrashWaitPolls && gInFlight.load(); ++i) {
            timespec pause{0, kCrashPollNanoseconds};
            nanosleep(&pause, nullptr);
        }
        if (gInFlight.load()) return false;
        return SaveNow(GetProjectSession().projectPath, false);
    } catch (...) {
        return false;
    }
}

void RemoveRecoveryFiles() {
    // A running save would bring the files back with its lock refresh.
    JoinAutoSaveThread();
    std::string recovery = RecoveryPath();
    if (recovery.empty()) return;
    std::error_code ec;
    fs::remove(recovery, ec);
    fs::remove(LockFilePath(recovery), ec);
}

void CleanUpBeforeQuit() {
    SavePrefs();
    JoinAllWorkers();
    ReleaseProjectLock();
    RemoveRecoveryFiles();
}
