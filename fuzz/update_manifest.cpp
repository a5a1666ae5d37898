// The release manifest the update check downloads, as a server answers it:
// read, handed to the preferences and saved. Only a release newer than the
// running one is kept; what is kept lands in the preferences file one text a
// line, changes no other setting, and loads and saves unchanged from then on.
#include "app/UpdateCheck.h"
#include "core/Paths.h"
#include "fuzz/FuzzHarness.h"
#include "project/Prefs.h"
#include "project/Version.h"

#include <cstdlib>

namespace {

bool HasControlByte(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

bool SameRecord(const UpdateRecord& a, const UpdateRecord& b) {
    return a.version == b.version && a.pageUrl == b.pageUrl && a.date == b.date && a.notes == b.notes;
}

} // namespace

TL_FUZZ_HARNESS(update_manifest) {
    static const bool pointed = setenv("APPDATA", FuzzScratchFolder().c_str(), 1) == 0;
    FuzzRequire(pointed, "APPDATA can be set");
    const std::string body(reinterpret_cast<const char*>(data), size);

    std::optional<UpdateInfo> direct;
    const bool publishes = ReadReleaseManifest(body, &direct);
    if (direct) FuzzRequire(CompareVersionStrings(direct->version.c_str(), kRunningVersion) == 1,
                            "only a newer release is offered");

    GetPreferences() = Preferences{};
    UpdateCheck([&body](const std::string&) {
        HttpResult response;
        response.status = 200;
        response.body = body;
        return response;
    }, ReleaseManifestUrl(kDefaultReleaseServer));
    ApplyUpdateCheckResult();
    const Preferences& prefs = GetPreferences();
    // Only a readable answer counts as a check; a failed one is tried again at the next start.
    FuzzRequire((prefs.lastUpdateCheck != 0) == (publishes && !body.empty()),
                "the check's time is stamped exactly when the answer was readable");
    FuzzRequire(prefs.hasUpdate == (publishes && direct.has_value() && !body.empty()),
                "the preferences hold an update exactly when the manifest offers one");
    if (prefs.hasUpdate) {
        FuzzRequire(prefs.update.version == direct->version, "the offered version is stored");
        const UpdateRecord stored = prefs.update;
        GetPreferences() = Preferences{};
        LoadPrefs();
        const UpdateRecord loaded = GetPreferences().update;
        // Each text stays on its own line of the file: none can add a setting.
        for (const std::string* text : {&loaded.version, &loaded.pageUrl, &loaded.date})
            FuzzRequire(!HasControlByte(*text), "stored update texts hold no control bytes");
        for (const std::string& note : loaded.notes) FuzzRequire(!HasControlByte(note), "notes hold no control bytes");
        if (!HasControlByte(stored.version)) {
            FuzzRequire(GetPreferences().hasUpdate && loaded.version == stored.version, "the stored version loads back");
            FuzzRequire(loaded.notes.size() == stored.notes.size(), "every note loads back");
        }
        FuzzRequire(GetPreferences().releaseServer == kDefaultReleaseServer &&
                        GetPreferences().downloadsPage == kDefaultDownloadsPage,
                    "a manifest never changes where updates come from");
        // What loaded saves and loads unchanged.
        SavePrefs();
        GetPreferences() = Preferences{};
        LoadPrefs();
        FuzzRequire(SameRecord(GetPreferences().update, loaded), "a loaded update saves and loads unchanged");
    }

    GetPreferences() = Preferences{};
    ClearFuzzScratchFolder();
    return 0;
}
