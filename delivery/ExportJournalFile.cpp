#include "delivery/ExportJournalFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "delivery/DeliveryReportHooks.h"
#include "delivery/ExportJournal.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalHeader = "#tessaloom-export-journal\tv1";
constexpr const char* kSetAsideRecord = "aside";
constexpr const char* kKeptRecord = "keep";
constexpr const char* kWriteRecord = "write";
constexpr const char* kFolderRecord = "folder";
constexpr const char* kSucceededRecord = "ok";
constexpr const char* kPutBackRecord = "back";
constexpr mode_t kJournalFileMode = 0644;

std::atomic<uint32_t> gJournalCounter{0};
std::atomic<void (*)(int)> gStepHook{nullptr};

void StepDone(ExportJournalDisk& disk) {
    ++disk.steps;
    if (void (*hook)(int) = gStepHook.load(std::memory_order_acquire)) hook(disk.steps);
}

struct JournalRecord {
    std::string kind;
    std::string first;
    std::string second;
};

std::string RegistryFolder() {
    const std::string appData = AppDataFolder();
    return appData.empty() ? std::string() : appData + "/" + kExportJournalRegistryFolder;
}

bool IsJournalFileName(std::string_view name) {
    const std::string_view prefix = kExportJournalPrefix, ending = kExportJournalEnding;
    return name.size() > prefix.size() + ending.size() && name.substr(0, prefix.size()) == prefix &&
           name.substr(name.size() - ending.size()) == ending;
}

// An entry is named by 16 hexadecimal digits; anything else there (a
// temporary of an entry being written) is not one.
bool IsRegistryEntryName(std::string_view name) {
    constexpr size_t kEntryNameLength = 16;
    return name.size() == kEntryNameLength &&
           name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string RegistryEntryPath(const std::string& registry, const std::string& journalPath) {
    return registry + "/" + Hex64(HashBytesFnv1a(kFnv1aOffsetBasis, journalPath.data(), journalPath.size()));
}

// The process that wrote a journal, from its name; -1 when the name has none.
long JournalProcessId(const std::string& journalPath) {
    const std::string name = FileNameFromPath(journalPath);
    const size_t prefix = std::string_view(kExportJournalPrefix).size();
    if (!IsJournalFileName(name)) return -1;
    long pid = 0;
    size_t i = prefix;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1L << 40); ++i) pid = pid * 10 + (name[i] - '0');
    return i > prefix && i < name.size() && name[i] == '-' ? pid : -1;
}

bool ProcessIsAlive(long pid) {
    if (pid <= 0) return false;
    return pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// A temporary of a registry entry ("<entry>.tmp<pid>_<n>"): its process id,
// else -1.
long RegistryTempProcessId(std::string_view name) {
    constexpr size_t kEntryNameLength = 16;
    const std::string_view mark = ".tmp";
    if (name.size() <= kEntryNameLength + mark.size() || !IsRegistryEntryName(name.substr(0, kEntryNameLength)) ||
        name.substr(kEntryNameLength, mark.size()) != mark)
        return -1;
    const std::string_view tail = name.substr(kEntryNameLength + mark.size());
    const size_t underscore = tail.find('_');
    if (underscore == 0 || underscore == std::string_view::npos || underscore > 12 ||
        tail.substr(0, underscore).find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return std::stol(std::string(tail.substr(0, underscore)));
}

// Temporaries of registry entries whose process has ended: a kill while an
// entry was being written.
void SweepRegistryTemps(const std::string& registry) {
    DIR* dir = ::opendir(registry.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = RegistryTempProcessId(entry->d_name);
        if (pid > 0 && !ProcessIsAlive(pid)) stale.push_back(registry + "/" + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : stale) Platform::RemoveNonFolder(path.c_str());
}

// Why the run stops: its journal cannot be kept.
void FailJournal(ExportJournalDisk& disk, const std::string& what) {
    disk.failed = true;
    std::printf("[Export] %s - %s\n", what.c_str(), disk.folder.c_str());
    ReportDeliveryFailure("the export journal could not be kept in " + disk.folder +
                          " - the export stopped, so nothing is left half-done");
}

bool WriteJournalBytes(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Registered first, so the next start finds runs into any folder even when
// the process ends as the journal is placed (an entry naming no journal is
// removed then). The journal is made under a temporary name, locked, then
// moved to its own name: it is never seen without its lock held.
bool OpenJournalFile(ExportJournalDisk& disk) {
    const std::string name = kExportJournalPrefix + std::to_string(long(::getpid())) + "-" +
                             std::to_string(gJournalCounter.fetch_add(1)) + kExportJournalEnding;
    const std::string path = JoinPath(disk.folder, name);
    const std::string registry = RegistryFolder();
    std::error_code ec;
    if (!registry.empty() && (fs::create_directories(registry, ec), !ec)) {
        const std::string entry = RegistryEntryPath(registry, path);
        if (WriteFileAtomically(entry, path)) {
            disk.registryEntry = entry;
            StepDone(disk);
        }
    }
    const std::string temp = MakeTempPath(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, kJournalFileMode);
    const auto unregister = [&disk] {
        if (!disk.registryEntry.empty()) Platform::RemoveNonFolder(disk.registryEntry.c_str());
        disk.registryEntry.clear();
    };
    if (fd < 0) {
        unregister();
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteJournalBytes(fd, std::string(kJournalHeader) + "\n") ||
        ::fdatasync(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        unregister();
        return false;
    }
    Platform::SyncParentFolder(path.c_str());
    disk.fd = fd;
    disk.path = path;
    StepDone(disk);
    return true;
}

// One record, on disk before the caller goes on to the change it describes;
// unsynced, it is only with the kernel until the next synced record or
// CommitWrittenTogether (enough while the process lives or is killed);
// false (and the run failed) when it could not be kept.
bool AppendJournalRecord(ExportJournal& run, const char* kind, const std::string& first, const std::string& second,
                         bool synced = true) {
    ExportJournalDisk& disk = run.disk;
    if (disk.folder.empty()) return true;
    if (disk.failed) return false;
    if (disk.fd < 0 && !OpenJournalFile(disk)) {
        // Without its folder yet, nothing of the run lies in it; the folder's own record opens the file.
        if (!SomethingExistsAt(disk.folder)) return true;
        FailJournal(disk, "could not make the export journal");
        return false;
    }
    std::string line = kind;
    for (const std::string* field : {&first, &second}) {
        if (field->empty()) continue;
        line += '\t';
        line += EscapeTsvField(*field);
    }
    line += '\n';
    if (!WriteJournalBytes(disk.fd, line) || (synced && ::fdatasync(disk.fd) != 0)) {
        FailJournal(disk, "export journal write failed");
        return false;
    }
    StepDone(disk);
    return true;
}

ExportJournal* RunWithDisk() {
    ExportJournal* run = CurrentRunJournal();
    return run != nullptr && !run->disk.folder.empty() ? run : nullptr;
}

std::vector<JournalRecord> ParseJournalRecords(const std::string& text) {
    std::vector<JournalRecord> records;
    size_t start = 0;
    // A line cut short by the end of the process has no line feed: it never happened.
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string_view line(text.data() + start, end - start);
        if (line.empty() || line[0] == '#') continue;
        JournalRecord record;
        size_t tab = line.find('\t');
        record.kind = std::string(line.substr(0, tab));
        if (tab != std::string_view::npos) {
            const size_t next = line.find('\t', tab + 1);
            record.first = UnescapeTsvField(line.substr(tab + 1, next == std::string_view::npos ? next : next - tab - 1));
            if (next != std::string_view::npos) record.second = UnescapeTsvField(line.substr(next + 1));
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool MoveSetAsideBack(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        std::printf("[Export] recovery: could not move %s back to %s\n", from.c_str(), to.c_str());
        return false;
    }
    // A copy set aside as a second name of the file still at `to`: the rename did nothing.
    if (SomethingExistsAt(from)) Platform::RemoveNonFolder(from.c_str());
    Platform::SyncParentFolder(to.c_str());
    return true;
}

void RemoveRunFolders(const std::vector<std::string>& folders) {
    // A folder that is not empty stays.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
}

// Brings every target of the records to its end state: the run's file when
// the run succeeded, else the file it held before the run (or none). pid: the
// ended process whose temporaries go (-1: unknown).
void ApplyJournalRecords(const std::vector<JournalRecord>& records, long pid) {
    bool succeeded = false;
    std::map<std::string, std::string> firstKind;  // target: its first record
    std::set<std::pair<std::string, std::string>> putBack;  // {target, set-aside copy}
    for (const JournalRecord& r : records) {
        if (r.kind == kSucceededRecord) succeeded = true;
        if (r.kind == kSetAsideRecord || r.kind == kKeptRecord || r.kind == kWriteRecord)
            firstKind.emplace(r.first, r.kind);
        if (r.kind == kPutBackRecord) putBack.emplace(r.first, r.second);
    }
    // Last first: a path set aside twice gets its oldest file back last. A
    // run that succeeded ends as it would have: its set-aside copies go (the
    // earlier session's essence it no longer names among them, whose names
    // stay empty), and those it put back are back.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->kind != kSetAsideRecord || it->second.empty() || !SomethingExistsAt(it->second)) continue;
        if (succeeded && putBack.count({it->first, it->second}) == 0)
            Platform::RemoveNonFolder(it->second.c_str());
        else
            MoveSetAsideBack(it->second, it->first);
    }
    if (!succeeded) {
        for (const auto& [target, kind] : firstKind)
            if (kind == kWriteRecord) Platform::RemoveNonFolder(target.c_str());
    }
    for (const JournalRecord& r : records) {
        if (r.kind != kWriteRecord) continue;
        // Temporaries the writer named itself.
        RemoveTempsOfProcess(r.first, pid);
        if (r.second.empty()) continue;
        Platform::RemoveNonFolder(r.second.c_str());
        // A chunk rewrite's copy of the temporary.
        Platform::RemoveNonFolder(TempPathBeside(r.second, ".tmp").c_str());
    }
}

bool ReadJournalText(int fd, std::string& text) {
    text.clear();
    char buffer[8192];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, size_t(n));
        at += n;
    }
}

}  // namespace

void KeepJournalOnDisk(ExportJournal& run, const std::string& folder) {
    run.disk = ExportJournalDisk{};
    run.disk.folder = folder;
}

bool NoteJournalWrite(const std::string& target, const std::string& tempPath) {
    ExportJournal* run = RunWithDisk();
    if (run == nullptr) return true;
    // A file that is there and was not set aside is replaced for good: the
    // recovery must not take it for one the run made.
    if (run->disk.targets.insert(target).second && SomethingExistsAt(target) &&
        !AppendJournalRecord(*run, kKeptRecord, target, std::string()))
        return false;
    // A file committed later needs its record on disk only by then: a cut
    // short run's uncommitted file is removed by the recovery, or lost with it.
    const ExportJournal* writer = CurrentWriterJournal();
    return AppendJournalRecord(*run, kWriteRecord, target, tempPath, writer == nullptr || !writer->commitTogether);
}

bool CommitWrittenTogether(ExportJournal& writer) {
    if (ExportJournal* run = RunWithDisk();
        run != nullptr && run->disk.fd >= 0 && !run->disk.failed && ::fdatasync(run->disk.fd) != 0)
        FailJournal(run->disk, "export journal write failed");
    const bool ok = CommitFilesTogether(writer.uncommitted);
    writer.uncommitted.clear();
    return ok;
}

bool NoteJournalFolder(const std::string& folder) {
    ExportJournal* run = RunWithDisk();
    if (run == nullptr) return true;
    run->disk.folders.push_back(folder);
    return AppendJournalRecord(*run, kFolderRecord, folder, std::string());
}

bool RunJournalFailed() {
    const ExportJournal* run = CurrentRunJournal();
    return run != nullptr && run->disk.failed;
}

bool NoteJournalSetAside(ExportJournal& run, const std::string& target, const std::string& setAsidePath) {
    run.disk.targets.insert(target);
    return AppendJournalRecord(run, setAsidePath.empty() ? kKeptRecord : kSetAsideRecord, target, setAsidePath);
}

void NoteJournalPutBack(ExportJournal& run, const std::string& target, const std::string& setAsidePath) {
    AppendJournalRecord(run, kPutBackRecord, target, setAsidePath);
}

void NoteJournalSucceeded(ExportJournal& run) {
    if (run.disk.fd >= 0) AppendJournalRecord(run, kSucceededRecord, std::string(), std::string());
}

void EndJournalFile(ExportJournal& run) {
    ExportJournalDisk& disk = run.disk;
    if (disk.fd >= 0) {
        ::unlink(disk.path.c_str());
        Platform::SyncParentFolder(disk.path.c_str());
        ::close(disk.fd);
    }
    if (!disk.registryEntry.empty()) Platform::RemoveNonFolder(disk.registryEntry.c_str());
    RemoveRunFolders(disk.folders);
    disk = ExportJournalDisk{};
}

JournalRecovery RecoverExportJournal(const std::string& journalPath) {
    const int fd = ::open(journalPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return JournalRecovery::kNone;
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        ::close(fd);
        return JournalRecovery::kNone;
    }
    // The run's process holds the lock as long as it lives, whatever its id.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return errno == EWOULDBLOCK ? JournalRecovery::kBusy : JournalRecovery::kNone;
    }
    // Another recovery may have ended this journal between our open and lock.
    std::string text;
    if (::stat(journalPath.c_str(), &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev ||
        !ReadJournalText(fd, text)) {
        ::close(fd);
        return JournalRecovery::kNone;
    }
    const std::vector<JournalRecord> records = ParseJournalRecords(text);
    ApplyJournalRecords(records, JournalProcessId(journalPath));
    ::unlink(journalPath.c_str());
    Platform::SyncParentFolder(journalPath.c_str());
    ::close(fd);
    const std::string registry = RegistryFolder();
    if (!registry.empty()) Platform::RemoveNonFolder(RegistryEntryPath(registry, journalPath).c_str());
    std::vector<std::string> folders;
    for (const JournalRecord& r : records)
        if (r.kind == kFolderRecord) folders.push_back(r.first);
    RemoveRunFolders(folders);
    std::printf("[Export] recovered an export cut short (%zu records) - %s\n", records.size(), journalPath.c_str());
    return JournalRecovery::kRecovered;
}

int RecoverExportsInFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> journals;
    while (const dirent* entry = ::readdir(dir))
        if (IsJournalFileName(entry->d_name)) journals.push_back(JoinPath(folder, entry->d_name));
    ::closedir(dir);
    int recovered = 0;
    for (const std::string& journal : journals)
        if (RecoverExportJournal(journal) == JournalRecovery::kRecovered) ++recovered;
    return recovered;
}

std::vector<std::string> RecoverUnfinishedExports() {
    std::vector<std::string> folders;
    const std::string registry = RegistryFolder();
    if (registry.empty()) return folders;
    SweepRegistryTemps(registry);
    std::vector<std::string> entries;
    if (DIR* dir = ::opendir(registry.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (IsRegistryEntryName(entry->d_name)) entries.push_back(registry + "/" + entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& entry : entries) {
        std::string journal;
        if (!ReadWholeFile(entry, &journal)) continue;
        const JournalRecovery outcome = IsJournalFileName(FileNameFromPath(journal)) ? RecoverExportJournal(journal)
                                                                                      : JournalRecovery::kNone;
        if (outcome == JournalRecovery::kBusy) continue;
        // A folder not there now may be on a drive not mounted: its run is recovered another time.
        if (outcome == JournalRecovery::kNone && !SomethingExistsAt(FolderOfPath(journal))) continue;
        // An entry whose journal was never placed: the process ended while placing it.
        if (outcome == JournalRecovery::kNone) {
            const long pid = JournalProcessId(journal);
            if (ProcessIsAlive(pid)) continue;
            RemoveTempsOfProcess(journal, pid);
        }
        if (outcome == JournalRecovery::kRecovered) folders.push_back(FolderOfPath(journal));
        Platform::RemoveNonFolder(entry.c_str());
    }
    return folders;
}

void SetJournalStepHookForTests(void (*hook)(int steps)) { gStepHook.store(hook, std::memory_order_release); }
