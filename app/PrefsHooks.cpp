#include "app/PrefsHooks.h"

#include "ui/AppState.h"
#include "app/OutputRouting.h"
#include "app/Theme.h"
#include "build/BuildRun.h"
#include "build/RecipeTag.h"
#include "delivery/BroadcastOriginator.h"
#include "delivery/BusTemplates.h"
#include "engine/AudioOutput.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutputPrefs.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScanPump.h"
#include "library/MultiMonoGroups.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"

namespace {

// The preference rows whose owners are the project model and the mixer (its
// monitor gain, preview trim and reverb): applied after loading, collected
// again before every save, so the file holds what is in use.
// Calls copy(preferencesField, ownerField) for each row.
template <typename Prefs, typename Copy>
void ForEachOwnerRow(Prefs& p, ProjectModel& model, AudioMixerState& mixer, Copy copy) {
    ReverbParams& reverb = mixer.reverb;
    copy(p.maxEventDuration, model.maxEventDuration);
    copy(p.scaleType, model.scaleType);
    copy(p.scaleRoot, model.scaleRoot);
    copy(p.pitchShiftProb, model.pitchShiftProb);
    copy(p.freqShiftIntensity, model.freqShiftIntensity);
    copy(p.reverseProb, model.reverseProb);
    copy(p.monitorGain, mixer.monitorGain);
    copy(p.previewTrimDb, mixer.previewTrimDb);
    copy(p.reverbEnabled, reverb.enabled);
    copy(p.reverbSize, reverb.size);
    copy(p.reverbDecay, reverb.decay);
    copy(p.reverbDamping, reverb.damping);
    copy(p.reverbPreDelay, reverb.preDelay);
    copy(p.reverbDiffusion, reverb.diffusion);
    copy(p.reverbModulation, reverb.modulation);
    copy(p.reverbMacro, reverb.macro);
    for (int i = 0; i < 3; ++i) copy(p.reverbSend[i], reverb.groupSends[i]);
}

void ApplyToOwners(ProjectContext& ctx, const Preferences& p) {
    ForEachOwnerRow(p, ctx.model, ctx.mixer,
                    [](const auto& pref, auto& owner) { RelaxedStore(owner, pref); });
}

void CollectFromOwners(ProjectContext& ctx, Preferences& p) {
    ForEachOwnerRow(p, ctx.model, ctx.mixer,
                    [](auto& pref, const auto& owner) { pref = owner; });
}

}  // namespace

void InstallPrefsHooks(ProjectContext& ctx, LibraryCollection* libraries) {
    PrefsHooks& hooks = GetPrefsHooks();
    hooks.setEngineSwitches = [&ctx] {
        AudioMixerState& mixer = ctx.mixer;
        mixer.streamVoices = true;
        mixer.analysisPlacement = true;
        mixer.measureAndRelease = true;
        mixer.deconflictSwitch = 0;
    };
    hooks.loadBusTemplates = LoadBusTemplates;
    hooks.migrateDeliveryTemplates = MigrateDeliveryTemplates;
    // The bold switch is read just before the preset call that follows it.
    hooks.setFontPreset = [](int preset) {
        GetFontSet().boldFonts = GetPreferences().boldFonts;
        SetFontPreset(preset);
    };
    hooks.setTheme = SetTheme;
    hooks.applyImGuiStyle = ApplyImGuiStyle;
    hooks.setCompanionSwitches = [](const Preferences& prefs) {
        SetRecipeEmbedEnabled(!prefs.confidentialDelivery);
        SetBroadcastOriginatorEnabled(!prefs.confidentialDelivery);
        SetChannelOrderFallback(prefs.channelOrderFallback);
        SetExtendShortSources(prefs.extendShortSources);
    };
    hooks.applyAudio = [&ctx](Preferences& prefs) {
        AudioMixerState& mixer = ctx.mixer;
        ApplyAudioPrefs(prefs, AwaitAudioOutput(), MonitorFormatTarget{mixer.sampleRate, &mixer.monitorLayout, &mixer.monitorBinaural, &mixer});
        LoadOutputRouting(ctx);
    };
    hooks.setMultichannelFolder = SetMultichannelFolder;
    hooks.applyAutomaticFontPreset = [] { SetFontPreset(AutomaticFontPreset()); };
    hooks.applyToOwners = [&ctx](const Preferences& prefs) { ApplyToOwners(ctx, prefs); };
    hooks.collectFromOwners = [&ctx](Preferences& prefs) { CollectFromOwners(ctx, prefs); };
    if (!libraries) return;
    // Folders are compared byte for byte, as they were written.
    hooks.setListedLibrary = [libraries](const LibraryPrefEntry& e) {
        for (SFXLibrary& lib : libraries->libraries) {
            if (lib.folder.empty() || lib.folder != e.path) continue;
            lib.enabled = e.enabled;
            lib.groupBinding = e.carried;
            return true;
        }
        return false;
    };
    hooks.queueLibraryScan = [](const LibraryPrefEntry& e) {
        PendingLibraryFolders().push_back(PendingLibraryFolder{e.path, e.enabled, e.carried});
    };
    // Palettes have no folder and are not listed. Folders still on their way
    // in (pending, queued, being scanned) stay in the file with the settings
    // their libraries will have.
    hooks.listLibraries = [libraries] {
        std::vector<LibraryPrefEntry> list;
        for (const PendingLibraryFolder& e : LibraryFoldersWithSettings(*libraries))
            list.push_back(LibraryPrefEntry{e.folder, e.enabled, e.groupBinding});
        return list;
    };
}
