/*
 * Carries one WAV target from its checks to the commit of its journal. ExportWAV sets the thread's
 * export state through scope objects, refuses what cannot succeed before rendering, and fills a
 * WavTargetRun that the reverb stem and the target body then share. Both add to the run's list of
 * written files, which is copied to the journal after each of them; a return before the commit
 * leaves that journal to roll back. Helpers for voices and finished files tell rightful silence
 * from a fault. Process-wide hooks can replace a target body, the reverb render or the whole
 * export.
 */
#include "delivery/WavExport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "core/Timecode.h"
#include "delivery/BroadcastWav.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "delivery/LayerSourceSound.h"
#include "delivery/NeverClipGain.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/render/MixdownStems.h"
#include "delivery/render/OfflineMixRender.h"
#include "delivery/render/ReverbReturnRender.h"
#include "delivery/render/TracksClips.h"
#include "engine/AudioMixerState.h"
#include "engine/EditHandOff.h"
#include "engine/FrozenMixerView.h"
#include "platform/FileCopy.h"

namespace {

constexpr int kWavBytesPerSample = 3;
constexpr int kWavStereoChannels = 2;
constexpr double kWavBytesPerGiB = 1073741824.0;
constexpr double kWavBytesPerMiB = 1048576.0;
constexpr size_t kWavFreeSpaceReasonBytes = 200;
constexpr const char* kReverbStemSuffix = " - Reverb";

// One slot per target kind, indexed by the kind; an empty slot means the built-in body. Being
// local to the function, the array is built on first use, so a body can be set even during static
// initialization. There is no lock around it.
std::array<WavTargetBody, 4>& WavTargetBodies() {
    static std::array<WavTargetBody, 4> bodies;
    return bodies;
}

WavReverbRender& WavReverbRenderHook() {
    static WavReverbRender render;
    return render;
}

ExportWavFn& ExportWavOverride() {
    static ExportWavFn fn;
    return fn;
}

// The pending coding history and the RF64 permission of one call, put back on every way out.
struct WavTargetFileScope {
    // previousRf64 has a member initializer, which runs before this body, so it holds the old
    // permission by the time the new one is set. Assigning it after the call would lose the
    // caller's setting.
    WavTargetFileScope() { SetRf64Allowed(true); }
    ~WavTargetFileScope() {
        ClearCodingHistory();
        SetRf64Allowed(previousRf64);
    }
    WavTargetFileScope(const WavTargetFileScope&) = delete;
    WavTargetFileScope& operator=(const WavTargetFileScope&) = delete;
    bool previousRf64 = Rf64Allowed();
};

// Closes the pending-gain scope at the end only when this call opened it.
struct WavTargetGainScope {
    WavTargetGainScope() : opened(!GetThreadExportState().scopeOpen) {
        if (opened) OpenPendingGainScope();
    }
    ~WavTargetGainScope() {
        if (opened) ClosePendingGainScope();
    }
    WavTargetGainScope(const WavTargetGainScope&) = delete;
    WavTargetGainScope& operator=(const WavTargetGainScope&) = delete;
    bool opened;
};

// Layers that play nothing are in no file of the target: the run says so
// once, and gives it as the reason when the target wrote nothing.
void NoteLayersPlayingNothing(const WavTargetRun& run, bool nothingWritten) {
    int count = 0;
    std::string first;
    for (const CachedAudio& voice : run.view->mixer->voices) {
        const ResultBlock* layer = LayerOfVoice(voice, *run.layers);
        // Muted voices and voices outside the range would be missing from the files anyway, so
        // they are not counted as layers without sound.
        if (voice.muted || !VoiceMeetsRange(run, voice) || !VoicePlaysNothing(&voice, layer)) continue;
        // The layer cannot be null here, since VoicePlaysNothing is true only when a layer is
        // given.
        if (count++ == 0) first = layer->name;
    }
    if (count == 0) return;
    const std::string note = PlaysNothingNote(count, first);
    std::printf("[ExportWAV] %s\n", note.c_str());
    AppendExportNoteOnce(note);
    if (nothingWritten) NoteExportFailure(note);
}

// Stems, tracks and any unknown kind share the common mode. WriteReverbStem sets the same mode for
// the wet stem, also when the target is clips.
int GainModeForTarget(int32_t kind) {
    if (kind == kWavTargetMixdown) return kGainsOff;
    if (kind == kWavTargetClips) return kOwnGain;
    return kCommonGain;
}

int LayoutChannelCount(int32_t layoutCode) {
    const size_t n = LayoutChannelList(layoutCode).roles.size();
    // A layout without roles counts as stereo, so the size estimate never multiplies by zero
    // channels.
    return n > 0 ? int(n) : kWavStereoChannels;
}

int RunWavTargetBody(WavTargetRun& run) {
    const int32_t kind = run.options->kind;
    // A replaced body goes before the built-in one. The range test keeps an unknown kind from
    // indexing outside the array; such a kind ends at -1 below, which ExportWAV treats as a failed
    // target.
    if (kind >= 0 && size_t(kind) < WavTargetBodies().size() && WavTargetBodies()[size_t(kind)])
        return WavTargetBodies()[size_t(kind)](run);
    if (kind == kWavTargetMixdown) return WriteMixdown(run);
    if (kind == kWavTargetStems) return WriteStems(run);
    if (kind == kWavTargetTracks) return WriteTracks(run);
    if (kind == kWavTargetClips) return WriteClips(run);
    return -1;
}

// The reverb return alone in the target's speaker layout, as the
// multichannel mix spreads it, so stems and wet stem add up to the mix.
bool WriteLayoutReverbStem(const WavTargetRun& run, const std::string& path, const std::string& fileName,
                           float& writtenPeak) {
    StreamedMixPlan plan = MixPlanForTarget(run);
    plan.reverbReturn = true;
    StreamedMixFinish finish;
    // The stream writer reports the peak through this pointer, and the caller needs it to judge
    // whether the file came out silent.
    finish.writtenPeak = &writtenPeak;
    finish.gain = run.options->mixGain;
    return StreamMixFile(plan, finish, path, fileName, run.blockFrames);
}

// Step 11: the reverb stem; 1 when written, 0 when nothing was rendered or it came out silent from a
// sounding feed (a fault), -1 when its write failed.
int WriteReverbStem(WavTargetRun& run) {
    const WavTargetOptions& options = *run.options;
    // A replacement render delivers left and right only, so while one is set the wet stem is
    // stereo whatever the target's layout.
    const bool layout = options.layoutCode != kLayoutCodeStereo && !WavReverbRenderHook();
    std::vector<float> left, right;
    int64_t frames = run.frames;
    if (!layout) {
        const WavReverbRender& render = WavReverbRenderHook();
        const bool rendered = render ? render(run, left, right)
                                     : RenderReverbReturn(*run.view, *options.reverb, run.sampleRate,
                                                          double(run.rangeLength), double(run.rangeStart), left, right,
                                                          nullptr);
        if (!rendered || left.empty()) return 0;
        // The shorter side sets the length, so neither buffer is read past its end: 1000 left and
        // 998 right samples give 998 frames.
        frames = int64_t(std::min(left.size(), right.size()));
        if (frames < 1) return 0;
        // The stereo samples are scaled here, before the peak is taken and the file written; the
        // layout path hands the same gain to the stream writer instead.
        for (int64_t i = 0; i < frames; ++i) {
            left[size_t(i)] *= options.mixGain;
            right[size_t(i)] *= options.mixGain;
        }
    }
    // The mode is changed for this stem alone and put back on return, so the body that runs
    // afterwards finds the mode of its own target.
    RestoreThreadMode modeRestore;
    GetThreadExportState().gainMode = kCommonGain;
    const SpeakerLayout speakers = MakeSpeakerLayout(layout ? options.layoutCode : kLayoutCodeStereo);
    const int channels = layout ? int(speakers.roles.size()) : kWavStereoChannels;
    const char* layoutText = layout ? speakers.name : "stereo";
    // This has to come before the write, because it sets the coding history that is pending while
    // the file is written.
    const PrintIdentity identity = NewFileIdentity(run, "reverb", channels, layoutText);
    // The name is drawn against run.usedNames, the set the target body also works with, since both
    // write into the same folder.
    const std::string fileName =
        AppendPrintRef(options.printRefInNames, UniqueFileName(run.usedNames, run.baseName + kReverbStemSuffix),
                       identity.printToken);
    const std::string path = run.folder + fileName + ".wav";
    ShowDeliveryStep("Wet stem", 1, 1, fileName + ".wav");
    const char* ixml = options.IxmlText();
    // The layout path starts at 0 and gets its peak from the writer; the stereo path measures the
    // samples it is about to write.
    float writtenPeak = layout ? 0.0f : std::max(SamplePeak(left.data(), frames), SamplePeak(right.data(), frames));
    const bool ok = layout ? WriteLayoutReverbStem(run, path, fileName, writtenPeak)
                           : WriteBWFStereo(path, left.data(), right.data(), frames, run.sampleRate,
                                            run.timeReference, fileName,
                                            ixml != nullptr ? std::string(ixml) : std::string());
    // Judged against the dry sound that feeds the reverb, not the return itself.
    const bool stands = !ok || DeliveredFileStands(path, writtenPeak, [&] {
        return ReverbFeedSounds(*run.view, *options.reverb, run.sampleRate, double(run.rangeLength),
                                double(run.rangeStart), *run.layers);
    });
    // Called even after a failure, with an empty path: nothing is recorded then, but the pending
    // coding history is still cleared before the returns below.
    AddExportedFile(run, identity, ok && stands ? path : std::string(), "reverb", channels, layoutText,
                    double(frames) / run.sampleRate, run.timeReference, -1);
    if (!ok) {
        NoteExportFailure("the reverb stem could not be written");
        return -1;
    }
    // DeliveredFileStands has already noted the fault and removed the file. Returning 0 and not -1
    // lets the target go on to its body.
    if (!stands) return 0;
    run.written.push_back(path);
    std::printf("[ExportWAV] Reverb stem written to %s\n", path.c_str());
    return 1;
}

}  // namespace

void SetWavTargetBody(int32_t kind, WavTargetBody body) {
    // A kind outside the array is ignored, so the call has no effect for it.
    if (kind >= 0 && size_t(kind) < WavTargetBodies().size()) WavTargetBodies()[size_t(kind)] = std::move(body);
}

void SetWavReverbRender(WavReverbRender render) { WavReverbRenderHook() = std::move(render); }

void SetExportWavOverride(ExportWavFn fn) { ExportWavOverride() = std::move(fn); }

// Pairs with AddExportedFile, which clears the history set here. Call this before writing a file
// and the other after it, also when the write fails, or the history stays pending for longer than
// its file.
PrintIdentity NewFileIdentity(const WavTargetRun& run, const char* kind, int channels, const char* layoutName) {
    PrintIdentity identity = NewPrintIdentity();
    SetCodingHistory(identity.printId, identity.printRef, identity.printToken, kind,
                     run.options != nullptr ? run.options->appVersion : std::string(), run.sampleRate, channels,
                     layoutName);
    return identity;
}

ExportedFile* AddExportedFile(const WavTargetRun& run, const PrintIdentity& identity, const std::string& path,
                              const char* kind, int channels, const char* layoutText, double durationSeconds,
                              double timeReference, int32_t eventIndex) {
    // Clearing comes before the tests, so a failed write or a run without an out-list drops its
    // history too.
    ClearCodingHistory();
    if (path.empty() || run.options == nullptr || run.options->outFiles == nullptr) return nullptr;
    ExportedFile file;
    file.path = path;
    file.printId = identity.printId;
    file.printRef = identity.printRef;
    file.printToken = identity.printToken;
    file.kind = kind;
    file.channelLayout = layoutText;
    file.channels = channels;
    file.sampleRate = run.sampleRate;
    file.durationSeconds = durationSeconds;
    file.startSeconds = timeReference;
    file.eventIndex = eventIndex;
    run.options->outFiles->push_back(std::move(file));
    // The pointer leads into the vector and holds only until the next record is added, which may
    // move them all.
    return &run.options->outFiles->back();
}

bool VoiceHoldsSound(const CachedAudio& voice) {
    // A stored peak above 0 answers at once; otherwise the samples are searched, so a voice whose
    // peak was left at 0 is still recognised.
    if (voice.peak > 0.0f) return true;
    // NaN compares unequal to 0, so without the isfinite test broken samples would pass for sound.
    const auto sounds = [](float x) { return x != 0.0f && std::isfinite(x); };
    return std::any_of(voice.samplesLeft.begin(), voice.samplesLeft.end(), sounds) ||
           std::any_of(voice.samplesRight.begin(), voice.samplesRight.end(), sounds);
}

bool VoiceOrLayerSounds(const CachedAudio& voice, const ResultBlock* layer) {
    return VoiceHoldsSound(voice) || (layer != nullptr && LayerSourcesSound(*layer));
}

bool VoiceSourceAudible(const CachedAudio& voice, const AudioMixerState& mixer, const ResultBlock* layer) {
    constexpr float kAudibleGain = 1e-6f;
    if (voice.muted || voice.length < 1) return false;
    // A group number outside the mixer's range is moved to the nearest group, which keeps the
    // index below valid.
    const int group = std::clamp(voice.group, 0, kMixerGroups - 1);
    // Written as a negated comparison so that a NaN gain also counts as inaudible. An own gain of
    // 0.001 and a group gain of 0.0001 multiply to 1e-7, below the threshold.
    if (!(VoiceOwnExportGain(voice, mixer) * mixer.groupGains[size_t(group)] >= kAudibleGain)) return false;
    return VoiceOrLayerSounds(voice, layer);
}

bool VoicePlaysNothing(const CachedAudio* voice, const ResultBlock* layer) {
    return layer != nullptr && LayerPlaysNothing(*layer) && (voice == nullptr || !VoiceHoldsSound(*voice));
}

bool VoiceMeetsRange(const WavTargetRun& run, const CachedAudio& voice) {
    // Touching ends do not count as overlap. For a range from 10 s to 15 s, a voice placed at 8 s
    // lasting 2 s is outside, one at 14.9 s is inside and one at 15 s is outside.
    return !run.workArea || (run.rangeStart < voice.placedStart + voice.duration &&
                             voice.placedStart < run.rangeStart + run.rangeLength);
}

// After false the file is no longer a delivery, so the caller must keep its path out of
// run.written and the out-list, as WriteReverbStem does.
bool DeliveredFileStands(const std::string& path, float writtenPeak, const std::function<bool()>& sourcesAudible) {
    if (writtenPeak > 0.0f || !sourcesAudible()) return true;
    const std::string name = FileNameFromPath(path);
    std::printf("[ExportWAV] FAULT: %s came out silent although its sources are not - removed\n", path.c_str());
    AppendExportNote(SilentFileFaultNote(name));
    NoteExportFailure(name + " came out silent although its sources are not");
    Platform::RemoveNonFolder(path.c_str());
    return false;
}

std::string SilentFileFaultNote(const std::string& fileName) {
    return "fault: " + fileName + " came out silent although its sources are not, not delivered";
}

std::string PlaysNothingNote(int count, const std::string& firstName) {
    const bool one = count == 1;
    return std::to_string(count) + (one ? " Scatter layer has" : " Scatter layers have") + " no hits, so " +
           (one ? "it" : "they") + " delivered nothing (first: " + firstName + ")";
}

int64_t EstimateLargestWavFile(int32_t kind, int64_t frames, int32_t layoutCode, const AudioMixerState& mixer,
                               bool reverbStem) {
    // Stays 0 for an unknown kind without a wet stem, and ExportWAV then skips its free-space
    // comparison.
    int64_t estimate = 0;
    if (kind == kWavTargetMixdown || kind == kWavTargetStems) {
        // One minute of stereo at 48 kHz is 2,880,000 frames of 2 channels and 3 bytes, about 17.3
        // million bytes.
        estimate = PcmByteSize(frames, LayoutChannelCount(layoutCode), kWavBytesPerSample);
    } else if (kind == kWavTargetTracks) {
        estimate = PcmByteSize(frames, 1, kWavBytesPerSample);
    } else if (kind == kWavTargetClips) {
        // Clips are sized by the longest unmuted voice rather than by the range, each counted as a
        // stereo file.
        int64_t longest = 0;
        for (const CachedAudio& voice : mixer.voices) {
            if (!voice.muted) longest = std::max<int64_t>(longest, voice.length);
        }
        estimate = PcmByteSize(longest, kWavStereoChannels, kWavBytesPerSample);
    }
    // The wet stem comes in the target's layout.
    if (reverbStem)
        estimate = std::max(estimate, PcmByteSize(frames, LayoutChannelCount(layoutCode), kWavBytesPerSample));
    return estimate;
}

double WavStartOnFrames(float startTC, float fps) {
    // The negated test also catches a NaN rate, which would slip through a test for fps at or
    // below 0.
    if (!(fps > 0.0f)) return double(startTC);
    const TimecodeRate rate = MakeTimecodeRate(double(fps), false);
    // The trip through a frame count drops the fraction: 1.01 s at 25 fps is 25.25 frames, which
    // becomes frame 25, or 1.0 s.
    return FramesToSeconds(SecondsToFrames(double(startTC), rate), rate);
}

std::string WavBaseName(const std::string& name, const std::string& destFolder) {
    std::string base = name;
    if (base.empty()) base = FileNameFromPath(destFolder);
    if (base.empty()) base = kWavFallbackBaseName;
    return SanitizeFileName(base, kWavBaseNameLimit);
}

bool MakeJournalledFolder(const std::string& folder, std::vector<std::string>& made, const std::string& failure) {
    std::error_code ec;
    // A folder that already exists is not recorded in made, so a rollback does not take away a
    // folder this run did not make.
    if (std::filesystem::is_directory(folder, ec)) return true;
    if (!std::filesystem::create_directories(folder, ec) || ec) {
        NoteExportFailure(failure);
        return false;
    }
    // Recorded before the journal is asked, so the caller's list holds the new folder even when
    // the journal refuses it.
    made.push_back(folder);
    // Without its record the run stops (the journal reports why).
    return NoteJournalFolder(folder);
}

int ExportWAV(const ExportRequest& request, const std::vector<ResultBlock>& layers, FrozenMixerView& view,
              int sampleRate, const TrackLayout& layout, float projectLength, const WavTargetOptions& options,
              float workAreaIn, float workAreaOut) {
    AudioMixerState& mixer = *view.mixer;
    // The override comes before every check, scope and journal, so it works without any of the
    // state set up below.
    if (ExportWavOverride()) {
        return ExportWavOverride()(request, layers, mixer, sampleRate, layout, projectLength, options, workAreaIn,
                                   workAreaOut);
    }
    if (sampleRate < 1) return 0;
    // Declared in the order they are undone backwards: gain mode, gain
    // scope, RF64 permission, current journal, then the rollback of a
    // journal left uncommitted.
    ExportJournal journal;
    CurrentJournalScope journalScope(journal);
    WavTargetFileScope fileScope;
    WavTargetGainScope gainScope;
    RestoreThreadMode modeRestore;
    // Set only after modeRestore exists, so the caller's mode is what gets put back.
    GetThreadExportState().gainMode = GainModeForTarget(options.kind);

    // The folder comes first because the checks after it ask about that folder. It goes into the
    // journal's list, so a refusal further down can undo it.
    if (!MakeJournalledFolder(request.destFolder, journal.createdFolders,
                              "could not create the destination folder " + request.destFolder))
        return 0;
    if (!FolderTakesNewFiles(request.destFolder)) {
        NoteExportFailure("the folder " + request.destFolder + " is read-only - choose a folder you can write to");
        return 0;
    }
    if (!CheckFreeSpace(request.destFolder, "WAV export")) return 0;

    WavTargetRun run;
    run.request = &request;
    run.layers = &layers;
    run.view = &view;
    run.layout = &layout;
    run.options = &options;
    run.createdFolders = &journal.createdFolders;
    run.sampleRate = sampleRate;
    // Both marks must make a real range: In 2 and Out 5 give a start of 2 s and a length of 3 s,
    // while a negative In, or an Out not after In, means the whole project.
    const bool workArea = workAreaIn >= 0.0f && workAreaIn < workAreaOut;
    run.workArea = workArea;
    run.rangeStart = workArea ? workAreaIn : 0.0f;
    run.rangeLength = workArea ? workAreaOut - workAreaIn : projectLength;
    if (!mixer.voicesReady.load() || !(run.rangeLength > 0.0f)) return 0;
    // The conversion drops a partial frame: 2.5 s at 44,100 Hz gives 110,250 frames, and a range
    // shorter than one frame gives 0 and is refused next.
    run.frames = int64_t(run.rangeLength * float(sampleRate));
    if (run.frames < 1) return 0;

    // A mixdown gets no separate reverb stem, even when the option asks for one.
    const bool reverbStem = options.kind != kWavTargetMixdown && options.writeReverbStem && options.reverb != nullptr &&
                            options.reverb->enabled;
    const int64_t estimate = EstimateLargestWavFile(options.kind, run.frames, options.layoutCode, mixer, reverbStem);
    uint64_t available = 0;
    // The largest single file is compared, not the sum of all files. If the free space cannot be
    // read, the export goes on.
    if (QueryDeliveryFreeSpace(request.destFolder, available) && estimate > 0 && uint64_t(estimate) > available) {
        char reason[kWavFreeSpaceReasonBytes];
        std::snprintf(reason, sizeof reason,
                      "disk full (%.0f MB free, a single file needs %.0f MB) - WAV export refused before rendering",
                      double(available) / kWavBytesPerMiB, double(estimate) / kWavBytesPerMiB);
        NoteExportFailure(reason);
        return 0;
    }
    if (estimate > kWavDataLimitBytes) {
        std::printf("[ExportWAV] largest file ~%.2f GB - files past 4 GB are written as RF64\n",
                    double(estimate) / kWavBytesPerGiB);
    }
    run.masterGain = options.applyMasterGain ? mixer.masterGain : 1.0f;
    // Only the start timecode is put on whole frames; the range start is added as it is. A range
    // from 10 s with a start timecode of 3600 s gives 3610 s.
    run.timeReference = double(run.rangeStart) + WavStartOnFrames(options.startTC, options.fps);
    run.baseName = WavBaseName(options.name, request.destFolder);
    run.folder = request.destFolder;
    // Paths are built by plain joining of folder and file name, so the separator has to be there.
    if (!run.folder.empty() && run.folder.back() != '/') run.folder += '/';

    int count = 0;
    if (reverbStem) {
        const int stem = WriteReverbStem(run);
        // Copied before the failure test, so the journal knows the written files on the way out as
        // well. The same holds after the body.
        journal.written = run.written;
        if (stem < 0) return 0;
        count += stem;
    }
    const int body = RunWavTargetBody(run);
    journal.written = run.written;
    // The test looks at the body's count alone, so the reason is given even when a reverb stem was
    // written.
    NoteLayersPlayingNothing(run, body == 0);
    if (body < 0) return 0;
    // Reached only when neither the stem nor the body returned a failure; every earlier return
    // leaves the journal uncommitted. A body that wrote 0 files still commits, which keeps a wet
    // stem written before it.
    journal.Commit();
    return count + body;
}
