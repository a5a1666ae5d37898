/*
 * Turns untitled session files left in the recovery folder into time-stamped copies and puts one
 * of them into the project session as the recovery offer. Files of other processes are renamed
 * first, so a copy made in this very run can still be the one offered. This process's own file
 * comes next and takes precedence when it exists; otherwise the newest copy that is not too old is
 * offered. Discarding the offer later deletes that copy if it belongs to no project.
 */
#include "project/CrashRecovery.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "project/Backups.h"
#include "project/ProjectLock.h"
#include "project/ProjectPaths.h"
#include "project/ProjectSession.h"
#include "project/RecoveryPath.h"

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Another window's session file left without a live owner: the copy keeps its
// process id, and its lock goes either way.
void RecoverOrphanedSessions(const fs::path& folder, const std::string& own, std::time_t now) {
    // Paths are gathered first and renamed afterwards, because it is unspecified whether a running
    // directory_iterator notices files that change names under it.
    std::vector<fs::path> orphans;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only the session files themselves: their ".lock" and ".tmp" companions stay out.
        if (!StartsWith(name, kOrphanedSessionPrefix) || !EndsWith(name, kRecoveryFileSuffix)) continue;
        if (it->path().string() == own) continue;
        orphans.push_back(it->path());
    }
    for (const fs::path& path : orphans) {
        if (CheckProjectLock(path.string()) == kLockOpenHere) continue;
        std::string name = path.filename().string();
        // For "Untitled-4312.recovery.qxproj" start is 9 and the next dot is at 13, so pid becomes
        // "4312". It goes into the copy's name, which keeps two orphans recovered in the same
        // second apart.
        size_t start = std::char_traits<char>::length(kOrphanedSessionPrefix);
        std::string pid = name.substr(start, name.find('.', start) - start);
        std::error_code rc;
        fs::rename(path, RecoveredCopyPath(folder.string(), now, pid), rc);
        fs::remove(LockFilePath(path.string()), rc);
    }
}

// The newest recovered copy young enough to keep; older ones are deleted.
void OfferNewestRecoveredCopy(const fs::path& folder, std::time_t now) {
    std::string best;
    std::time_t bestTime = 0;
    std::vector<fs::path> expired;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!StartsWith(name, kRecoveredCopyPrefix) || it->path().extension() != kProjectExtension) continue;
        std::time_t written = 0;
        if (!FileWriteTime(it->path().string(), &written)) continue;
        // The limit is 30 days of 86400 seconds; a copy exactly that old is kept, and so is one
        // dated in the future, whose age is negative.
        if (now - written > kRecoveredCopyMaxAgeSeconds) {
            expired.push_back(it->path());
            continue;
        }
        // The empty test lets the first copy in whatever its time; on equal times the one met
        // first stays.
        if (best.empty() || written > bestTime) {
            best = it->path().string();
            bestTime = written;
        }
    }
    for (const fs::path& path : expired) fs::remove(path, ec);
    if (!best.empty()) GetProjectSession().recoveryOffer = RecoveryOffer{best, std::string()};
}

}  // namespace

std::string RecoveredCopyPath(const std::string& folder, std::time_t now, const std::string& pidSuffix) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = std::string(kRecoveredCopyPrefix) + stamp;
    if (!pidSuffix.empty()) name += "-" + pidSuffix;
    return (fs::path(folder) / (name + kProjectExtension)).string();
}

void FindUnsavedRecovery(std::time_t now) {
    std::string own = RecoveryPath();
    if (own.empty()) return;
    fs::path folder = fs::path(own).parent_path();
    RecoverOrphanedSessions(folder, own, now);

    std::error_code ec;
    if (!fs::exists(own, ec)) {
        OfferNewestRecoveredCopy(folder, now);
        return;
    }
    if (CheckProjectLock(own) == kLockOpenHere) return;
    std::string copy = RecoveredCopyPath(folder.string(), now, std::string());
    fs::rename(own, copy, ec);
    // After a failed rename the file keeps its old name, so nothing is offered and a later start
    // can try again.
    if (ec) return;
    // The lock beside it is this process's claim on the name now: it stays.
    GetProjectSession().recoveryOffer = RecoveryOffer{copy, std::string()};
    std::printf("[Recovery] Unsaved untitled session found - offering %s\n", copy.c_str());
}

void FindUnsavedRecovery() { FindUnsavedRecovery(std::time(nullptr)); }

void DiscardRecoveryOffer() {
    RecoveryOffer& offer = GetProjectSession().recoveryOffer;
    if (offer.projectPath.empty() && !offer.file.empty()) {
        std::error_code ec;
        fs::remove(offer.file, ec);
    }
    WithdrawRecoveryOffer();
}
