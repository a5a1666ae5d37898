#pragma once
// The preferences file "com.tessaloom.prefs": key=value lines read once at
// start-up and rewritten whole whenever a setting changes.
//
// The project layer lies below every owner of these settings, so the values
// are held here in one record, grouped by owner, with the initial values the
// owners start from. Higher layers install `PrefsHooks` to copy values in and
// out of their own state and to run the actions loading triggers.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

inline constexpr int kMaxRoutingChannels = 12;

struct PrefsColor {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const PrefsColor&) const = default;
};

// Where the update check looks, as "https://<server>/releases/changelog.json",
// and the page "Download" opens.
inline constexpr const char* kDefaultReleaseServer = "releases.tessaloom.com";
inline constexpr const char* kDefaultDownloadsPage = "https://tessaloom.com/download";

struct UpdateRecord {
    std::string version;
    std::string pageUrl;
    std::string date;
    std::vector<std::string> notes;
};

struct LibraryPrefEntry {
    std::string path;
    bool enabled = true;
    int carried = -1;  // kept unchanged with the library; -1 when unknown
    bool operator==(const LibraryPrefEntry&) const = default;
};

struct TraceModelPrefs {
    bool valid = false;
    int totalSpots = 0;
    float w[5] = {0.6f, 0.4f, 0.0f, 0.0f, 0.0f};
    float defaultCompositeMean = 0.0f;
    float thresholdScale = 1.0f;
    float subtleScale = 0.45f;
    float spotCutoff = 0.5f;
    float gainA = 0.85f;
    float gainB = 0.15f;
    float weightBias = 0.0f;
    float spotDurScale = 1.0f;
    float sweepDurScale = 1.0f;
    float minGap = 0.5f;
    int posCount = 0;
    float posMean[5] = {0, 0, 0, 0, 0};
    int negCount = 0;
    float negMean[5] = {0, 0, 0, 0, 0};
};

struct Preferences {
    // Delivery and export (several are also project settings).
    float handleDuration = 1.0f;
    bool handleFullSource = true;
    float fadeInDuration = 0.01f;
    float fadeOutDuration = 0.05f;
    bool exportAAFMarkers = false;
    bool exportAAFVolAuto = true;
    bool exportAAFSourceChannels = false;
    bool exportAAFMultichannelTracks = true;
    bool exportSessionREAPER = false;
    bool exportSessionPTX = false;
    bool exportFormatAAF = true;
    bool exportFormatWAV = false;
    bool exportWavMixdown = true;
    bool exportWavStems = false;
    int exportWavLayout = 0;
    int exportWavLUFSIndex = 0;
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    bool exportWavTracks = false;
    bool exportWavClips = false;
    bool exportReverbStem = false;
    bool embedPrintToken = false;
    bool writeProvenanceFile = false;
    bool confidentialDelivery = false;

    // Picture and picture output.
    float avSyncOffsetMs = 0.0f;
    bool pictureExternal = false;
    uint64_t pictureDisplayId = 0;
    int pictureQuality = 0;
    float pictureOutputOffsetMs = 0.0f;
    bool pictureEngineDisabled = false;

    // Audio output and monitoring.
    std::string audioApi;
    std::string audioDevice;
    int audioBufferFrames = 512;
    int monitorLayout = 0;
    bool monitorBinaural = false;
    float monitorGain = 1.0f;
    float previewTrimDb = 0.0f;
    // Routing key "<device>|<channels>" to the output channel of each engine channel.
    std::map<std::string, std::vector<int>> outputRouting;

    // Variations export.
    int varCount = 8;
    int varChannels = 1;
    int varSampleRate = 48000;
    int varBitDepth = 24;
    bool varReverb = false;
    bool varLoop = false;
    bool varShowAdvanced = false;
    int varNameStyle = 0;
    bool varNormalize = true;
    int varNormalizeDb = -1;

    // Project model.
    int projectSampleRate = 48000;
    float maxEventDuration = 30.0f;
    int scaleType = 0;
    int scaleRoot = 0;
    int pitchShiftProb = 0;
    int freqShiftIntensity = 0;
    int reverseProb = 0;

    // Build, library and chains.
    bool protectSilence = true;
    bool chainsImportAsGroup = true;
    bool extendShortSources = true;
    int channelOrderFallback = 0;

    // Shell and views.
    bool showSpectralHeatmap = false;
    int fontSizePreset = 1;
    bool fontSizeAuto = true;
    int interfaceSizePct = 0;
    bool boldFonts = true;
    int theme = 0;
    bool colorByWeight = true;
    bool showAdvancedInspector = false;
    int lastIntensityMode = 0;
    bool audioFocusLatched = false;
    PrefsColor weightColorLow{0x44, 0x01, 0x54, 255};
    PrefsColor weightColorMid{0x21, 0x91, 0x8C, 255};
    PrefsColor weightColorHigh{0xFD, 0xE7, 0x25, 255};
    bool showLauncherOnStartup = true;

    // Auto-save.
    bool autoSaveEnabled = true;
    float autoSaveInterval = 300.0f;

    // Reverb (mostly project settings).
    bool reverbEnabled = true;
    float reverbSize = 0.5f;
    float reverbDecay = 0.5f;
    float reverbDamping = 0.3f;
    float reverbPreDelay = 0.015f;
    float reverbDiffusion = 0.7f;
    float reverbModulation = 0.03f;
    float reverbMacro = 0.65f;
    float reverbSend[3] = {0.2f, 0.2f, 0.2f};

    TraceModelPrefs traceModel;

    // Update check.
    bool updateCheckEnabled = true;
    std::string dismissedUpdateVersion;
    int64_t lastUpdateCheck = 0;
    std::string lastRunVersion;
    bool hasUpdate = false;
    UpdateRecord update;
    std::string releaseServer = kDefaultReleaseServer;
    std::string downloadsPage = kDefaultDownloadsPage;

    bool recentsRepaired = false;

    // The library list as last read or collected: folder, enabled, carried value.
    std::vector<LibraryPrefEntry> libraries;
};

// The process-wide preferences; touched on the interface thread only.
Preferences& GetPreferences();

// Installed by the higher layers at start-up; every hook is optional.
struct PrefsHooks {
    // Loading step 1: the engine's render switches.
    std::function<void()> setEngineSwitches;
    // Loading step 2: the multichannel join folder (under the group map's lock).
    std::function<void(const std::string& folder)> setMultichannelFolder;
    // Loading step 3.
    std::function<void()> loadBusTemplates;
    std::function<void()> migrateDeliveryTemplates;
    // Applied at once while reading.
    std::function<void(int preset)> setFontPreset;
    std::function<void(int theme)> setTheme;
    std::function<void()> applyImGuiStyle;
    // "confidentialDelivery", "extendShortSources", "channelOrderFallback".
    std::function<void(const Preferences&)> setCompanionSwitches;
    // Loading steps 9 to 13: device, buffer, monitoring format, routing; writes
    // back "audioApi", "audioDevice" and "audioBufferFrames".
    std::function<void(Preferences&)> applyAudio;
    // Loading step 14: the preset that suits the monitor's scale.
    std::function<void()> applyAutomaticFontPreset;
    // Loading step 15: the engine's heatmap view flag.
    std::function<void()> clearEngineHeatmapView;
    // Loading step 16: true when a listed library has that folder (it then
    // takes the flag and carried value); otherwise the entry is queued.
    std::function<bool(const LibraryPrefEntry&)> setListedLibrary;
    std::function<void(const LibraryPrefEntry&)> queueLibraryScan;
    // Saving: the current library list.
    std::function<std::vector<LibraryPrefEntry>()> listLibraries;
    // Copy values into the owners after loading, and out of them before saving.
    std::function<void(const Preferences&)> applyToOwners;
    std::function<void(Preferences&)> collectFromOwners;
};

PrefsHooks& GetPrefsHooks();

// Start-up step "prefs".
void LoadPrefs();
// Rewrites the whole file from the current values (interface thread only).
void SavePrefs();
// Start-up step "recents": drops recent projects whose files are gone.
void PruneRecentProjects();

// Any thread may ask for a save; the frame loop takes the request.
void RequestSavePrefs();
bool TakeSavePrefsRequest();
