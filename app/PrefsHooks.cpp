#include "app/PrefsHooks.h"

#include "app/AppState.h"
#include "app/OutputRouting.h"
#include "app/Theme.h"
#include "delivery/BusTemplates.h"
#include "engine/AudioOutput.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutputPrefs.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "library/MultiMonoGroups.h"
#include "project/Prefs.h"

namespace {

// The preference rows whose owners are the project model and the mixer's
// reverb: applied after loading, collected again before every save, so the
// file holds what is in use. "confidentialDelivery" and "extendShortSources"
// have no receiver yet: their values stay in the preferences record.
void ApplyToOwners(const Preferences& p) {
    ProjectModel& model = GetProjectModel();
    model.maxEventDuration = p.maxEventDuration;
    model.scaleType = p.scaleType;
    model.scaleRoot = p.scaleRoot;
    model.pitchShiftProb = p.pitchShiftProb;
    model.freqShiftIntensity = p.freqShiftIntensity;
    model.reverseProb = p.reverseProb;
    ReverbParams& reverb = GetAudioMixerState().reverb;
    reverb.enabled = p.reverbEnabled;
    reverb.size = p.reverbSize;
    reverb.decay = p.reverbDecay;
    reverb.damping = p.reverbDamping;
    reverb.preDelay = p.reverbPreDelay;
    reverb.diffusion = p.reverbDiffusion;
    reverb.modulation = p.reverbModulation;
    reverb.macro = p.reverbMacro;
    for (int i = 0; i < 3; ++i) reverb.groupSends[i] = p.reverbSend[i];
}

void CollectFromOwners(Preferences& p) {
    const ProjectModel& model = GetProjectModel();
    p.maxEventDuration = model.maxEventDuration;
    p.scaleType = model.scaleType;
    p.scaleRoot = model.scaleRoot;
    p.pitchShiftProb = model.pitchShiftProb;
    p.freqShiftIntensity = model.freqShiftIntensity;
    p.reverseProb = model.reverseProb;
    const ReverbParams& reverb = GetAudioMixerState().reverb;
    p.reverbEnabled = reverb.enabled;
    p.reverbSize = reverb.size;
    p.reverbDecay = reverb.decay;
    p.reverbDamping = reverb.damping;
    p.reverbPreDelay = reverb.preDelay;
    p.reverbDiffusion = reverb.diffusion;
    p.reverbModulation = reverb.modulation;
    p.reverbMacro = reverb.macro;
    for (int i = 0; i < 3; ++i) p.reverbSend[i] = reverb.groupSends[i];
}

}  // namespace

void InstallPrefsHooks(LibraryCollection* libraries) {
    PrefsHooks& hooks = GetPrefsHooks();
    hooks.loadBusTemplates = LoadBusTemplates;
    hooks.migrateDeliveryTemplates = MigrateDeliveryTemplates;
    hooks.setFontPreset = SetFontPreset;
    hooks.setTheme = SetTheme;
    hooks.applyImGuiStyle = ApplyImGuiStyle;
    hooks.setCompanionSwitches = [](const Preferences& prefs) { SetChannelOrderFallback(prefs.channelOrderFallback); };
    hooks.applyAudio = [](Preferences& prefs) {
        ApplyAudioPrefs(prefs, GetAudioOutput(), MonitorFormatTarget{});
        LoadOutputRouting();
    };
    hooks.setMultichannelFolder = SetMultichannelFolder;
    hooks.applyAutomaticFontPreset = [] { SetFontPreset(AutomaticFontPreset()); };
    hooks.applyToOwners = ApplyToOwners;
    hooks.collectFromOwners = CollectFromOwners;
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
    // Palettes have no folder and are not listed. Folders still waiting for
    // their scan (a drive not yet mounted) stay in the file as they were read.
    hooks.listLibraries = [libraries] {
        std::vector<LibraryPrefEntry> list;
        for (const SFXLibrary& lib : libraries->libraries)
            if (!lib.folder.empty()) list.push_back(LibraryPrefEntry{lib.folder, lib.enabled, lib.groupBinding});
        for (const PendingLibraryFolder& pending : PendingLibraryFolders()) {
            bool listed = false;
            for (const LibraryPrefEntry& e : list) listed = listed || e.path == pending.folder;
            if (!listed) list.push_back(LibraryPrefEntry{pending.folder, pending.enabled, pending.groupBinding});
        }
        return list;
    };
}
