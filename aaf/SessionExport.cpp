/*
 * Turns the layers of a project into essence files on disk and a session file that names them, as
 * one delivery that is either committed whole or rolled back. RunSessionExport builds one
 * SessionExportState and passes it through the stages in a fixed order: the layer loop fills its
 * table, later stages work on that table, and handOff writes the session from it. The journal
 * collects the files and folders of the run while SessionExportScope restores the thread's gain
 * state. The installed stages, the override, the clip names and the delivered layout are statics
 * that outlive a run.
 */
#include "aaf/SessionExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "aaf/BlockEssence.h"
#include "aaf/NeverClipGains.h"
#include "aaf/ReverbReturns.h"
#include "aaf/SessionHandOff.h"
#include "aaf/SessionMarkers.h"
#include "aaf/SilentSeats.h"
#include "core/TextUtil.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/FileNames.h"
#include "delivery/NeverClipGain.h"
#include "delivery/WavExport.h"
#include "engine/AudioMixerState.h"

namespace {

constexpr const char* kDefaultSessionName = "Tessaloom";
constexpr size_t kSessionNameBytes = 150;
// Used only for the size test made before rendering. It has to match the sample width the essence
// is written with, or the WAV limit is judged on the wrong size.
constexpr int kEssenceBytesPerSample = 3;
constexpr float kVarispeedSemitones = 0.0001f;
constexpr const char* kEssenceNotCommittedReason = "the essence files could not be committed to disk";

ExportAafFn& ExportAafOverride() {
    static ExportAafFn fn;
    return fn;
}

SessionExportStages& InstalledStages() {
    static SessionExportStages stages = DefaultSessionExportStages();
    return stages;
}

// Everything a session export changes outside itself, put back on every way
// out; a journal not committed rolls back the files of the call.
struct SessionExportScope {
    explicit SessionExportScope(SessionExportState& s) : state(s), thread(GetThreadExportState()) {
        savedMode = thread.gainMode;
        savedPending = std::move(thread.pending);
        // A vector that was moved from by assignment has no guaranteed content, so the clear makes
        // sure the session starts with no pending gains of the caller.
        thread.pending.clear();
        thread.gainMode = kCommonGain;
    }
    ~SessionExportScope() {
        if (!committed && state.journal != nullptr) {
            // Files of the table go with the rollback, also on an exception.
            for (const EssenceRow& row : state.table) {
                // Several rows may name one file, and a run that got past the layer stages has
                // already listed its files, so each path is looked up before it is added.
                if (std::find(state.journal->written.begin(), state.journal->written.end(), row.path) ==
                    state.journal->written.end()) {
                    state.journal->written.push_back(row.path);
                }
            }
        }
        thread.gainMode = savedMode;
        thread.pending = std::move(savedPending);
        // The coding history carries this session's print identity, so it must not stay set for
        // files written after the session.
        ClearCodingHistory();
        ResetPendingClipWriter();
    }
    // A copy would restore the thread's state a second time, from its own saved list.
    SessionExportScope(const SessionExportScope&) = delete;
    SessionExportScope& operator=(const SessionExportScope&) = delete;

    SessionExportState& state;
    ThreadExportState& thread;
    int savedMode = kGainsOff;
    std::vector<PendingFileGain> savedPending;
    // Stays false until the journal is committed, so an early return or an exception counts as a
    // failed run.
    bool committed = false;
};

// Gives the frame count the size test must allow for, without rendering anything. The reverb
// return is as long as the export, rounded up plus one frame: 10 s at 48000 Hz gives 480001
// frames. Without voices or a reverb return the result is 0, which passes the test.
int64_t LargestEssenceFrames(const SessionExportState& s) {
    int64_t maxFrames = 0;
    if (s.in.mixer != nullptr) {
        for (const CachedAudio& v : s.in.mixer->voices) maxFrames = std::max<int64_t>(maxFrames, v.length);
    }
    if (s.in.exportReverbStem && s.in.reverb != nullptr && s.in.reverb->enabled && s.exportLength > 0.0f) {
        const int64_t reverbFrames = int64_t(std::ceil(double(s.exportLength) * double(s.in.sampleRate))) + 1;
        maxFrames = std::max(maxFrames, reverbFrames);
    }
    return maxFrames;
}

// Creates the folders the session needs; those that did not exist are
// removed again by a rollback.
bool MakeSessionFolders(SessionExportState& s) {
    namespace fs = std::filesystem;
    // Parents come before children. Starting with the audio folder would create the session folder
    // on the way, and that one would then look as if it had existed before the run.
    for (const std::string& folder : {s.in.outPath, s.sessionFolder, s.audioFolder}) {
        std::error_code ec;
        const fs::path path = fs::u8path(folder);
        const bool existed = fs::exists(path, ec);
        ec.clear();
        fs::create_directories(path, ec);
        if (ec || !fs::is_directory(path)) {
            NoteExportFailure("the session folder could not be created (" +
                              (ec ? ec.message() : std::string("not a folder")) + ")");
            return false;
        }
        if (!existed) {
            // Listed before the journal record is attempted, so a folder whose record fails is
            // still known to the rollback.
            s.journal->createdFolders.push_back(folder);
            // Without its record the run stops (the journal reports why).
            if (!NoteJournalFolder(folder)) return false;
        }
    }
    return true;
}

void SetSessionClock(SessionExportState& s) {
    const SessionExportInputs& in = s.in;
    s.clock.sampleRate = in.sampleRate;
    s.clock.snapToFrames = in.snapToFrames;
    s.clock.startSamples = SessionStartSamples(in.sampleRate, in.frameRate, in.startSeconds, in.dropFrame);
    // At 48000 Hz and 24 frames a second this is 2000 samples. A rate of zero or less gives 0
    // instead of a division by zero.
    s.clock.samplesPerFrame = in.frameRate > 0.0f ? float(in.sampleRate) / in.frameRate : 0.0f;
}

enum class BlockLoopEnd { kFinished, kAborted };

// Renders the layers in block order and tells the caller whether it stopped on a failure.
// kFinished does not mean success: a cancel or a layer without audio also ends that way, with its
// reason recorded for the caller to read.
BlockLoopEnd RenderSessionBlocks(SessionExportState& s, const SessionExportStages& stages, std::string& nothingNote) {
    BackgroundExportState& ex = GetBackgroundExport();
    const std::vector<ResultBlock>& blocks = *s.in.blocks;
    const int32_t total = int32_t(blocks.size());
    int nothing = 0;
    std::string firstNothing;
    // Mostly a row a layer: the table of a long session is not grown and copied as it fills.
    s.table.reserve(s.table.size() + size_t(total));
    for (int32_t b = 0; b < total; ++b) {
        const ResultBlock& layer = blocks[size_t(b)];
        if (!LayerIsExported(s.in, layer)) continue;
        ex.clipsDone.store(b);
        ex.clipTotal.store(total);
        // Counted over all blocks, including those not exported, so block 3 of 12 shows 0.25 and
        // skipped layers make the value jump.
        ex.progress.store(float(b) / float(total));
        if (ex.cancelRequested.load()) {
            NoteExportFailure("cancelled");
            break;
        }
        const CachedAudio* voice = VoiceForBlock(s.voices, b);
        // It delivers no clip; the run says so below.
        if (VoicePlaysNothing(voice, &layer)) {
            if (nothing++ == 0) firstNothing = layer.name;
            continue;
        }
        if (voice == nullptr || voice->length < 1) {
            // The loop goes on, but the export can no longer succeed: the recorded reason ends it
            // at the next layer that takes the stereo-or-mono path, or after the loop.
            NoteExportFailure("no audio for '" + layer.name + "' (" + FileNameFromPath(layer.filepath) + ")");
            continue;
        }
        const auto started = std::chrono::steady_clock::now();
        const bool pairPath = stages.blockEssence(s, b, *voice);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        // The length is passed in whole milliseconds, 1.25 s as 1250. The pitch flag ignores
        // shifts of up to 0.0001 semitones either way, so rounding noise does not mark a clip as
        // shifted.
        AddSlowestClip({ms, layer.name, std::llround(double(layer.duration) * 1000.0),
                        std::fabs(layer.pitchShift) > kVarispeedSemitones});
        ex.clipsDone.store(b + 1);
        if (pairPath) {
            const std::string reason = SessionExportFailureReason();
            if (!reason.empty()) {
                AbortSessionExport(reason);
                return BlockLoopEnd::kAborted;
            }
        }
    }
    if (nothing > 0) {
        nothingNote = PlaysNothingNote(nothing, firstNothing);
        std::printf("[Export] AAF: %s\n", nothingNote.c_str());
        AppendExportNoteOnce(nothingNote);
    }
    return BlockLoopEnd::kFinished;
}

// Why a session got no clip at all, in the words the run found.
std::string NoClipsReason(const SessionExportState& s, const std::string& nothingNote) {
    // A layer written silent from sounding sources is a fault and is named ahead of layers that
    // simply play nothing.
    const std::string why = !s.silentFault.empty() ? s.silentFault : nothingNote;
    if (!why.empty()) return "no clips were written - " + why;
    return "no clips were written - nothing in range, or every essence write failed";
}

bool RunSessionExport(const SessionExportInputs& in) {
    SessionExportState s(in);
    const SessionExportStages& stages = InstalledStages();
    // The journal outlives the scope below, which hands it the table's files
    // before it rolls back.
    ExportJournal journal(JournalRole::kWriter);
    CurrentJournalScope journalScope(journal);
    s.journal = &journal;
    // Thousands of essence files: committed to disk together before the AAF names them.
    journal.commitTogether = true;
    // Emptied before anything can fail, so a refused run does not show the clip names and layout
    // of the one before.
    ExportClipNames().clear();
    ExportedSessionLayout().reset();
    SessionExportScope scope(s);

    // A REAPER project combines channels whatever the multichannel option says.
    s.combine = in.rppExtras != nullptr || in.exportAAFMultichannelTracks;
    s.foldComps = in.foldComps;
    if (in.exportAAFSourceChannels && in.foldComps != nullptr && !in.foldComps->empty()) {
        std::printf("[Export] AAF: source-native channels is on - fold comps are not exported (design 5d). "
                    "%d comp(s) ignored.\n",
                    int(in.foldComps->size()));
        s.foldComps = nullptr;
    }
    s.identity = NewPrintIdentity();
    SetCodingHistory(s.identity.printId, s.identity.printRef, s.identity.printToken, "aaf essence", in.appVersion,
                     in.sampleRate, 1);
    s.rangeValid = ExportRangeValid(in.rangeStart, in.rangeEnd);
    // A range from 10 to 25 s gives 15 s. The default range of -1 to -1 is not valid, so the
    // project length counts.
    s.exportLength = s.rangeValid ? in.rangeEnd - in.rangeStart : in.projectLength;

    // Needs exportLength from above, and comes before the first folder is made, so a refusal here
    // leaves the disk as it was.
    if (PcmByteSize(LargestEssenceFrames(s), 1, kEssenceBytesPerSample) > kWavDataLimitBytes) {
        NoteExportFailure(kEssenceOverWavLimitReason);
        return false;
    }
    s.name = SessionNameFor(in);
    s.sessionFolder = in.outPath + "/" + s.name;
    s.audioFolder = s.sessionFolder + "/" + kAudioFilesFolderName;
    if (!MakeSessionFolders(s)) return false;
    if (!CheckFreeSpace(s.sessionFolder, "AAF export")) return false;
    // Must come before the first essence file is written, because the earlier session may name
    // files this run replaces.
    if (!SetAsideEarlierSession(s)) return false;
    SetSessionClock(s);

    // Stands in for a missing mixer. It is static because the voice lookup holds a pointer to its
    // mixer, which has to stay valid through handOff.
    static const AudioMixerState kNoMixer;
    s.voices = BuildSessionVoiceLookup(in.mixer != nullptr ? *in.mixer : kNoMixer, s.foldComps, in.blocks->size());
    BuildSessionTrackPlan(in, s.voices, s.combine, stages.readLayout, s.tracks, s.groups);

    std::string nothingNote;
    if (RenderSessionBlocks(s, stages, nothingNote) == BlockLoopEnd::kAborted) return false;
    if (in.clipTextsDone) in.clipTextsDone();
    ResetPendingClipWriter();
    // Catches what the loop only recorded, such as a cancel or a layer without audio, before more
    // is built on an incomplete table.
    const std::string reason = SessionExportFailureReason();
    if (!reason.empty()) {
        AbortSessionExport(reason);
        return false;
    }
    // Tested before the later stages, so a session without a single layer clip fails even when a
    // reverb return was asked for.
    if (s.table.empty()) {
        NoteExportFailure(NoClipsReason(s, nothingNote));
        return false;
    }
    if (!stages.silentSeats(s)) return false;
    if ((in.exportAAFMarkers || in.exportReverbStem) && !stages.markersAndReverb(s)) return false;
    // Taken after the reverb stage so that the files of its rows are included, and before the
    // commit to disk, which works from the journal's list. On a return before this point the
    // scope's destructor adds the files instead.
    const std::set<std::string> distinct = EssencePaths(s.table);
    journal.written.insert(journal.written.end(), distinct.begin(), distinct.end());
    if (!stages.neverClipGains(s)) return false;
    if (!CommitWrittenTogether(journal)) {
        NoteExportFailure(kEssenceNotCommittedReason);
        return false;
    }
    // The callback may let go of the voices' audio but not of the voices: handOff still looks them
    // up for their equaliser settings.
    if (in.audioDone) in.audioDone();
    if (!stages.handOff(s)) return false;
    journal.Commit();
    // Set only after Commit returns, so an exception from it still counts as a failed run.
    scope.committed = true;
    return true;
}

} // namespace

std::string SessionExportFailureReason() {
    ExportRunReport& r = GetExportRunReport();
    // The text is copied while the lock is held, so the caller gets its own string.
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.failureReason;
}

// Only prints the line. The reason must already be recorded, and the caller has to return the
// failure itself.
void AbortSessionExport(const std::string& reason) {
    std::printf("[Export] AAF: aborting - %s\n", reason.c_str());
}

std::string SessionNameFor(const SessionExportInputs& in) {
    std::string name = in.sessionName;
    if (name.empty()) name = FileNameFromPath(in.outPath);
    if (name.empty()) name = kDefaultSessionName;
    return SanitizeFileName(name, kSessionNameBytes);
}

SessionExportStages DefaultSessionExportStages() {
    SessionExportStages stages;
    stages.blockEssence = ExportBlockEssence;
    stages.readLayout = ReadSourceChannelLayout;
    stages.silentSeats = AddSilentSeats;
    // RunSessionExport calls this stage when markers or the reverb stem is wanted, so both
    // functions run even if only one was asked for. Only the reverb returns can fail it.
    stages.markersAndReverb = [](SessionExportState& s) {
        BuildEventMarkers(s);
        return AddReverbReturns(s);
    };
    stages.neverClipGains = [](SessionExportState& s) { return RaiseNeverClipGains(s); };
    stages.handOff = HandOffToSessionWriters;
    return stages;
}

void SetSessionExportStages(const SessionExportStages& stages) {
    // Starts from the defaults, not from the stages now installed, so passing an empty
    // SessionExportStages restores a real export. A running export holds a reference to the
    // installed stages, so replace them only between exports.
    SessionExportStages merged = DefaultSessionExportStages();
    if (stages.blockEssence) merged.blockEssence = stages.blockEssence;
    if (stages.readLayout) merged.readLayout = stages.readLayout;
    if (stages.silentSeats) merged.silentSeats = stages.silentSeats;
    if (stages.markersAndReverb) merged.markersAndReverb = stages.markersAndReverb;
    if (stages.neverClipGains) merged.neverClipGains = stages.neverClipGains;
    if (stages.handOff) merged.handOff = stages.handOff;
    InstalledStages() = std::move(merged);
}

std::vector<std::pair<std::string, int32_t>>& ExportClipNames() {
    static std::vector<std::pair<std::string, int32_t>> names;
    return names;
}

std::shared_ptr<const DeliveredLayout>& ExportedSessionLayout() {
    static std::shared_ptr<const DeliveredLayout> layout;
    return layout;
}

void SetExportAafOverride(ExportAafFn fn) { ExportAafOverride() = std::move(fn); }

bool ExportAAF(const SessionExportInputs& inputs) {
    // The override runs without journal, scope or folders, but finds the clip names and layout
    // emptied just as a real run does.
    if (ExportAafOverride()) {
        ExportClipNames().clear();
        ExportedSessionLayout().reset();
        return ExportAafOverride()(inputs);
    }
    return RunSessionExport(inputs);
}
