#pragma once
// The run journal kept on disk beside the delivery while the run lasts, so
// that a run the program did not live to end is finished or undone later: at
// the next start, or before the next export into the same folder. Each record
// is on disk before the change it describes, so after recovery every target
// holds either the file it held before the run or the run's complete file,
// and no set-aside copy or temporary is left.
#include <string>
#include <vector>

struct ExportJournal;

// The journal's file name in the delivery folder: this prefix, then
// "<process id>-<number>" and kExportJournalEnding.
inline constexpr const char* kExportJournalPrefix = ".tessaloom-export-";
inline constexpr const char* kExportJournalEnding = ".journal";
// In the application-data folder: one file per running journal, naming it,
// so the next start finds runs into any folder.
inline constexpr const char* kExportJournalRegistryFolder = "Export journals";

// From its first record on, the run journal's records also go to a journal
// file in folder (made there once the folder exists).
void KeepJournalOnDisk(ExportJournal& run, const std::string& folder);

// Write-ahead records into the current run's journal file; nothing without
// one. Every writer records its file before the file or its temporary exists:
// a delivered file is about to be written to tempPath and moved over target
// (tempPath empty: a temporary the writer names itself, through MakeTempPath).
// False when the record could not be kept: the writer must not write, and the
// run fails (the reason is reported to it).
bool NoteJournalWrite(const std::string& target, const std::string& tempPath);
// A folder the run made (after making it).
bool NoteJournalFolder(const std::string& folder);
// True once the current run's journal could not be kept.
bool RunJournalFailed();
// Commits to disk the run journal's records and the files writer moved into
// place while committing together; false when a commit failed.
bool CommitWrittenTogether(ExportJournal& writer);

// Used by the journal itself: an existing file is about to be moved from
// target to setAsidePath, or (setAsidePath empty) it could not be and is
// replaced for good.
bool NoteJournalSetAside(ExportJournal& run, const std::string& target, const std::string& setAsidePath);
// A set-aside file is about to move back over its target while the run goes
// on (its new file was given up): a run that then succeeds keeps it there.
void NoteJournalPutBack(ExportJournal& run, const std::string& target, const std::string& setAsidePath);
// The run ends: success is recorded before the set-aside copies go. Then, once
// the journal's own work is done, EndJournalFile removes the file and the
// empty folders the run made.
void NoteJournalSucceeded(ExportJournal& run);
void EndJournalFile(ExportJournal& run);

enum class JournalRecovery {
    kNone,       // no journal there, or one another process is recovering
    kRecovered,  // the run was finished or undone and its journal removed
    kBusy,       // the run is still going in a live process
};
// Finishes a run that recorded its success as the run would have (its
// set-aside copies go, those it put back are back), undoes any other, then
// removes the journal file.
JournalRecovery RecoverExportJournal(const std::string& journalPath);
// Every journal file of an ended run in folder; the count recovered.
int RecoverExportsInFolder(const std::string& folder);
// At start: every registered journal of an ended run, wherever it is; the
// folders whose run was recovered. Temporaries of entries that ended
// processes left are swept.
std::vector<std::string> RecoverUnfinishedExports();

// Tests: called after each step of a run's journal reaches the disk (its
// registry entry, the journal file, each record), with the steps so far.
void SetJournalStepHookForTests(void (*hook)(int steps));
