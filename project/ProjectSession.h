#pragma once
// The open project's session state on the interface thread: its path and
// description, the save-changes confirmation, the pending recovery offer, the
// auto-save timer and the recent list.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr int kMaxRecentProjects = 10;
// The launcher reads a project's description from at most this much of its file.
inline constexpr size_t kDescriptionScanBytes = 65536;

// A file offered for restoring; projectPath is empty for recovered untitled work.
struct RecoveryOffer {
    std::string file;
    std::string projectPath;
    // A project's newer work waits for the user's choice: restore it or keep
    // the saved file. Until then nothing is saved over the project.
    bool ask = false;
};

// The offer waits for the restore-or-keep answer.
inline bool RecoveryChoicePending(const RecoveryOffer& offer) {
    return offer.ask && !offer.file.empty() && !offer.projectPath.empty();
}

enum ConfirmState : int {
    kConfirmNone = 0,
    kConfirmSaveChanges = 1,
    kConfirmChangedOnDisk = 2,  // a save would replace what another window wrote
};

// The project file as this window last read or wrote it.
struct ProjectFileStamp {
    bool known = false;
    int64_t size = 0;
    int64_t time = 0;     // 100-ns ticks
    uint64_t hash = 0;    // of the whole content
    bool operator==(const ProjectFileStamp&) const = default;
};

struct ProjectSession {
    std::string projectPath;                  // empty for an untitled project
    std::string projectDescription;
    double autoSaveTimer = 0.0;               // seconds towards the next auto-save
    RecoveryOffer recoveryOffer;
    std::string pendingProjectPath;           // opened after the confirmation
    int confirmState = kConfirmNone;
    bool quitPending = false;                 // the confirmation was raised by closing the window
    ProjectFileStamp projectStamp;            // of projectPath, at open and at each save
    std::string changedTarget;                // the save the changed-on-disk confirmation holds back
    bool changedAfterConfirmation = false;    // that save was the save-changes confirmation's
    std::vector<std::string> recentProjects;  // newest first
    std::map<std::string, std::string> descriptionCache;
};

ProjectSession& GetProjectSession();

// Size, time and content hash of the file; not known when it cannot be read.
ProjectFileStamp StampProjectFile(const std::string& path);
// Whether a save to path would replace a file that changed since stamp was
// taken. A file that is gone, or a stamp not known, is no change.
bool ProjectFileChangedSince(const std::string& path, const ProjectFileStamp& stamp);

// Puts path first (once) and keeps ten; paths that do not look like paths
// are not added. Asks for the preferences to be saved.
void AddRecentProject(ProjectSession& session, const std::string& path);

// The launcher's description of a project file, read once per path and kept.
const std::string& ReadProjectDescription(const std::string& path);

// Clears both texts of the pending offer.
void WithdrawRecoveryOffer();
