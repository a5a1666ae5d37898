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

namespace {
std::string RecoveryFolder() {
    std::string appData = AppDataFolder();
    return appData.empty() ? std::string() : appData + "/Recovery";
}

std::string OwnName(const std::string& folder) {
    return folder + "/Untitled-" + std::to_string(getpid()) + ".recovery.qxproj";
}
}  // namespace

std::string RecoveryPath() {
    std::lock_guard<std::mutex> guard(gRecoveryMutex);
    if (!gRecoveryPath.empty()) return gRecoveryPath;
    std::string folder = RecoveryFolder();
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The name is claimed with its lock as it is chosen: a second window
    // starting before either has saved then takes a name of its own.
    std::string candidate = folder + "/Untitled.recovery.qxproj";
    if (!ClaimLock(candidate)) {
        candidate = OwnName(folder);
        ClaimLock(candidate);
    }
    gRecoveryPath = candidate;
    return gRecoveryPath;
}

std::string RecoveryPathWithoutClaiming() {
    std::lock_guard<std::mutex> guard(gRecoveryMutex);
    if (!gRecoveryPath.empty()) return gRecoveryPath;
    std::string folder = RecoveryFolder();
    return folder.empty() ? std::string() : OwnName(folder);
}

namespace detail {
void ForgetRecoveryPathForTests() {
    std::lock_guard<std::mutex> guard(gRecoveryMutex);
    gRecoveryPath.clear();
}
}  // namespace detail
