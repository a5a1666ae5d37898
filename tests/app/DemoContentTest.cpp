/*
 * Checks how demo content reaches the user's documents folder and whether the shipped demo
 * projects can be heard. The first group builds a small source tree, copies it, and compares the
 * files, the list of delivered keys, the recent projects and the pending library folders. That
 * list is what tells an item the user deleted from one that is new. The later groups scan the real
 * demo library, build each demo project's events into layers, render them and measure peaks. The
 * last test follows one scatter layer from playback through a delivery render to exported files.
 */
#include "app/DemoContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include <sndfile.h>

#include "DemoProjects.h"
#include "app/ShellState.h"
#include "build/BuildRun.h"
#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "delivery/variations/VariationsExport.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "engine/ScatterAudioCache.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScan.h"
#include "platform/Images.h"
#include "project/ProjectFile.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh source tree under root_ and a documents folder to copy into. The tree
// holds the awkward cases too: a hidden file, a project folder without a project file, and an
// untidy launcher list.
class DemoContentTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        src_ = root_ + "/program/DemoContent";
        docs_ = DocumentsFolder();
        ResetShared();
        Put("Recipes/Rain.qxrecipe", "rain");
        Put("Recipes/Wind.qxrecipe", "wind");
        // A name with a leading dot is not a demo item: it is neither copied nor listed.
        Put("Recipes/.hidden.qxrecipe", "never");
        Put("Chains/Radio.qxchain", "radio");
        Put("Projects/Harbour/Harbour.qxproj", "harbour");
        Put("Projects/Harbour/Audio/gull.wav", "RIFF");
        Put("Projects/Alley/Alley.qxproj", "alley");
        // Scraps has no Scraps.qxproj, so it is copied like other folders but does not become a
        // recent project.
        Put("Projects/Scraps/notes.txt", "no project here");
        Put("Libraries/Footsteps/step1.wav", "RIFF");
        // Holds a comment, padding, a carriage return, a blank line and a name with no project.
        // Only Harbour should have an effect on the order.
        Put("launcher_order.txt", "# shown first\n  Harbour \r\n\nNotThere\n");
    }
    void TearDown() override {
        ResetShared();
        UserFolderEnv::TearDown();
    }
    // These objects outlive a single test, so they are reset both before and after each one.
    static void ResetShared() {
        GetPreferences().recentsRepaired = false;
        GetProjectSession().recentProjects.clear();
        PendingLibraryFolders().clear();
        GetShellState().recentListChanged = false;
    }
    void Put(const std::string& relative, const std::string& bytes) {
        const fs::path path = fs::path(src_) / relative;
        fs::create_directories(path.parent_path());
        WriteFile(path.string(), bytes);
    }
    std::string Doc(const std::string& relative) const { return docs_ + "/" + relative; }
    bool Has(const std::string& relative) const { return fs::exists(Doc(relative)); }
    std::string List() const { return ReadFile(Doc(kDemoListName)); }
    // Runs the copy step alone and returns its result, so that a test can check the count of
    // copied items directly.
    DemoInstallResult Copy(bool restore) {
        return CopyDemoItems(src_, docs_, restore, fs::file_time_type::clock::now());
    }

    std::string src_, docs_;
};

// The expected list after a full copy. Recipes and chains are keyed by file, projects and
// libraries by their folder, which makes seven sorted keys for the tree from SetUp.
const char* const kAllKeys =
    "# Tessaloom demo items delivered\n"
    "Chains/Radio.qxchain\n"
    "Libraries/Footsteps\n"
    "Projects/Alley\n"
    "Projects/Harbour\n"
    "Projects/Scraps\n"
    "Recipes/Rain.qxrecipe\n"
    "Recipes/Wind.qxrecipe\n";

TEST_F(DemoContentTest, FirstStartCopiesEveryCategoryListsTheKeysAndSeedsTheRecents) {
    // An entry that was there before must survive, placed after the demo projects.
    GetProjectSession().recentProjects = {"/films/reel1.qxproj"};
    InstallDemoContentFrom(src_, false);
    for (const char* item : {"Recipes/Rain.qxrecipe", "Recipes/Wind.qxrecipe", "Chains/Radio.qxchain",
                             "Projects/Harbour/Audio/gull.wav", "Projects/Alley/Alley.qxproj",
                             "Projects/Scraps/notes.txt", "Libraries/Footsteps/step1.wav"})
        EXPECT_TRUE(Has(item)) << item;
    EXPECT_FALSE(Has("Recipes/.hidden.qxrecipe"));
    EXPECT_EQ(ReadFile(Doc("Projects/Harbour/Harbour.qxproj")), "harbour");
    EXPECT_EQ(List(), kAllKeys);

    // Launcher order first (Harbour), then the rest by name; the project
    // folder without its named file is not offered.
    const std::string harbour = Doc("Projects/Harbour/Harbour.qxproj");
    const std::string alley = Doc("Projects/Alley/Alley.qxproj");
    EXPECT_EQ(GetProjectSession().recentProjects, (std::vector<std::string>{harbour, alley, "/films/reel1.qxproj"}));
    EXPECT_TRUE(GetPreferences().recentsRepaired);
    EXPECT_TRUE(GetShellState().recentListChanged);
    // The library folder is only queued here, under its path in the documents folder and not the
    // one in the source.
    ASSERT_EQ(PendingLibraryFolders().size(), 1u);
    EXPECT_EQ(PendingLibraryFolders()[0].folder, Doc("Libraries/Footsteps"));
}

TEST_F(DemoContentTest, SecondStartCopiesNothingAndLeavesTheListAlone) {
    InstallDemoContentFrom(src_, false);
    // The inode identifies the file itself. A list replaced by a newly written file would normally
    // show a different number.
    struct stat before {};
    ASSERT_EQ(::stat(Doc(kDemoListName).c_str(), &before), 0);
    // Emptied so that anything found later was queued by the second start.
    PendingLibraryFolders().clear();
    const std::vector<std::string> recents = GetProjectSession().recentProjects;

    EXPECT_EQ(Copy(false).copied, 0);
    InstallDemoContentFrom(src_, false);
    struct stat after {};
    ASSERT_EQ(::stat(Doc(kDemoListName).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not rewritten";
    EXPECT_EQ(GetProjectSession().recentProjects, recents);
    EXPECT_TRUE(PendingLibraryFolders().empty());
}

TEST_F(DemoContentTest, ADeletedRecipeStaysDeletedUntilRestoredAndEditsAreNeverOverwritten) {
    Copy(false);
    fs::remove(Doc("Recipes/Rain.qxrecipe"));
    WriteFile(Doc("Projects/Harbour/Harbour.qxproj"), "edited");
    // Rain's key is still listed, so its missing file counts as deleted by the user and is not
    // copied again.
    EXPECT_EQ(Copy(false).copied, 0);
    EXPECT_FALSE(Has("Recipes/Rain.qxrecipe"));

    // Restoring ignores the listed keys but still skips what exists. Only Rain is missing, so one
    // item is copied, and the edited Harbour is neither overwritten nor reported as a new project.
    const DemoInstallResult restored = Copy(true);
    EXPECT_EQ(restored.copied, 1);
    EXPECT_EQ(ReadFile(Doc("Recipes/Rain.qxrecipe")), "rain");
    EXPECT_TRUE(restored.projects.empty());
    EXPECT_EQ(ReadFile(Doc("Projects/Harbour/Harbour.qxproj")), "edited");
    EXPECT_EQ(List(), kAllKeys);
}

TEST_F(DemoContentTest, ANewRecipeIsCopiedAloneAndAppended) {
    Copy(false);
    WriteFile(Doc("Recipes/Wind.qxrecipe"), "mine");
    Put("Recipes/Thunder.qxrecipe", "thunder");
    // Thunder is the only item without a key, so the count is 1 and the user's version of Wind
    // stays.
    const DemoInstallResult result = Copy(false);
    EXPECT_EQ(result.copied, 1);
    EXPECT_EQ(ReadFile(Doc("Recipes/Thunder.qxrecipe")), "thunder");
    EXPECT_EQ(ReadFile(Doc("Recipes/Wind.qxrecipe")), "mine");
    // The new key goes to its sorted place between Rain and Wind, not to the end of the list.
    EXPECT_NE(List().find("Recipes/Thunder.qxrecipe\nRecipes/Wind.qxrecipe\n"), std::string::npos) << List();
}

TEST_F(DemoContentTest, AListWithAWrongHeaderCountsAsMissing) {
    fs::create_directories(docs_);
    // Under a valid header these two keys would keep both recipes from being copied.
    WriteFile(Doc(kDemoListName), "# another program\nRecipes/Rain.qxrecipe\nRecipes/Wind.qxrecipe\n");
    WriteFile(Doc(".keep"), "");
    fs::create_directories(Doc("Recipes"));
    WriteFile(Doc("Recipes/Wind.qxrecipe"), "mine");
    const DemoInstallResult result = Copy(false);
    EXPECT_TRUE(Has("Recipes/Rain.qxrecipe")) << "the damaged list did not keep it away";
    EXPECT_EQ(ReadFile(Doc("Recipes/Wind.qxrecipe")), "mine");
    // Of the seven items only Wind exists already, which leaves six to copy. Wind still gets its
    // key, so the new list is complete.
    EXPECT_EQ(result.copied, 6);
    EXPECT_EQ(List(), kAllKeys);
}

TEST_F(DemoContentTest, TheListIsReadTrimmedAndOnlyUnderItsHeader) {
    fs::create_directories(docs_);
    std::set<std::string> keys;
    EXPECT_FALSE(ReadDeliveredDemoItems(Doc(kDemoListName), keys)) << "no file";
    // Blanks and carriage returns around the header and the keys are dropped, empty lines are
    // skipped, and the last key needs no newline.
    WriteFile(Doc(kDemoListName), " # Tessaloom demo items delivered \r\n\t Recipes/A \r\n\n  \nChains/B");
    EXPECT_TRUE(ReadDeliveredDemoItems(Doc(kDemoListName), keys));
    EXPECT_EQ(keys, (std::set<std::string>{"Chains/B", "Recipes/A"}));
    keys.clear();
    // The header must match in full: this one is only its beginning, so the key below it is not
    // read.
    WriteFile(Doc(kDemoListName), "# Tessaloom demo items\nRecipes/A\n");
    EXPECT_FALSE(ReadDeliveredDemoItems(Doc(kDemoListName), keys));
    EXPECT_TRUE(keys.empty());
}

TEST_F(DemoContentTest, LauncherOrderThenTheRestWithoutRegardToCase) {
    // The line "#Zed" is a comment even though a project has that name. The list thus gives mid
    // and Zed, and the rest follow by name: #Zed, Alpha, beta.
    Put("launcher_order.txt", "#Zed\nmid\n\n Zed\n");
    EXPECT_EQ(OrderByLauncherList({"beta", "Zed", "Alpha", "mid", "#Zed"}, src_),
              (std::vector<std::string>{"mid", "Zed", "#Zed", "Alpha", "beta"}));
    // Without the list everything is sorted by name. Comparing plain bytes would put the capital C
    // first, so the expected a, b, C shows that case is ignored.
    fs::remove(fs::path(src_) / "launcher_order.txt");
    EXPECT_EQ(OrderByLauncherList({"b", "C", "a"}, src_), (std::vector<std::string>{"a", "b", "C"}));
}

TEST_F(DemoContentTest, NothingWithoutASourceOrADocumentsFolder) {
    // A missing source must not leave a list behind.
    EXPECT_EQ(CopyDemoItems(root_ + "/nowhere", docs_, false, fs::file_time_type::clock::now()).copied, 0);
    EXPECT_FALSE(fs::exists(Doc(kDemoListName)));
    EXPECT_EQ(CopyDemoItems(src_, "", false, fs::file_time_type::clock::now()).copied, 0);
}

TEST_F(DemoContentTest, CopiesCarryTheInstallTime) {
    // Two days back, so the time of the copying itself cannot match by chance.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    CopyDemoItems(src_, docs_, false, when);
    // The folder is checked too: creating entries in it changes its own time, so that time has to
    // be set after its contents are in place.
    for (const char* item : {"Recipes/Rain.qxrecipe", "Projects/Harbour", "Projects/Harbour/Audio/gull.wav"})
        EXPECT_EQ(fs::last_write_time(Doc(item)), when) << item;
}

}  // namespace

namespace {

// Every event of each demo project, built against the demo library, gets layers.
TEST(DemoProjectsTest, EveryDemoEventBuildsIntoLayers) {
    libtest::TempDir indexes;
    LibraryCollection collection;
    // A failed ASSERT in a helper returns only from that helper. The wrapper ends this test as
    // well, instead of going on with a half-filled collection.
    ASSERT_NO_FATAL_FAILURE(demotest::ScanDemoLibrary(collection, indexes.path.string()));

    int projects = 0;
    for (const char* name : demotest::kDemoProjects) {
        ProjectModel model;
        ASSERT_NO_FATAL_FAILURE(demotest::ReadDemoProject(name, model));
        BuildEvents(model, collection, -1, -1.0f, -1.0f, false, true, 0);
        for (size_t i = 0; i < model.events.size(); ++i) {
            // Layers of all events lie in one array and name their event by index, so an event
            // without a matching block got none.
            const bool layered = std::any_of(model.blocks.begin(), model.blocks.end(),
                                             [i](const ResultBlock& b) { return b.eventIdx == static_cast<int32_t>(i); });
            EXPECT_TRUE(layered) << name << ": \"" << model.events[i].keywords << "\" got no layers";
        }
        ++projects;
    }
    // Guards against an empty project list, with which the loop would pass without checking
    // anything.
    EXPECT_EQ(projects, 2);
}

// Largest absolute sample value, or 0 for an empty buffer, so a voice without audio counts as
// silent.
float Peak(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    return peak;
}

std::string FileOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// What a user hears of each demo: every layer sounds (none is left "Empty"),
// the Machine Room's hum is heard well above the floor, and a door slam is
// made of door material, never of the bell.
TEST(DemoProjectsTest, EveryDemoLayerSoundsAndTheSlamHoldsNoBell) {
    libtest::TempDir indexes;
    LibraryCollection collection;
    ASSERT_NO_FATAL_FAILURE(demotest::ScanDemoLibrary(collection, indexes.path.string()));
    constexpr int kRate = 48000;
    for (const char* name : demotest::kDemoProjects) {
        ProjectModel model;
        ASSERT_NO_FATAL_FAILURE(demotest::ReadDemoProject(name, model));
        BuildEvents(model, collection, -1, -1.0f, -1.0f, false, true, 0);
        for (size_t i = 0; i < model.events.size(); ++i) {
            const std::string words(FixedTextView(model.events[i].keywords));
            for (const ResultBlock& layer : model.blocks) {
                // model.blocks mixes the layers of all events, so those of other events are passed
                // over.
                if (layer.eventIdx != static_cast<int32_t>(i)) continue;
                EXPECT_FALSE(layer.isSketch) << name << ": a layer of \"" << words << "\" is empty";
                if (words == "door slam") {
                    // The file name has to begin with door_slam; having it somewhere later in the
                    // name is not enough.
                    EXPECT_EQ(FileOf(layer.filepath).rfind("door_slam", 0), 0u)
                        << name << ": the slam holds " << FileOf(layer.filepath);
                }
            }
            AudioMixerState playback;
            RenderEventVoices(playback, static_cast<int32_t>(i), model.blocks, kRate, model.events, model.scaleType,
                              model.scaleRoot);
            float peak = 0.0f;
            // Takes the loudest voice, measured on its left channel alone. The limit of 0.03 is
            // about -30 dB below full scale.
            for (const CachedAudio& voice : playback.voices) peak = std::max(peak, Peak(voice.samplesLeft));
            EXPECT_GT(peak, 0.03f) << name << ": \"" << words << "\" plays near silence";
        }
    }
}


// "Footstep Gravel" in "Night Street" scatters a 0.3 s source with slices of
// 0.5 s: its delivery render is the one playback makes, and its variations sound.
class DemoDeliveryTest : public UserFolderEnv {
protected:
    // The scatter cache is shared by the process, so audio rendered here must not be found by
    // later tests.
    void TearDown() override {
        GetScatterAudioCache().Clear();
        UserFolderEnv::TearDown();
    }
};

TEST_F(DemoDeliveryTest, TheFootstepScatterDeliversWhatPlaybackRenders) {
    libtest::TempDir indexes;
    LibraryCollection collection;
    ASSERT_NO_FATAL_FAILURE(demotest::ScanDemoLibrary(collection, indexes.path.string()));
    ProjectModel model;
    ASSERT_NO_FATAL_FAILURE(demotest::ReadDemoProject("Night Street", model));
    BuildEvents(model, collection, -1, -1.0f, -1.0f, false, true, 0);
    // Stays -1 when no event has these keywords, which the check below catches before it is used
    // as an index.
    int32_t footsteps = -1;
    for (size_t i = 0; i < model.events.size(); ++i)
        if (std::string(FixedTextView(model.events[i].keywords)) == "footstep gravel") footsteps = int32_t(i);
    ASSERT_GE(footsteps, 0);
    const SyncEvent& event = model.events[size_t(footsteps)];
    ASSERT_EQ(event.shape, ShapeScatter);
    const auto layer = std::find_if(model.blocks.begin(), model.blocks.end(), [&](const ResultBlock& b) {
        return b.eventIdx == footsteps && b.procMode == ProcScatter;
    });
    ASSERT_NE(layer, model.blocks.end());
    ASSERT_FALSE(layer->scatterHits.empty());
    for (const ScatterHit& hit : layer->scatterHits) {
        // The slice asked for is longer than the source: it is cut to the source.
        EXPECT_LT(hit.sliceLength, event.scatterLength);
        // A slice starting at 0.1 may last 0.2 at most, as the source ends at 0.3. The small
        // margin allows for float rounding.
        EXPECT_LE(hit.sliceStart + hit.sliceLength, 0.3f + 1e-4f);
    }

    constexpr int kRate = 48000;
    // Makes playback render the slices itself rather than take them from an earlier test's cache.
    GetScatterAudioCache().Clear();
    AudioMixerState playback;
    RenderEventVoices(playback, footsteps, model.blocks, kRate, model.events, model.scaleType, model.scaleRoot);
    // The event must give exactly one voice, so voices[0] is the scatter layer found above.
    ASSERT_EQ(playback.voices.size(), 1u);
    const CachedAudio& played = playback.voices[0];
    EXPECT_GT(Peak(played.samplesLeft), 0.05f);

    // The delivery renders the layer again from nothing, as for a released voice.
    GetScatterAudioCache().Clear();
    // The copy keeps the voice's settings but loses its samples, so whatever is compared below
    // must come from FillVoice.
    CachedAudio delivered = played;
    delivered.samplesLeft.clear();
    delivered.samplesRight.clear();
    playback.FillVoice(delivered, *layer, kRate, true);
    // Compared exactly, without a tolerance: rendering the same layer twice must give the same
    // samples, random-looking hits included.
    EXPECT_EQ(delivered.samplesLeft, played.samplesLeft);
    EXPECT_EQ(delivered.samplesRight, played.samplesRight);

    auto live = std::make_unique<AudioMixerState>();
    live->reverb.enabled = false;
    Preferences prefs;
    prefs.varCount = 2;
    prefs.varChannels = 2;
    // Normalizing could lift a nearly silent file above the peak limit checked below.
    prefs.varNormalize = false;
    VariationsContext context;
    // The context holds plain pointers, so model, collection, live and prefs must stay alive until
    // the export returns.
    context.model = &model;
    context.collection = &collection;
    context.live = live.get();
    context.prefs = &prefs;
    context.print = PrintContext{&model, &collection, live.get(), &prefs, "", "", 0.0f};
    context.appVersion = "test";
    // A folder of its own, so the files counted later can only come from this export.
    libtest::TempDir out;
    VariationRequest request;
    request.events = {footsteps};
    request.name = "footsteps";
    request.folder = out.path.string();
    const VariationsResult result = ExportVariations(context, request);
    // One event with varCount 2 gives two files, and neither may be counted as silent.
    EXPECT_EQ(result.written, 2u);
    EXPECT_EQ(result.silent, 0u);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(out.path)) {
        wavfixture::OpenSoundFile file(entry.path().string());
        ASSERT_NE(file.handle, nullptr) << entry.path();
        // The samples are interleaved, so the buffer needs frames times channels. sf_readf_float
        // counts in frames, which is why its result is compared with frames alone.
        std::vector<float> samples(size_t(file.info.frames * file.info.channels));
        ASSERT_EQ(sf_readf_float(file.handle, samples.data(), file.info.frames), file.info.frames);
        EXPECT_GT(Peak(samples), 0.05f) << entry.path();
        ++files;
    }
    // Checks the folder itself, since result.written is only what the export says about its work.
    EXPECT_EQ(files, 2);
}

}  // namespace
