/*
 * Turns a press of the Export button into a background run. StartExportFromTab takes a destination
 * from the save dialog or from a confirmed prompt, splits it into folder and name, and checks for
 * files it would replace; when it has to ask, it parks the path in ExportTabState and returns, to
 * be called again on a later frame. Otherwise BuildExportRequest copies preferences, work area and
 * model settings into a request that the job carries to its thread. The running flag of the
 * background state blocks a second start and also drives the button's label and whether it can be
 * pressed.
 */
#include "ui/export/ExportStart.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "export/ExportRun.h"
#include "aaf/SessionExport.h"
#include "core/LayerUpkeep.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "delivery/FileNames.h"
#include "engine/AudioMixerState.h"
#include "library/MissingSources.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "ui/AppState.h"
#include "ui/CurrentPrintContext.h"
#include "ui/UIState.h"
#include "ui/export/BackgroundExport.h"
#include "ui/export/ExportFileNamePreview.h"
#include "ui/export/SessionExtras.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"
#include "engine/EventRenderQueue.h"

namespace {

constexpr const char* kThreadStartFailure = "could not start the export thread";

ExportJobRunner& ExportRunnerSlot() {
    static ExportJobRunner runner;
    return runner;
}

// REAPER wins if both flags are set, the same precedence BuildExportRequest uses to pick the
// session extras, so the label agrees with the request.
const char* SessionFormatName(const Preferences& prefs) {
    if (prefs.exportSessionREAPER) return "REAPER";
    if (prefs.exportSessionPTX) return "Pro Tools";
    return "AAF";
}

// The session files a delivery writes beside its audio files folder.
constexpr const char* kSessionFileExtensions[] = {".aaf", ".ptx", ".RPP"};

// The name without a session file's extension (in any case).
std::string WithoutSessionExtension(const std::string& name) {
    const std::string lower = ToLowerCopy(name);
    for (const char* ext : kSessionFileExtensions) {
        const size_t n = std::strlen(ext);
        // The strict size test leaves a bare ".aaf" whole instead of returning an empty name.
        // "Reel 3.PTX" becomes "Reel 3", keeping the case of what remains.
        if (lower.size() > n && lower.compare(lower.size() - n, n, ToLowerCopy(ext)) == 0)
            return name.substr(0, name.size() - n);
    }
    return name;
}

// Whether the folder holds a delivered session of that name: its audio
// files folder or one of its session files.
bool HoldsSessionNamed(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    // The error_code overloads make a missing or unreadable path count as not found, where the
    // plain ones would throw in the middle of a frame.
    if (std::filesystem::is_directory(folder / kAudioFilesFolderName, ec)) return true;
    for (const char* ext : kSessionFileExtensions)
        if (std::filesystem::is_regular_file(folder / (name + ext), ec)) return true;
    return false;
}

} // namespace

ExportTabState& GetExportTabState() {
    static ExportTabState state;
    return state;
}

void SetExportJobRunner(ExportJobRunner runner) { ExportRunnerSlot() = std::move(runner); }

std::string ExportButtonLabel() {
    const Preferences& prefs = GetPreferences();
    if (GetBackgroundExport().running.load()) return " Exporting…";
    const bool session = prefs.exportFormatAAF, wav = prefs.exportFormatWAV;
    if (session && wav) return std::string(" Export ") + SessionFormatName(prefs) + " + WAV";
    if (session) return std::string(" Export ") + SessionFormatName(prefs);
    if (wav) return " Export WAV";
    return " Export";
}

bool ExportButtonEnabled(ProjectContext& ctx) {
    const Preferences& prefs = GetPreferences();
    ProjectModel* model = (&ctx.model);
    if (!model || !GetPlatformHooks().saveExport) return false;
    {
        // The frame never waits for a build that holds the layers; it asks again next frame.
        std::unique_lock<std::recursive_mutex> lock(model->blocksMutex, std::try_to_lock);
        // The lock has to be owned before blocks is read. While another thread holds it the button
        // is greyed for that frame, just as it is for a project without blocks.
        if (!lock.owns_lock() || model->blocks.empty()) return false;
    }
    if (!prefs.exportFormatAAF && !prefs.exportFormatWAV) return false;
    const bool anyWav = prefs.exportWavMixdown || prefs.exportWavStems || prefs.exportWavTracks ||
                        prefs.exportWavClips;
    if (prefs.exportFormatWAV && !anyWav) return false;
    // Voices matter to the bounce alone, so a session-only export can start before they are ready.
    if (prefs.exportFormatWAV && !ctx.mixer.voicesReady.load()) return false;
    return !GetBackgroundExport().running.load();
}

void SplitExportDestination(const std::string& destination, std::string& folder, std::string& name) {
    std::filesystem::path path(destination);
    folder = path.parent_path().string();
    if (folder.empty()) folder = destination;
    name = path.filename().string();
    // Save dialogs open a folder given by name, so a session chosen again
    // arrives from inside its own folder, as its name or its session file:
    // the delivery is that session, to be replaced, not one nested in it.
    const std::filesystem::path parent = path.parent_path();
    const std::string stem = WithoutSessionExtension(name);
    // Moving up one level needs a name to compare and a folder above the parent. For the relative
    // "Reel 3/Reel 3.aaf" nothing is left above "Reel 3", and a root folder is its own parent, so
    // both keep the plain split.
    if (stem.empty() || parent.parent_path().empty() || parent == parent.parent_path()) return;
    const std::string parentName = parent.filename().string();
    // The folder on disk may carry the sanitized, shortened form of the name, so either spelling
    // counts as the same session.
    if (parentName != stem && parentName != SanitizeFileName(stem, kExportSessionNameLimit)) return;
    // A matching name is not enough; the folder must really hold a session. With "Reel 3.ptx" on
    // disk, "/Mixes/Reel 3/Reel 3.ptx" becomes folder "/Mixes" and name "Reel 3"; without any
    // session there, the split stays at "/Mixes/Reel 3".
    if (!HoldsSessionNamed(parent, parentName)) return;
    folder = parent.parent_path().string();
    name = stem;
}

float SessionDeliveryEnd(const ProjectModel& model, int* beyond) {
    const VideoPlayer& player = GetVideoPlayer();
    float end = model.totalDuration;
    if (player.loaded && player.duration > 0.0) end = float(double(player.startTime) + player.duration);
    if (beyond != nullptr) {
        *beyond = 0;
        // Judged by start time alone. With a picture starting at 10 s and lasting 60 s the end is
        // 70: an event at 70 counts, while one at 69.5 does not, even if it runs on past the end.
        for (const SyncEvent& event : model.events) *beyond += event.time >= end ? 1 : 0;
    }
    return end;
}

ExportRequest BuildExportRequest(ProjectContext& ctx, const std::string& destination) {
    const Preferences& prefs = GetPreferences();
    ExportRequest request;
    SplitExportDestination(destination, request.destFolder, request.baseName);
    if (request.baseName.empty()) request.baseName = kDefaultExportName;
    request.session = prefs.exportFormatAAF;
    request.wav = prefs.exportFormatWAV;
    request.wavMix = prefs.exportWavMixdown;
    request.wavStems = prefs.exportWavStems;
    request.wavTracks = prefs.exportWavTracks;
    request.wavClips = prefs.exportWavClips;
    request.reverbStem = prefs.exportReverbStem;
    request.withHandles = true;
    // A negative length marks full source here, so the stored handle duration is kept for when
    // that box is unticked again.
    request.handleSeconds = prefs.handleFullSource ? -1.0f : prefs.handleDuration;
    request.fadeInSeconds = prefs.fadeInDuration;
    request.fadeOutSeconds = prefs.fadeOutDuration;
    request.snapToFrames = false;
    request.markers = prefs.exportAAFMarkers;
    request.clipGain = prefs.exportAAFVolAuto;
    request.keepSourceChannels = prefs.exportAAFSourceChannels;
    request.multichannelTracks = prefs.exportAAFMultichannelTracks;
    request.fillVirtual = true;
    const UIState& ui = GetUIState();
    // An unset, empty or reversed work area is not copied, which leaves both ends of the request
    // at their defaults.
    if (ui.workAreaIn >= 0.0f && ui.workAreaIn < ui.workAreaOut) {
        request.workAreaIn = ui.workAreaIn;
        request.workAreaOut = ui.workAreaOut;
    }
    request.projectSampleRate = prefs.projectSampleRate;
    if (ProjectModel* model = (&ctx.model)) {
        // Must come before exportEQ is read, so that the request carries the flag as it stands
        // after the update.
        UpdateProcessingFlag(*model);
        request.eq = model->exportEQ;
        request.fps = model->fps;
        request.totalDuration = SessionDeliveryEnd(*model);
        request.startTC = model->startTC;
        request.dropFrame = model->dropFrame;
        const int busCount = ActiveBusCount(model->trackLayout);
        for (int i = 0; i < busCount; ++i) request.busNames.emplace_back(model->trackLayout.groups[i].name);
    }
    request.print = CurrentPrintContext(ctx);
    if (request.session && prefs.exportSessionREAPER) {
        // Held through a shared pointer to const, so copies of the request share one snapshot that
        // the run can read but not change.
        request.rppExtras = std::make_shared<const RPPSessionExtras>(MakeRPPSessionExtras(ctx));
    } else if (request.session && prefs.exportSessionPTX) {
        // Reads request.eq, so this has to stay after the model block that fills it in.
        request.ptxOptions = std::make_shared<const PTXSessionOptions>(MakePTXSessionOptions(ctx, request.eq));
    }
    return request;
}

void StartExportFromTab(ProjectContext& ctx) {
    if (GetBackgroundExport().running.load()) return;
    ExportTabState& tab = GetExportTabState();
    // Takes the confirmation and resets it in one step, so a single press of "Replace" serves one
    // start and cannot carry over to a later destination.
    const bool confirmed = std::exchange(tab.replaceConfirmed, false);
    bool dialogAsked = false;
    std::string destination;
    if (confirmed) {
        destination = tab.pendingReplacePath;
    } else if (GetPlatformHooks().saveExport) {
        ExportDestinationChoice choice = GetPlatformHooks().saveExport();
        destination = std::move(choice.path);
        dialogAsked = choice.replaceConfirmed && !destination.empty();
    }
    // Cleared after the path has been copied out above. An unconfirmed press drops an older prompt
    // as well, even when the dialog is then cancelled.
    tab.pendingReplacePath.clear();
    if (!confirmed) {
        if (destination.empty()) return;
        const Preferences& prefs = GetPreferences();
        std::string folder, name, first;
        SplitExportDestination(destination, folder, name);
        const bool wav = prefs.exportFormatWAV;
        // The WAV part boxes keep their ticks while WAV is off, so each is combined with wav here.
        // If the dialog already asked and one name exists, the export goes on; with two, the
        // prompt appears and shows the first.
        const int existing = PreviewExportFileNames(folder, name, prefs.exportFormatAAF, wav && prefs.exportWavMixdown,
                                                    wav && prefs.exportWavStems, wav && prefs.exportWavTracks,
                                                    wav && prefs.exportWavClips, wav && prefs.exportReverbStem, first);
        // The dialog asked of the one file it showed: the same question twice
        // would be one too many, but more that the delivery replaces is asked here.
        if (existing > (dialogAsked ? 1 : 0)) {
            // Keeps the destination as chosen, before splitting, because the confirmed pass hands
            // this same path to BuildExportRequest, which splits it again.
            tab.pendingReplacePath = destination;
            tab.pendingReplaceName = first;
            return;
        }
    }
    ExportRequest request = BuildExportRequest(ctx, destination);
    FlushPendingEventRenders(ctx.model, ctx.mixer);
    BackgroundExportState& ex = GetBackgroundExport();
    // Set before the thread starts, so that it is in place however soon the run ends.
    ex.continuation = [] { FinishExport(); };
    if (ProjectModel* model = (&ctx.model)) RelinkMissingSources(*model);
    ExportJobRunner runner = ExportRunnerSlot();
    // The job owns its request and its copy of the runner, so later changes to the preferences or
    // to the runner slot do not reach it. ctx is held by reference and must outlive the run.
    std::function<void()> job = [request = std::move(request), runner = std::move(runner), &ctx] {
        if (runner) {
            runner(request);
        } else {
            RunExportJob(ctx, request);
        }
    };
    if (StartBackgroundExport(std::move(job), true)) return;
    // The thread did not start: end the run through the failure path, so the
    // button never stays on "Exporting" and the user is told.
    SetGuardedText(ex.failureText, kThreadStartFailure);
    // The text is stored before the flags are raised, so code that reacts to them finds the
    // message in place.
    ex.failed = true;
    ex.running = true;
}
