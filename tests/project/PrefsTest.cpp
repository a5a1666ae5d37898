/*
 * Runs the preferences code end to end: text goes to the prefs file, LoadPrefs turns it into the
 * process-wide Preferences and ProjectSession, and SavePrefs turns those back into text that the
 * tests compare. The fixture resets these two and the PrefsHooks around each test, because a load
 * leaves in place any value the file does not supply. Tests that save and load again also reset in
 * between, so that a value left in memory cannot pass for one read from disk. Lambdas placed in
 * PrefsHooks stand in for the rest of the program and record what a load asks of it. The version
 * comparison is tested at the end without the fixture.
 */
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "project/Version.h"

#include "platform/FileSystem.h"

#include "UserFolderEnv.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Takes the text before the first '=' of each line, so a key that holds '|' or '.' comes out
// whole. A line without '=' is returned entire, because find gives npos, and the final newline
// adds no empty key.
std::vector<std::string> KeysOf(const std::string& text) {
    std::vector<std::string> keys;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) keys.push_back(line.substr(0, line.find('=')));
    return keys;
}

}  // namespace

// Tests share three process-wide objects, so they are put back to their initial state on both
// sides of a test; nothing a test sets there may reach the next one.
class PrefsTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        GetPreferences() = Preferences{};
        GetPrefsHooks() = PrefsHooks{};
        GetProjectSession() = ProjectSession{};
        // Kept as a copy taken while the environment is set up, so a test can still look for the
        // file after it has unset the variable that the path depends on.
        prefsPath_ = PrefsFilePath();
    }
    void TearDown() override {
        GetPreferences() = Preferences{};
        // Tests install hooks that capture their own locals by reference. Those locals are gone
        // once the test body returns, so the hooks must go too before anything else loads or
        // saves.
        GetPrefsHooks() = PrefsHooks{};
        GetProjectSession() = ProjectSession{};
        UserFolderEnv::TearDown();
    }
    // Replaces the whole file and loads it on top of the current values. It does not reset them:
    // rows that are missing or refused leave what was there, which some cases rely on and others
    // clear first.
    void LoadText(const std::string& text) {
        WriteFile(prefsPath_, text);
        LoadPrefs();
    }
    std::string prefsPath_;
};

// With no file the load changes nothing and reports no failure, and the first save then creates
// the file with the defaults.
TEST_F(PrefsTest, NoFileKeepsInitialValuesAndFirstSaveWritesEveryRowInOrder) {
    LoadPrefs();
    const Preferences& p = GetPreferences();
    EXPECT_TRUE(p.autoSaveEnabled);
    EXPECT_FLOAT_EQ(p.autoSaveInterval, 300.0f);
    EXPECT_TRUE(p.updateCheckEnabled);
    EXPECT_TRUE(p.showLauncherOnStartup);
    EXPECT_EQ(p.audioBufferFrames, 512);

    SavePrefs();
    std::string text = ReadFile(prefsPath_);
    EXPECT_FALSE(fs::exists(prefsPath_ + ".tmp"));
    // ElementsAre fixes both the set of rows and their order, so a row added to the save must be
    // added here in its place. Optional rows such as audioApi, recentProject, releaseServer and
    // the chmap rows are absent while they hold nothing.
    EXPECT_THAT(KeysOf(text),
                ElementsAre("handleDuration", "handleFullSource", "avSyncOffsetMs", "pictureExternal",
                            "pictureDisplayId", "pictureQuality", "pictureOutputOffsetMs", "fadeInDuration",
                            "fadeOutDuration", "exportAAFMarkers", "exportAAFVolAuto", "exportAAFSourceChannels",
                            "exportAAFMultichannelTracks", "exportSessionREAPER", "exportSessionPTX",
                            "exportFormatAAF", "exportFormatWAV", "exportWavMixdown", "exportWavStems",
                            "exportWavLayout", "exportWavLUFSIndex", "exportSpatialMode", "spatialAmount",
                            "spatialDiffuse", "audioBufferFrames", "monitorLayout", "monitorBinaural",
                            "monitorGain", "previewTrimDb", "exportWavTracks", "exportWavClips", "exportReverbStem",
                            "varCount", "varChannels", "varSampleRate", "varBitDepth", "varReverb", "varLoop",
                            "varShowAdvanced", "varNameStyle", "varNormalize", "varNormalizeDb", "projectSampleRate",
                            "maxEventDuration", "protectSilence", "chainsImportAsGroup", "embedPrintToken",
                            "writeProvenanceFile", "confidentialDelivery", "extendShortSources",
                            "channelOrderFallback", "showSpectralHeatmap", "scaleType", "scaleRoot", "pitchShiftProb",
                            "freqShiftIntensity", "reverseProb", "fontSizePreset", "fontSizeAuto", "interfaceSizePct",
                            "boldFonts", "theme", "colorByWeight", "showAdvancedInspector", "lastIntensityMode",
                            "autoSaveEnabled", "audioFocusLatched", "autoSaveInterval", "weightColorLow",
                            "weightColorMid", "weightColorHigh", "reverbEnabled", "reverbSize", "reverbDecay",
                            "reverbDamping", "reverbPreDelay", "reverbDiffusion", "reverbModulation", "reverbMacro",
                            "reverbSend0", "reverbSend1", "reverbSend2", "tm_valid", "showLauncherOnStartup",
                            "updateCheckEnabled", "lastUpdateCheck", "lastRunVersion"));
    // The number of decimals belongs to the row: 1.00 for a handle, 0.050 for a fade, 300 for the
    // interval, 0.0150 for the pre-delay. A change of precision changes the bytes of every saved
    // file.
    EXPECT_THAT(text, HasSubstr("handleDuration=1.00\n"));
    EXPECT_THAT(text, HasSubstr("fadeOutDuration=0.050\n"));
    EXPECT_THAT(text, HasSubstr("autoSaveInterval=300\n"));
    EXPECT_THAT(text, HasSubstr("reverbPreDelay=0.0150\n"));
    EXPECT_THAT(text, HasSubstr("weightColorLow=#440154\n"));
    EXPECT_THAT(text, HasSubstr(std::string("lastRunVersion=") + kRunningVersion + "\n"));
}

// Saves, forgets everything, loads and saves again; equal bytes mean that what the first save
// wrote was read back without loss.
TEST_F(PrefsTest, SaveLoadSaveGivesTheSameBytes) {
    Preferences& p = GetPreferences();
    p.handleDuration = 2.5f;
    p.pictureEngineDisabled = true;
    // The largest 64-bit unsigned value, 2 to the power 64 less 1. Reading it as a signed integer
    // or through a floating-point number would not give it back.
    p.pictureDisplayId = 18446744073709551615ull;
    p.audioApi = "alsa";
    p.audioDevice = "USB Audio";
    p.audioBufferFrames = 256;
    p.outputRouting["Speakers|2"] = {1, 0};
    // Twelve channels with the last two swapped, so two-digit entries have to be read as numbers
    // and the order of the list has to be kept.
    p.outputRouting["Big Desk|12"] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10};
    p.varNormalizeDb = -12;
    p.theme = 4;
    p.weightColorHigh = PrefsColor{1, 2, 3, 255};
    p.traceModel.valid = true;
    p.traceModel.totalSpots = 14;
    p.traceModel.w[2] = 0.125f;
    p.traceModel.posCount = 3;
    p.traceModel.negMean[4] = -0.5f;
    p.dismissedUpdateVersion = "2026.10.9";
    // Survives the reload because the save writes the running version as lastRunVersion. A file
    // last written by an older version loads this time as 0.
    p.lastUpdateCheck = 1765700000;
    p.hasUpdate = true;
    // The version has to be newer than the running one, or the load would drop the record together
    // with its notes.
    p.update = UpdateRecord{"2027.1.0", "https://example.invalid/release", "2027-01-02", {"Faster scans", "Fixes"}};
    p.releaseServer = "updates.example.org:8443";
    p.downloadsPage = "https://example.org/get";
    p.recentsRepaired = true;
    GetProjectSession().recentProjects = {"/films/a/a.qxproj", "/films/b/b.qxproj"};

    SavePrefs();
    std::string first = ReadFile(prefsPath_);
    // From here on the values can come from the file alone.
    GetPreferences() = Preferences{};
    GetProjectSession() = ProjectSession{};
    LoadPrefs();
    SavePrefs();
    EXPECT_EQ(ReadFile(prefsPath_), first);
    // Equal bytes would also result if both saves left a row out, so the optional rows are looked
    // for by their text as well.
    EXPECT_THAT(first, HasSubstr("chmap.Speakers|2=1,0\n"));
    EXPECT_THAT(first, HasSubstr("updateAvailableNote=Faster scans\nupdateAvailableNote=Fixes\n"
                                 "recentProject=/films/a/a.qxproj\nrecentProject=/films/b/b.qxproj\n"
                                 "releaseServer=updates.example.org:8443\ndownloadsPage=https://example.org/get\n"
                                 "recentsRepaired=1\n"));
}

// One small prefs file and what must be in memory after it is loaded.
struct ReadCase {
    const char* lines;
    // Sets values ahead of the load and may be null. It tells a refused row that keeps the current
    // value apart from one that falls back to the default.
    std::function<void(Preferences&)> before;
    std::function<void(const Preferences&)> check;
};

// Covers the three fates of a bad value: moved to the nearest limit, replaced by a fixed value, or
// ignored so that the current one stays.
TEST_F(PrefsTest, ReadingRulesPutValuesInRange) {
    // Handles lie in 0.01 to 60, so 90 gives 60, and text or nan gives the low end. An interface
    // size of 0 is a value of its own and is kept, while -3 and 20 both give 50. An unlisted
    // varSampleRate becomes 48000, but an unlisted projectSampleRate leaves the 44100 set before
    // the load. A colour without '#' is likewise ignored, and a repeated chmap row replaces the
    // earlier one, with its empty places skipped.
    const ReadCase cases[] = {
        {"handleDuration=abc\n", nullptr, [](const Preferences& p) { EXPECT_FLOAT_EQ(p.handleDuration, 0.01f); }},
        {"handleDuration=nan\n", nullptr, [](const Preferences& p) { EXPECT_FLOAT_EQ(p.handleDuration, 0.01f); }},
        {"handleDuration=90\n", nullptr, [](const Preferences& p) { EXPECT_FLOAT_EQ(p.handleDuration, 60.0f); }},
        {"autoSaveInterval=10\n", nullptr, [](const Preferences& p) { EXPECT_FLOAT_EQ(p.autoSaveInterval, 30.0f); }},
        {"autoSaveInterval=7200\n", nullptr,
         [](const Preferences& p) { EXPECT_FLOAT_EQ(p.autoSaveInterval, 3600.0f); }},
        {"interfaceSizePct=20\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.interfaceSizePct, 50); }},
        {"interfaceSizePct=0\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.interfaceSizePct, 0); }},
        {"interfaceSizePct=-3\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.interfaceSizePct, 50); }},
        {"varChannels=3\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.varChannels, 1); }},
        {"varChannels=12\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.varChannels, 12); }},
        {"varSampleRate=22050\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.varSampleRate, 48000); }},
        {"projectSampleRate=22050\n", [](Preferences& p) { p.projectSampleRate = 44100; },
         [](const Preferences& p) { EXPECT_EQ(p.projectSampleRate, 44100); }},
        {"pictureQuality=7\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.pictureQuality, 1); }},
        {"varBitDepth=32\n", nullptr, [](const Preferences& p) { EXPECT_EQ(p.varBitDepth, 24); }},
        {"weightColorMid=#21918C\n", [](Preferences& p) { p.weightColorMid = PrefsColor{9, 9, 9, 9}; },
         [](const Preferences& p) { EXPECT_EQ(p.weightColorMid, (PrefsColor{0x21, 0x91, 0x8C, 255})); }},
        {"weightColorMid=21918C\n", [](Preferences& p) { p.weightColorMid = PrefsColor{9, 9, 9, 9}; },
         [](const Preferences& p) { EXPECT_EQ(p.weightColorMid, (PrefsColor{9, 9, 9, 9})); }},
        {"chmap.Speakers|2=1,0\n", nullptr,
         [](const Preferences& p) { EXPECT_EQ(p.outputRouting.at("Speakers|2"), (std::vector<int>{1, 0})); }},
        {"chmap.Speakers|2=\n", nullptr, [](const Preferences& p) { EXPECT_TRUE(p.outputRouting.empty()); }},
        {"chmap.A|2=0,1\nchmap.A|2=,3,,2,\n", nullptr,
         [](const Preferences& p) { EXPECT_EQ(p.outputRouting.at("A|2"), (std::vector<int>{3, 2})); }},
        {"tm_w1=inf\ntm_gainA=0.5\n", nullptr,
         [](const Preferences& p) {
             // An infinite weight is refused and the default 0.4 stays; the row after it is still
             // read.
             EXPECT_FLOAT_EQ(p.traceModel.w[1], 0.4f);
             EXPECT_FLOAT_EQ(p.traceModel.gainA, 0.5f);
         }},
        {"showSpectralHeatmap=1\n", nullptr, [](const Preferences& p) { EXPECT_FALSE(p.showSpectralHeatmap); }},
        {"spatialAmount=0.7\n", nullptr, [](const Preferences& p) { EXPECT_FLOAT_EQ(p.spatialAmount, 0.0f); }},
        {"theme=3\r\nmonitorLayout=9\r\n", nullptr,
         [](const Preferences& p) {
             // The carriage return of a CRLF line end is not part of the value. A layout of 9 is
             // brought down to 2, the highest one.
             EXPECT_EQ(p.theme, 3);
             EXPECT_EQ(p.monitorLayout, 2);
         }},
        {"nonsense\nunknownKey=4\nmaxBackups=3\ntheme=5\n", nullptr,
         [](const Preferences& p) { EXPECT_EQ(p.theme, 5); }},
        {"updateAvailableVersion=2026.11.1\nupdateAvailableNote=old\n", nullptr,
         [](const Preferences& p) {
             // A record that is not newer than the running version is dropped whole, its note rows
             // included.
             EXPECT_FALSE(p.hasUpdate);
             EXPECT_TRUE(p.update.notes.empty());
         }},
        {"updateAvailableVersion=2026.12\nupdateAvailableDate=d\n", nullptr,
         [](const Preferences& p) {
             // 2026.12 is newer although it has one component fewer: 12 is compared with 11 as a
             // number before the missing part matters.
             EXPECT_TRUE(p.hasUpdate);
             EXPECT_EQ(p.update.date, "d");
         }},
        {"lastRunVersion=2026.10.1\nlastUpdateCheck=1765700000\n", nullptr,
         [](const Preferences& p) { EXPECT_EQ(p.lastUpdateCheck, 0); }},
        {"lastRunVersion=2026.11.1\nlastUpdateCheck=1765700000\n", nullptr,
         [](const Preferences& p) { EXPECT_EQ(p.lastUpdateCheck, 1765700000); }},
        {"recentsRepaired=1yes\n", nullptr, [](const Preferences& p) { EXPECT_TRUE(p.recentsRepaired); }},
        {"releaseServer=updates.example.org:8443\ndownloadsPage=https://example.org/get?a=1\n", nullptr,
         [](const Preferences& p) {
             EXPECT_EQ(p.releaseServer, "updates.example.org:8443");
             EXPECT_EQ(p.downloadsPage, "https://example.org/get?a=1");
         }},
        // Anything but a host and port, or an https address, keeps the default.
        {"releaseServer=example.org/evil?\ndownloadsPage=http://example.org/get\n", nullptr,
         [](const Preferences& p) {
             EXPECT_EQ(p.releaseServer, kDefaultReleaseServer);
             EXPECT_EQ(p.downloadsPage, kDefaultDownloadsPage);
         }},
        {"releaseServer=\ndownloadsPage=https://\n", nullptr,
         [](const Preferences& p) {
             EXPECT_EQ(p.releaseServer, kDefaultReleaseServer);
             EXPECT_EQ(p.downloadsPage, kDefaultDownloadsPage);
         }},
        {"releaseServer=example.org:\ndownloadsPage=https://example.org/a b\n", nullptr,
         [](const Preferences& p) {
             // A colon needs a port after it, and an address may not contain a space. The next
             // case refuses 123456, which is beyond the highest port, 65535.
             EXPECT_EQ(p.releaseServer, kDefaultReleaseServer);
             EXPECT_EQ(p.downloadsPage, kDefaultDownloadsPage);
         }},
        {"releaseServer=example.org:123456\n", nullptr,
         [](const Preferences& p) { EXPECT_EQ(p.releaseServer, kDefaultReleaseServer); }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.lines);
        // Cases share one test, and a load keeps what its file does not set, so each case has to
        // start from the defaults.
        GetPreferences() = Preferences{};
        // Calling an empty std::function throws, hence the test before the call.
        if (c.before) c.before(GetPreferences());
        LoadText(c.lines);
        c.check(GetPreferences());
    }
}

// The same check works in both directions: a load ignores entries that are not absolute paths or
// that contain control bytes, and a save leaves them out and logs them.
TEST_F(PrefsTest, RecentEntriesNeedAPathShape) {
    LoadText("recentProject=bare.qxproj\nrecentProject=/ok/a.qxproj\nrecentProject=/bad\x01/b.qxproj\n"
             "recentProject=C:\\films\\c.qxproj\n");
    EXPECT_THAT(GetProjectSession().recentProjects, ElementsAre("/ok/a.qxproj", "C:\\films\\c.qxproj"));

    // The log names an entry by its index from 0, so the second and third entries here appear as 1
    // and 2.
    GetProjectSession().recentProjects = {"/ok/a.qxproj", "bare.qxproj", "/x/y\n.qxproj"};
    testing::internal::CaptureStdout();
    SavePrefs();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("[SavePrefs] Skipping unusable recent project entry 1\n"));
    EXPECT_THAT(log, HasSubstr("[SavePrefs] Skipping unusable recent project entry 2\n"));
    std::string text = ReadFile(prefsPath_);
    EXPECT_THAT(text, HasSubstr("recentProject=/ok/a.qxproj\n"));
    EXPECT_THAT(text, Not(HasSubstr("bare.qxproj")));
}

TEST_F(PrefsTest, LongPathsComeBackWholeAfterASaveAndRestart) {
    // Around the old 1024-byte line buffer, and well past it; the tail of a
    // long line must not read as a setting of its own either.
    for (size_t bytes : {1008u, 1009u, 1023u, 1024u, 3000u}) {
        // The fixed parts take 7 + 7 = 14 bytes, so the path is exactly bytes long. With
        // recentProject= (14 bytes) and the newline, 1008 makes a line of 1023 bytes and 1009 one
        // of 1024, the two sides of the old limit.
        std::string recent = "/films/" + std::string(bytes - 14, 'r') + ".qxproj";
        // The fixed parts take 5 + 8 = 13 bytes. The path ends in text that looks like a setting,
        // which would show up if the line were split.
        std::string folder = "/sfx/" + std::string(bytes - 13, 'l') + "/theme=6";
        ASSERT_EQ(recent.size(), bytes);
        GetPreferences() = Preferences{};
        GetProjectSession().recentProjects = {recent};
        GetPreferences().libraries = {{folder, false, 4}};
        SavePrefs();
        GetPreferences() = Preferences{};
        GetProjectSession() = ProjectSession{};
        LoadPrefs();
        EXPECT_THAT(GetProjectSession().recentProjects, ElementsAre(recent)) << bytes;
        EXPECT_THAT(GetPreferences().libraries, ElementsAre(LibraryPrefEntry{folder, false, 4})) << bytes;
        // 0 is the initial theme; a 6 here would mean that the end of the library path had been
        // read as a row of its own.
        EXPECT_EQ(GetPreferences().theme, 0) << bytes;
    }
}

// Malformed rows may be read in any consistent way, so no particular list is expected. What is
// required is that the first reading is stable: saving it and loading it again gives the same list
// and the same bytes.
TEST_F(PrefsTest, CraftedLibraryListsReadTheSameAfterASave) {
    // Each file's library list must survive load, save, load unchanged.
    const std::vector<std::string> files = {
        "libraryEx=/sfx/Car\riage|1|-1\n",
        "libraryEx=/sfx/Last|0|3\r",
        "libraryEx=/sfx/Last|0|3\r\r\n",
        "libraryEx=|\nlibraryEx=\nlibraryEx=|0\nlibraryEx=5|\n",
        "libraryEx=/a|b|c\nlibraryEx=/a|+2|0042\nlibraryEx=/a|1|99999999999\nlibraryEx=/a||7\n",
        "libraryEx=/dup|1|2\nlibraryEx=/dup|1|2\nlibrary=/old|0|1\n",
        "libraryEx=/" + std::string(1030, 'x') + "|0|9\n",
        "libraryEx=/" + std::string(1010, 'y') + "\rlibraryEx=/z|0|1\n",
    };
    for (const std::string& file : files) {
        GetPreferences() = Preferences{};
        LoadText(file);
        // Copied before the reset below, which empties the list it came from.
        std::vector<LibraryPrefEntry> first = GetPreferences().libraries;
        SavePrefs();
        std::string saved = ReadFile(prefsPath_);
        GetPreferences() = Preferences{};
        LoadPrefs();
        EXPECT_EQ(GetPreferences().libraries, first) << file;
        // The second save is compared with the first rather than with the crafted text, which a
        // save is free to tidy.
        SavePrefs();
        EXPECT_EQ(ReadFile(prefsPath_), saved) << file;
    }
}

// Covers the split between libraries the program already lists, which are changed in place, and
// unknown ones, which are handed over for a scan.
TEST_F(PrefsTest, LibraryEntriesUpdateListedLibrariesAndQueueTheRest) {
    std::vector<LibraryPrefEntry> listed = {{"/sfx/Foley", true, -1}, {"/sfx/Doors", true, 3}};
    std::vector<LibraryPrefEntry> queued;
    PrefsHooks& hooks = GetPrefsHooks();
    // The return value decides the route: true means the entry was found and updated, false makes
    // the load pass it to queueLibraryScan.
    hooks.setListedLibrary = [&](const LibraryPrefEntry& e) {
        for (LibraryPrefEntry& l : listed)
            if (l.path == e.path) {
                l.enabled = e.enabled;
                l.carried = e.carried;
                return true;
            }
        return false;
    };
    hooks.queueLibraryScan = [&](const LibraryPrefEntry& e) { queued.push_back(e); };
    // A save takes its library rows from this hook, so queued entries that were not added to
    // listed are not written.
    hooks.listLibraries = [&] { return listed; };

    // The two fields are taken from the end of the row, so /sfx/Pipe|Name|1|-1 keeps the '|' in
    // its path. A row with no fields, the older library key, and a row with a lone field such as
    // /sfx/One|0 all load as enabled with -1.
    LoadText("libraryEx=/sfx/Foley|0|7\nlibraryEx=/sfx/New\nlibrary=/sfx/Old\n"
             "libraryEx=/sfx/Pipe|Name|1|-1\nlibraryEx=/sfx/One|0\n");
    // Foley was listed, so it took both fields in place and does not appear among the queued ones.
    EXPECT_EQ(listed[0], (LibraryPrefEntry{"/sfx/Foley", false, 7}));
    EXPECT_THAT(queued, ElementsAre(LibraryPrefEntry{"/sfx/New", true, -1}, LibraryPrefEntry{"/sfx/Old", true, -1},
                                    LibraryPrefEntry{"/sfx/Pipe|Name", true, -1},
                                    LibraryPrefEntry{"/sfx/One", true, -1}));

    // A line break in a path would split its row in two, so the save skips the entry and names it
    // by its index, 2.
    listed.push_back({"/sfx/Line\nBreak", true, -1});
    testing::internal::CaptureStdout();
    SavePrefs();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("[SavePrefs] Skipping unusable library entry 2\n"));
    std::string text = ReadFile(prefsPath_);
    EXPECT_THAT(text, HasSubstr("libraryEx=/sfx/Foley|0|7\nlibraryEx=/sfx/Doors|1|3\n"));
    EXPECT_THAT(text, Not(HasSubstr("Break")));
}

// Installs hooks that note each load step in calls, by name.
void RecordLoadSteps(std::vector<std::string>& calls) {
    // The hooks hold a reference to calls, so the vector must outlive every load made while they
    // are installed. A second call redirects all of them to another vector.
    PrefsHooks& hooks = GetPrefsHooks();
    hooks.setEngineSwitches = [&] { calls.push_back("switches"); };
    hooks.setMultichannelFolder = [&](const std::string& f) { calls.push_back("multichannel " + f); };
    hooks.loadBusTemplates = [&] { calls.push_back("bus templates"); };
    hooks.migrateDeliveryTemplates = [&] { calls.push_back("migrate"); };
    hooks.setFontPreset = [&](int preset) { calls.push_back("font " + std::to_string(preset)); };
    hooks.setTheme = [&](int theme) { calls.push_back("theme " + std::to_string(theme)); };
    hooks.applyImGuiStyle = [&] { calls.push_back("style"); };
    hooks.setCompanionSwitches = [&](const Preferences& p) {
        calls.push_back("companions " + std::to_string(p.confidentialDelivery));
    };
    // This hook receives the preferences to change, not just to read. It writes another audioApi
    // back so that a test can see the change is kept, and checks that spatialAmount is 0 by the
    // time audio starts.
    hooks.applyAudio = [&](Preferences& p) {
        EXPECT_FLOAT_EQ(p.spatialAmount, 0.0f);
        calls.push_back("audio " + p.audioApi);
        p.audioApi = "alsa";
    };
    hooks.applyAutomaticFontPreset = [&] { calls.push_back("auto font"); };
    hooks.clearEngineHeatmapView = [&] { calls.push_back("heatmap"); };
    hooks.queueLibraryScan = [&](const LibraryPrefEntry& e) { calls.push_back("queue " + e.path); };
    hooks.applyToOwners = [&](const Preferences&) { calls.push_back("owners"); };
}

// The order is fixed by the load, not by the order of rows in the file. A step moved in the load
// has to be moved here deliberately.
TEST_F(PrefsTest, LoadingRunsItsStepsInOrder) {
    std::vector<std::string> calls;
    RecordLoadSteps(calls);
    LoadText("fontSizePreset=7\ntheme=2\nconfidentialDelivery=1\nboldFonts=0\naudioApi=wasapi\n"
             "libraryEx=/sfx/A|1|-1\n");
    std::string docs = DocumentsFolder();
    // The preset 7 arrives as 2, already limited when the hook sees it. The font is set twice,
    // once before the theme and again after the companion switches, and the library is queued just
    // before the owners are told.
    EXPECT_THAT(calls, ElementsAre("switches", "multichannel " + docs + "/Multichannel", "bus templates", "migrate",
                                   "font 2", "theme 2", "style", "companions 1", "font 2", "audio wasapi",
                                   "auto font", "heatmap", "queue /sfx/A", "owners"));
    // The hook was given wasapi from the file; what it put in its place is what remains.
    EXPECT_EQ(GetPreferences().audioApi, "alsa");
}

// A first start has no file: it runs the steps an empty file runs, the
// audio output's first choice among them.
TEST_F(PrefsTest, AFirstStartWithoutAFileRunsTheStepsOfAnEmptyOne) {
    std::vector<std::string> first, empty;
    RecordLoadSteps(first);
    ASSERT_FALSE(fs::exists(prefsPath_));
    LoadPrefs();
    // The name after the space is empty because no audioApi has been chosen yet.
    EXPECT_THAT(first, Contains("audio "));
    // The audio hook of the first run left alsa behind. Without this reset the second run would
    // record a different audio step and the lists would differ.
    GetPreferences() = Preferences{};
    RecordLoadSteps(empty);
    LoadText("");
    EXPECT_EQ(first, empty);

    // A file there that cannot be read is no first start.
    std::vector<std::string> unreadable;
    RecordLoadSteps(unreadable);
    fs::remove(prefsPath_);
    // A folder in the file's place makes the path exist while reading it as a file fails.
    fs::create_directory(prefsPath_);
    LoadPrefs();
    EXPECT_THAT(unreadable, Not(Contains(StartsWith("audio"))));
    fs::remove(prefsPath_);
}

// A save that fails must leave the old file byte for byte as it was, say so on standard output and
// leave nothing else behind.
TEST_F(PrefsTest, AFailedWriteKeepsThePreviousFile) {
    SavePrefs();
    std::string before = ReadFile(prefsPath_);
    ASSERT_FALSE(before.empty());
    // A full disk.
    Platform::detail::SetWriteFaultHookForTests([](const char*, Platform::detail::WriteStage) { return ENOSPC; });
    // Changes a value first, so a write that got through would alter the bytes compared below.
    GetPreferences().theme = 6;
    testing::internal::CaptureStdout();
    SavePrefs();
    // The fault hook applies to the whole process, so it is removed as soon as the save under test
    // has returned.
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[SavePrefs] write failed - kept the previous prefs file\n");
    EXPECT_EQ(ReadFile(prefsPath_), before);
    // One entry in the folder is the prefs file itself; a leftover temporary file would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(prefsPath_).parent_path()), fs::directory_iterator()), 1);
}

// Without APPDATA there is no path to use, and both calls then do nothing: theme keeps its 5 and
// no file appears at the earlier path.
TEST_F(PrefsTest, NoPrefsPathMeansNothingIsReadOrWritten) {
    Unset("APPDATA");
    GetPreferences().theme = 5;
    SavePrefs();
    LoadPrefs();
    EXPECT_EQ(GetPreferences().theme, 5);
    EXPECT_FALSE(fs::exists(prefsPath_));
}

TEST_F(PrefsTest, RecentsDropsMissingProjectsKeepsUnreadableOnesAndSaves) {
    std::string present = root_ + "/p/present.qxproj";
    fs::create_directories(root_ + "/p");
    WriteFile(present, "{}");
    // A path whose status cannot be read for another reason than absence.
    std::string looping = root_ + "/p/loop.qxproj";
    // A link that points to itself makes the status query fail with too many levels of links,
    // which says nothing about whether the project exists. Such an entry is kept.
    fs::create_symlink(looping, looping);
    // Two of the four are absent: one has no file, the other lies below a regular file, where
    // nothing can be.
    GetProjectSession().recentProjects = {root_ + "/p/gone.qxproj", present, looping,
                                          present + "/not-a-folder/x.qxproj"};
    // Saves by itself when it has dropped something, which is why the file can be read below
    // without a call to SavePrefs.
    PruneRecentProjects();
    EXPECT_THAT(GetProjectSession().recentProjects, ElementsAre(present, looping));
    std::string text = ReadFile(prefsPath_);
    EXPECT_THAT(text, HasSubstr("recentProject=" + present + "\nrecentProject=" + looping + "\n"));

    // With the file gone, a needless save would show by creating it again.
    fs::remove(prefsPath_);
    PruneRecentProjects();  // nothing removed: no save
    EXPECT_FALSE(fs::exists(prefsPath_));
}

// A line feed or carriage return inside a text becomes a space when saved. Otherwise the note here
// would put a theme row of its own into the file.
TEST_F(PrefsTest, UpdateTextsCannotStartNewLines) {
    Preferences& p = GetPreferences();
    p.hasUpdate = true;
    p.update.version = "2099.1";
    p.update.notes = {"one\ntheme=6"};
    p.dismissedUpdateVersion = "2099.0\rx";
    SavePrefs();
    std::string text = ReadFile(prefsPath_);
    EXPECT_THAT(text, HasSubstr("updateAvailableNote=one theme=6\n"));
    EXPECT_THAT(text, HasSubstr("dismissedUpdateVersion=2099.0 x\n"));
}

// Loads a crafted record and saves it, then loads and saves that result; the two saved files must
// match, so a record is either kept both times or dropped both times.
TEST_F(PrefsTest, UpdateTextsWithControlBytesSaveBackTheSame) {
    // Found by fuzzing: the version was compared as read but written with
    // spaces, so the record was kept once and dropped after a save.
    for (const char* file : {"updateAvailableVersion=2\x1b" "autoSaveInterval=\x1b\x1b" "423.1\n",
                             "updateAvailableVersion=9999\x01.0\nupdateAvailableNote=a\x1b" "b\n"}) {
        GetPreferences() = Preferences{};
        LoadText(file);
        SavePrefs();
        const std::string saved = ReadFile(prefsPath_);
        GetPreferences() = Preferences{};
        LoadPrefs();
        SavePrefs();
        EXPECT_EQ(ReadFile(prefsPath_), saved) << file;
    }
}

// Checks the sign of the comparison: 1 when the first version is newer, -1 when it is older, 0
// when they are equal.
TEST(VersionTest, ComparesComponentsAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Both texts exceed the largest 64-bit value. They are named variables because the table
    // stores bare pointers into them, which must stay valid until the loop is done.
    const std::string forty0 = "1" + std::string(40, '0'), twenty9(20, '9');
    const std::string saturated = "2" + std::string(40, '0');
    // Missing components and empty text count as 0, so 1.0 equals 1. Digits are read up to the
    // first other character and the rest is skipped to the next dot: 2b is 2, and 1-rc1.2 is 1
    // then 2. Two components that are both too large compare as equal, although 2 followed by
    // forty zeros is twice the other.
    const Case cases[] = {{"2026.11.2", "2026.11.1", 1},
                          {"2026.9", "2026.11", -1},
                          {"1.0", "1", 0},
                          {"", "1", -1},
                          {"1.2.3", "1.2.3", 0},
                          {"99999999999999999999999", "1", 1},
                          // Long components saturate instead of wrapping.
                          {forty0.c_str(), "9", 1},
                          {twenty9.c_str(), "9", 1},
                          {"18446744073709551615", "18446744073709551614", 1},
                          {forty0.c_str(), saturated.c_str(), 0},
                          // A non-digit ends the component's value.
                          {"2b", "10", -1},
                          {"1-rc1.2", "1.2", 0},
                          {"1.x9", "1.0", 0}};
    for (const Case& c : cases) EXPECT_EQ(CompareVersionStrings(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}
