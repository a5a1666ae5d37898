#pragma once
// What a delivery wrote, so a failed writer takes back its own files and a
// cancelled export leaves the destination as it found it. Each writer keeps a
// journal and commits it into the run's journal or rolls it back; the run's
// journal is ended once, keeping the files or removing them all.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Name an existing file is moved to before a delivery replaces it; further
// copies get a number (1 .. kMaxSetAsideNumber) after it.
inline constexpr const char* kSetAsideSuffix = ".qx-previous";
constexpr int kMaxSetAsideNumber = 99;

enum class JournalRole : uint8_t {
    kWriter,  // one writer's files: committed or rolled back
    kRun,     // the whole export: ended once, as succeeded or failed
};

struct SetAsideFile {
    std::string target;        // where the replaced file was
    std::string setAsidePath;  // where it waits meanwhile
};

// A run journal's file on disk (ExportJournalFile.h).
struct ExportJournalDisk {
    std::string folder;         // where the file goes; empty: not kept on disk
    std::string path;           // the file, once made
    std::string registryEntry;  // its entry in the application-data folder
    int fd = -1;                // holds the file's lock while the run lasts
    bool failed = false;        // could not be made or written: the run stops
    int steps = 0;              // made and recorded so far
    std::vector<std::string> folders;  // made by the run, outermost first
    std::set<std::string> targets;     // files the file has a record of
};

struct ExportJournal {
    std::vector<std::string> written;         // files written, in order
    std::vector<std::string> createdFolders;  // outermost first
    std::vector<SetAsideFile> setAside;
    // Writer: paths that could not be set aside, so the new file replaced the
    // old one for good and is neither removed nor handed on. Run: paths a
    // writer's rollback withdrew.
    std::set<std::string> excluded;
    bool done = false;
    JournalRole role = JournalRole::kWriter;
    // Writer of many files: the files it moves into place, and the run
    // journal's records of them, reach the disk together in
    // CommitWrittenTogether rather than one device flush apiece.
    bool commitTogether = false;
    std::vector<std::string> uncommitted;  // moved into place, not yet committed
    ExportJournalDisk disk;  // run only

    ExportJournal() = default;
    explicit ExportJournal(JournalRole journalRole) : role(journalRole) {}
    // A writer's journal not committed is rolled back; a run's journal not
    // ended is ended as succeeded.
    ~ExportJournal();
    ExportJournal(const ExportJournal&) = delete;
    ExportJournal& operator=(const ExportJournal&) = delete;

    // Writer, after its last file: hands the records to the current run
    // journal, or without one deletes the set-aside copies at once.
    void Commit();
    // Writer not committed: removes its files and puts back what they replaced;
    // the journal is done afterwards.
    void RollbackWavExport();
    // Run, once: success deletes the set-aside copies; failure removes every
    // file of the run and moves the set-aside files back.
    void Finish(bool success);
};

// How an existing file leaves its name when it is set aside.
enum class SetAsideWay : uint8_t {
    kMoveAway,               // moved at once: for writers that will not write over a file
    kKeepNameUntilReplaced,  // given the set-aside name as a second name, so path is never empty:
                             // for writers that move their finished temporary over path
};

// Sets an existing file at path aside before path is overwritten: to path +
// ".qx-previous", or the first free of ".qx-previous1" .. "99". Once per path
// and journal. When it cannot be set aside, path is excluded and the new file
// will replace it for good. A volume without second names moves it away.
// False, with why (when given) in a user's words, when the file is there and
// was not set aside: its set-aside names are all taken, it could not be moved,
// or the run's journal could not keep the record (the run then stops).
bool SetAsidePrevious(ExportJournal& journal, const std::string& path, SetAsideWay way = SetAsideWay::kMoveAway,
                      std::string* why = nullptr);
// Where this journal set the file at path aside; empty when it did not.
std::string SetAsideCopyOf(const ExportJournal& journal, const std::string& path);

// Undoes SetAsidePrevious for path when its new file was given up but the
// export goes on: the set-aside copy moves back over path and the journal
// forgets it, so the end of the run keeps it. True when nothing was set
// aside or the copy is back; a copy that cannot move back keeps its
// set-aside name.
bool PutBackSetAside(ExportJournal& journal, const std::string& path);

// Moves a writer's finished temporary over its target: committed to disk at
// once, or left for CommitWrittenTogether when the current writer journal
// commits together. False (the temporary deleted) when it failed.
bool MoveDeliveredFileIntoPlace(const std::string& tempPath, const std::string& targetPath);

// The journals the export thread's writers use; null outside a run or writer.
ExportJournal* CurrentRunJournal();
ExportJournal* CurrentWriterJournal();

// Makes journal the current run or writer journal (by its role) while the
// scope lives, then restores the one before. Declare it after the journal,
// so the pointer is restored before the journal ends itself.
struct CurrentJournalScope {
    explicit CurrentJournalScope(ExportJournal& journal);
    ~CurrentJournalScope();
    CurrentJournalScope(const CurrentJournalScope&) = delete;
    CurrentJournalScope& operator=(const CurrentJournalScope&) = delete;

    JournalRole role;
    ExportJournal* previous;
};

// One delivered file, as the writers hand it to the run and the print
// ledger records it.
struct ExportedFile {
    std::string path;
    std::string printId;     // 32 lowercase hex digits; files without one are not recorded
    std::string printRef;    // "QX" + 26: the broadcast originator reference
    std::string printToken;  // "~QX" + 8: file names, coding history, clip names
    std::string kind;        // "mixdown", "stem", "track", "clip", "reverb", "aaf", "rpp", "ptx"
    std::string channelLayout;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitDepth = 24;
    double durationSeconds = 0.0;
    double startSeconds = 0.0;  // on the timecode clock
    int32_t eventIndex = -1;    // the event of a clip file
    // A normalised file's integrated loudness and true peak as written, and
    // how its channels were weighed for the loudness.
    bool measured = false;
    float loudnessLufs = -100.0f;
    float truePeakDb = -200.0f;
    std::string loudnessWeighting;
};
