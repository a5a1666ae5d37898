/*
 * Spreads the start-up work over the first frames and then serves the upkeep the frame loop needs.
 * StepStartupFrame drives it with a frame counter and flags in UIState; each flag is set before
 * its steps run, so they run once. The first frame loads what the project and the engine depend
 * on, and the later steps wait so that the first pictures are not held up by them.
 * SavePrefsWhenRequested relies on the first of these flags. The functions at the end run per
 * frame and share the busy-work state, which holds back prefetching and the streaming window.
 */
#include "app/StartupSteps.h"

#include "ui/AppState.h"
#include "app/DemoContent.h"
#include "app/UpdateCheck.h"
#include "app/LibraryScanFrame.h"
#include "app/LibraryUpkeepFrame.h"
#include "app/PrefsHooks.h"
#include "app/ProjectCommands.h"
#include "app/ProjectFrame.h"
#include "app/ShellState.h"
#include "build/PresetFolders.h"
#include "build/RecipeFiles.h"
#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "core/ThreadGuards.h"
#include "delivery/ExportJournalFile.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/DecodedAudioCaches.h"
#include "ledger/PrintFinder.h"
#include "library/FileIdentityCache.h"
#include "library/FileLocations.h"
#include "library/LibraryCollection.h"
#include "library/PagedSource.h"
#include "library/WaveformOverview.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

#include <ctime>

namespace {

// The later steps and the library scan queue wait for the third frame.
constexpr int kLaterStepsFrame = 2;
constexpr float kCutShortExportNoteSeconds = 10.0f;

}  // namespace

void InstallStartupHooks(ProjectContext& ctx, LibraryCollection* collection) {
    // Before any worker starts, so no worker's overview is ever taken for the interface's.
    RecordWaveformInterfaceThread();
    InstallFileIdentityHooks();
    InstallPrefsHooks(ctx, collection);
    InstallLibraryUpkeepHooks(ctx);
    SetRecoverProvenanceHook([](SyncEvent& event, const std::string& path) { RecoverClipProvenance(event, path); });
}

// The limit is inclusive: 86400 seconds after the last check is due, 86399 is not. A lastCheck of
// 0 is due at once, and a clock set back behind lastCheck gives a negative difference and waits.
bool UpdateCheckDue(bool enabled, int64_t now, int64_t lastCheck) {
    return enabled && now - lastCheck >= kUpdateCheckIntervalSeconds;
}

namespace {

// The engine renders at the rate the preferences chose.
void TakePreferredSampleRate(ProjectContext& ctx) {
    AudioMixerState& engine = ctx.mixer;
    const int rate = GetPreferences().projectSampleRate;
    // An unchanged rate returns here, without preparing the effects again or asking for the
    // output.
    if (rate == engine.sampleRate) return;
    engine.sampleRate = rate;
    engine.PrepareEffects(rate);
    // Without an output the engine still keeps the new rate.
    if (AudioOutput* output = AwaitAudioOutput()) output->SetSampleRate(rate);
}

// Exports a killed program left half done: each target is put back as it was
// before, or kept whole when its run had succeeded.
void FinishCutShortExports() {
    const std::vector<std::string> folders = RecoverUnfinishedExports();
    // No folders means nothing was recovered, so no note appears; with several, the note names
    // only the first.
    if (folders.empty()) return;
    ShowNoteFor("An export that did not finish was tidied up - every file in " + folders.front() + " is whole",
                kCutShortExportNoteSeconds);
}

// The flag is set whatever the outcome, so the question is settled once per run. A project that is
// already open, or a path waiting to be opened, keeps the launcher away.
void DecideLauncher(UIState& ui) {
    ui.launcherDecided = true;
    if (GetPreferences().showLauncherOnStartup && !ui.launcherDismissed && GetShellState().pendingOpenPath.empty() &&
        GetProjectSession().projectPath.empty())
        ui.launcherShown = true;
}

}  // namespace

// The order matters: the sample rate and the update check read the preferences loaded here, and
// the track layout test must see whatever project the recovery step brought back.
void RunFirstFrameStartupSteps(ProjectContext& ctx, LibraryCollection& collection) {
    RunInitStep("library", [&collection] { InitLibraries(collection); });
    RunInitStep("prefs", LoadPrefs);
    RunRecoveryStartupStep();
    RunInitStep("locations", LoadFileLocations);
    // Both tests are needed: a recovered project may have events but no path, and its tracks must
    // not be reset.
    if (GetProjectSession().projectPath.empty() && ctx.model.events.empty()) ResetTrackLayout(ctx);
    TakePreferredSampleRate(ctx);
    const Preferences& prefs = GetPreferences();
    if (UpdateCheckDue(prefs.updateCheckEnabled, static_cast<int64_t>(std::time(nullptr)), prefs.lastUpdateCheck))
        StartUpdateCheck();
}

void RunLaterStartupSteps() {
    // Older presets move in before the lists are read.
    RunInitStep("migrate", PresetFolders);
    RunInitStep("demo", [] { InstallDemoContent(false); });
    RunInitStep("recipes", ReloadRecipeList);
    RunInitStep("chains", ReloadChainList);
    RunInitStep("recents", PruneRecentProjects);
    RunInitStep("exports", FinishCutShortExports);
}

void SavePrefsWhenRequested() {
    // A request made before the preferences are read waits, so it cannot write defaults over them.
    if (!GetUIState().startupStepsA) return;
    // The return above comes before the request is taken, so an early one is still there for a
    // later frame.
    if (TakeSavePrefsRequest()) SavePrefs();
}

// Counting from 0, the first call runs the first steps and moves to 1, the second moves to 2, and
// the third runs the later steps, decides on the launcher and begins serving library folders. The
// counter then rests at 2.
void StepStartupFrame(ProjectContext& ctx, LibraryCollection& collection) {
    UIState& ui = GetUIState();
    if (!ui.startupStepsA) {
        ui.startupStepsA = true;
        RunFirstFrameStartupSteps(ctx, collection);
    }
    if (!ui.startupStepsB && ui.frameCounter >= kLaterStepsFrame) {
        ui.startupStepsB = true;
        RunLaterStartupSteps();
    }
    if (ui.startupStepsB && !ui.launcherDecided) DecideLauncher(ui);
    if (ui.frameCounter >= kLaterStepsFrame)
        ServePendingLibraryFolders(collection);
    else
        ++ui.frameCounter;
}

void StepSourceCachesFrame(ProjectContext& ctx) {
    AudioMixerState& mixer = ctx.mixer;
    // Playing at 20 s asks for 19 s to 26 s, stopped for 19 s to 22 s. Busy work skips only this
    // prefetch; the trim and the expiry below still run, so the caches stay bounded meanwhile.
    if (!GetBusyWork().busy.load())
        mixer.PrefetchAround(kPrefetchBeforeSeconds,
                             mixer.playing.load() ? kPrefetchAfterPlayingSeconds : kPrefetchAfterStoppedSeconds);
    GetPageCache().Trim(Paged::kTrimWindow);
    ExpireAudioCaches();
}

void StepStreamingWindow(ProjectContext& ctx, bool hold) {
    AudioMixerState& mixer = ctx.mixer;
    if (!mixer.voicesReady.load() || GetBusyWork().busy.load() || IsExportRunning()) return;
    const ProjectModel& model = ctx.model;
    // The blocks go over as a bare pointer and a count, so the vector must not be resized during
    // the call; an empty project passes a count of 0.
    mixer.UpdateStreamingWindow(model.blocks.data(), static_cast<int32_t>(model.blocks.size()), hold);
}
