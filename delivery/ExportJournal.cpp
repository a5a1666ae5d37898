#include "delivery/ExportJournal.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "core/CLocale.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "delivery/ExportJournalFile.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

std::atomic<ExportJournal*> gRunJournal{nullptr};
std::atomic<ExportJournal*> gWriterJournal{nullptr};

std::atomic<ExportJournal*>& JournalSlot(JournalRole role) {
    return role == JournalRole::kRun ? gRunJournal : gWriterJournal;
}

// The set-aside name is in the file's own folder, so a rename moves it. A copy
// set aside as a second name of a file still at `to` is one file with it: the
// rename does nothing, and the second name goes.
bool MoveJournalFile(const std::string& from, const std::string& to) {
    // errno tells a failure's reason to the caller.
    if (!Platform::RenameFile(from.c_str(), to.c_str())) return false;
    if (SomethingExistsAt(from)) ::unlink(from.c_str());
    Platform::SyncParentFolder(to.c_str());
    return true;
}

// The run whose journal file takes a record of journal's changes.
ExportJournal* RunOf(ExportJournal& journal) {
    return journal.role == JournalRole::kRun ? &journal : CurrentRunJournal();
}

bool LinkJournalFile(const std::string& from, const std::string& to) {
    if (!Platform::LinkFile(from.c_str(), to.c_str())) return false;
    Platform::SyncParentFolder(to.c_str());
    return true;
}

// A set-aside copy moves back over its target: on record first, so a run
// that goes on to record its success does not lose the copy at recovery.
bool PutBackJournalFile(ExportJournal& journal, const SetAsideFile& pair) {
    if (ExportJournal* run = RunOf(journal)) NoteJournalPutBack(*run, pair.target, pair.setAsidePath);
    return MoveJournalFile(pair.setAsidePath, pair.target);
}

bool RemoveJournalFile(const std::string& path) {
    std::error_code ec;
    return fs::remove(fs::u8path(path), ec) && !ec;
}

// A folder that is not empty stays.
void RemoveJournalFolders(const std::vector<std::string>& folders) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::error_code ec;
        fs::remove(fs::u8path(*it), ec);
    }
}

bool PathExistsFollowingLinks(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::status(fs::u8path(path), ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

} // namespace

ExportJournal* CurrentRunJournal() { return gRunJournal.load(std::memory_order_acquire); }
ExportJournal* CurrentWriterJournal() { return gWriterJournal.load(std::memory_order_acquire); }

bool MoveDeliveredFileIntoPlace(const std::string& tempPath, const std::string& targetPath) {
    ExportJournal* writer = CurrentWriterJournal();
    if (writer == nullptr || !writer->commitTogether) return ReplaceFileFromTemp(tempPath, targetPath);
    if (!MoveTempOverTarget(tempPath, targetPath)) return false;
    writer->uncommitted.push_back(targetPath);
    return true;
}

CurrentJournalScope::CurrentJournalScope(ExportJournal& journal)
    : role(journal.role), previous(JournalSlot(journal.role).exchange(&journal, std::memory_order_acq_rel)) {}

CurrentJournalScope::~CurrentJournalScope() { JournalSlot(role).store(previous, std::memory_order_release); }

std::string SetAsideCopyOf(const ExportJournal& journal, const std::string& path) {
    for (const SetAsideFile& pair : journal.setAside)
        if (pair.target == path) return pair.setAsidePath;
    return std::string();
}

bool SetAsidePrevious(ExportJournal& journal, const std::string& path, SetAsideWay way, std::string* why) {
    if (path.empty() || !PathExistsFollowingLinks(path)) return true;
    const auto refuse = [why](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    if (journal.excluded.count(path) != 0) return refuse("it could not be set aside earlier in the export");
    // This journal already set the old file aside.
    if (!SetAsideCopyOf(journal, path).empty()) return true;
    std::string reason = CLocale::FormatString("every name from %s%s to %s%d beside it is taken",
                                               FileNameFromPath(path).c_str(), kSetAsideSuffix, kSetAsideSuffix,
                                               kMaxSetAsideNumber);
    for (int n = 0; n <= kMaxSetAsideNumber; ++n) {
        std::string candidate = path + kSetAsideSuffix;
        if (n > 0) candidate += std::to_string(n);
        if (SomethingExistsAt(candidate)) continue;
        // Not on record, not moved: the run stops, and the writer that asked does not write.
        if (ExportJournal* run = RunOf(journal); run != nullptr && !NoteJournalSetAside(*run, path, candidate))
            return refuse("the export journal could not keep its record");
        const bool linked = way == SetAsideWay::kKeepNameUntilReplaced && LinkJournalFile(path, candidate);
        if (linked || MoveJournalFile(path, candidate)) {
            journal.setAside.push_back({path, candidate});
            return true;
        }
        reason = "it could not be moved: " + Platform::LastErrorText();
        break;
    }
    journal.excluded.insert(path);
    if (ExportJournal* run = RunOf(journal)) NoteJournalSetAside(*run, path, std::string());
    std::printf("[Export] could not set aside the existing %s (%s) - it will be overwritten, and a failed export will "
                "leave it in place\n", path.c_str(), reason.c_str());
    return refuse(reason);
}

bool PutBackSetAside(ExportJournal& journal, const std::string& path) {
    for (auto it = journal.setAside.begin(); it != journal.setAside.end(); ++it) {
        if (it->target != path) continue;
        const SetAsideFile pair = *it;
        journal.setAside.erase(it);
        if (PutBackJournalFile(journal, pair)) return true;
        std::printf("[Export] could not restore %s (kept as %s)\n", pair.target.c_str(), pair.setAsidePath.c_str());
        return false;
    }
    return true;
}

void ExportJournal::Commit() {
    done = true;
    ExportJournal* run = CurrentRunJournal();
    if (run != nullptr && run != this) {
        // Each file is on the run's disk record since before it existed.
        for (const std::string& path : written) {
            if (excluded.count(path) == 0) run->written.push_back(path);
        }
        run->createdFolders.insert(run->createdFolders.end(), createdFolders.begin(), createdFolders.end());
        run->setAside.insert(run->setAside.end(), setAside.begin(), setAside.end());
        setAside.clear();
        return;
    }
    // A writer outside an export run keeps its files at once.
    for (const SetAsideFile& pair : setAside) {
        if (!RemoveJournalFile(pair.setAsidePath)) {
            std::printf("[Export] could not remove the replaced %s\n", pair.setAsidePath.c_str());
        }
    }
    setAside.clear();
}

void ExportJournal::RollbackWavExport() {
    if (done) return;
    ExportJournal* run = CurrentRunJournal();
    if (run == this) run = nullptr;
    int removed = 0;
    int restored = 0;
    for (const std::string& path : written) {
        if (excluded.count(path) != 0) continue;
        if (run != nullptr) run->excluded.insert(path);
        if (RemoveJournalFile(path)) ++removed;
    }
    for (auto it = setAside.rbegin(); it != setAside.rend(); ++it) {
        if (run != nullptr) run->excluded.insert(it->target);
        RemoveJournalFile(it->target);
        if (PutBackJournalFile(*this, *it)) {
            ++restored;
        } else {
            std::printf("[Export] Rollback: could not restore %s (kept as %s)\n", it->target.c_str(),
                        it->setAsidePath.c_str());
        }
    }
    setAside.clear();
    RemoveJournalFolders(createdFolders);
    // Ended: a second rollback (the destructor's) must not remove the files put back.
    done = true;
    written.clear();
    createdFolders.clear();
    std::printf("[Export] Rollback: removed %d files, restored %d previous\n", removed, restored);
}

void ExportJournal::Finish(bool success) {
    if (done) return;
    done = true;
    if (success) {
        // On disk first: a run cut short from here on is finished, not undone.
        NoteJournalSucceeded(*this);
        for (const SetAsideFile& pair : setAside) RemoveJournalFile(pair.setAsidePath);
        EndJournalFile(*this);
    } else {
        for (const std::string& path : written) RemoveJournalFile(path);
        for (auto it = setAside.rbegin(); it != setAside.rend(); ++it) {
            RemoveJournalFile(it->target);
            if (!MoveJournalFile(it->setAsidePath, it->target)) {
                std::printf("[Export] Cancel: could not restore %s (kept as %s)\n", it->target.c_str(),
                            it->setAsidePath.c_str());
            }
        }
        // The journal file may lie in a folder the run made.
        EndJournalFile(*this);
        RemoveJournalFolders(createdFolders);
    }
    written.clear();
    createdFolders.clear();
    setAside.clear();
}

ExportJournal::~ExportJournal() {
    if (role == JournalRole::kRun) {
        Finish(true);
    } else {
        RollbackWavExport();
    }
}
