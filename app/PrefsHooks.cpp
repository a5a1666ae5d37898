#include "app/PrefsHooks.h"

#include "app/OutputRouting.h"
#include "app/Theme.h"
#include "delivery/BusTemplates.h"
#include "engine/AudioOutput.h"
#include "engine/AudioOutputPrefs.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScanPump.h"
#include "library/MultiMonoGroups.h"
#include "project/Prefs.h"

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
    // Palettes have no folder and are not listed; folders still being
    // scanned are, with the settings their libraries will have.
    hooks.listLibraries = [libraries] {
        std::vector<LibraryPrefEntry> list;
        for (const PendingLibraryFolder& e : LibraryFoldersWithSettings(*libraries))
            list.push_back(LibraryPrefEntry{e.folder, e.enabled, e.groupBinding});
        return list;
    };
}
