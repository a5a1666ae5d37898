#include "app/PrefsHooks.h"

#include "app/OutputRouting.h"
#include "app/Theme.h"
#include "delivery/BusTemplates.h"
#include "engine/AudioOutput.h"
#include "engine/AudioOutputPrefs.h"
#include "library/ChannelRoles.h"
#include "project/Prefs.h"

void InstallPrefsHooks() {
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
    hooks.applyAutomaticFontPreset = [] { SetFontPreset(AutomaticFontPreset()); };
}
