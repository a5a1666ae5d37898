#include "project/RecoveryPath.h"

#include "project/ProjectLock.h"
#include "project/UserFolders.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {
// Reached from the interface thread and the auto-save thread.
std::mutex gRecoveryMutex;
std::string gRecoveryPath;
}  // namespace

std::string RecoveryPath() {
    std::lock_guard<std::mutex> guard(gRecoveryMutex);
    if (!gRecoveryPath.empty()) return gRecoveryPath;
    std::string appData = AppDataFolder();
    if (appData.empty()) return {};
    std::string folder = appData + "/Recovery";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string candidate = folder + "/Untitled.recovery.qxproj";
    if (CheckProjectLock(candidate) == kLockOpenHere)
        candidate = folder + "/Untitled-" + std::to_string(getpid()) + ".recovery.qxproj";
    gRecoveryPath = candidate;
    return gRecoveryPath;
}

namespace detail {
void ForgetRecoveryPathForTests() {
    std::lock_guard<std::mutex> guard(gRecoveryMutex);
    gRecoveryPath.clear();
}
}  // namespace detail
