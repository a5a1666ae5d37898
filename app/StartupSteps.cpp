#include "app/StartupSteps.h"

#include "app/AppState.h"
#include "app/LibraryScanFrame.h"
#include "app/LibraryUpkeepFrame.h"
#include "app/PrefsHooks.h"
#include "app/ProjectCommands.h"
#include "app/ProjectFrame.h"
#include "build/PresetFolders.h"
#include "build/RecipeFiles.h"
#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/ThreadGuards.h"
#include "delivery/DeliveryFit.h"
#include "delivery/DeliveryFitAdoption.h"
#include "engine/AudioMixerState.h"
#include "engine/DecodedAudioCaches.h"
#include "library/FileIdentityCache.h"
#include "library/FileLocations.h"
#include "library/LibraryCollection.h"
#include "library/PagedSource.h"
#include "library/WaveformOverview.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"

namespace {

// The later steps and the library scan queue wait for the third frame.
constexpr int kLaterStepsFrame = 2;

}  // namespace

void InstallStartupHooks(LibraryCollection* collection) {
    // Before any worker starts, so no worker's overview is ever taken for the interface's.
    RecordWaveformInterfaceThread();
    InstallFileIdentityHooks();
    InstallPrefsHooks(collection);
    InstallLibraryUpkeepHooks();
}

StartupFrameState& GetStartupFrameState() {
    static StartupFrameState state;
    return state;
}

void RunFirstFrameStartupSteps(LibraryCollection& collection) {
    RunInitStep("library", [&collection] { InitLibraries(collection); });
    RunInitStep("locations", LoadFileLocations);
    // Read before anything saves them, so a save never writes defaults over them.
    RunInitStep("prefs", LoadPrefs);
    RunRecoveryStartupStep();
    if (GetProjectSession().projectPath.empty() && GetProjectModel().events.empty()) ResetTrackLayout();
}

void RunLaterStartupSteps() {
    // Older presets move in before the lists are read.
    RunInitStep("migrate", PresetFolders);
    RunInitStep("recipes", ReloadRecipeList);
    RunInitStep("chains", ReloadChainList);
    RunInitStep("recents", PruneRecentProjects);
}

void SavePrefsWhenRequested() {
    // A request made before the preferences are read waits, so it cannot write defaults over them.
    if (!GetStartupFrameState().firstStepsDone) return;
    if (TakeSavePrefsRequest()) SavePrefs();
}

void StepStartupFrame(LibraryCollection& collection) {
    StartupFrameState& state = GetStartupFrameState();
    if (!state.firstStepsDone) {
        state.firstStepsDone = true;
        RunFirstFrameStartupSteps(collection);
    }
    if (!state.laterStepsDone && state.frameCounter >= kLaterStepsFrame) {
        state.laterStepsDone = true;
        RunLaterStartupSteps();
    }
    if (state.frameCounter >= kLaterStepsFrame)
        ServePendingLibraryFolders(collection);
    else
        ++state.frameCounter;
}

void StepLibraryAndEngineFrame(LibraryCollection& collection, double now) {
    PumpLibraryScansForFrame(collection, now);
    StepLibraryUpkeepFrame(GetProjectModel(), collection);
    ApplyQueuedWaveformOverviews();
    RefreshEngineEventList(GetDeliveryPreview(), GetAudioMixerState());
    StepSourceCachesFrame();
}

void StepSourceCachesFrame() {
    AudioMixerState& mixer = GetAudioMixerState();
    if (!GetBusyWork().busy.load())
        mixer.PrefetchAround(kPrefetchBeforeSeconds,
                             mixer.playing.load() ? kPrefetchAfterPlayingSeconds : kPrefetchAfterStoppedSeconds);
    GetPageCache().Trim(Paged::kTrimWindow);
    ExpireAudioCaches();
}
