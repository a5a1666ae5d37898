// The inspector's source rules without frames: the lookups, pan copy and
// paste, the palette filter text and the Save Palette groups and names.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/FixedText.h"
#include "edits/ProjectContext.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "library/MultiMonoGroups.h"
#include "ui/UIState.h"
#include "ui/events/InspectorLookups.h"
#include "ui/events/PanMenu.h"
#include "ui/library/PaletteFilter.h"
#include "ui/library/SavePaletteMode.h"
#include "tests/common/TestProject.h"

namespace {

// Builds a library of mono entries from bare paths. The files need not exist, as the lookups
// tested with it work on the stored entries.
SFXLibrary SourcesLibrary(const std::string& name, const std::vector<std::string>& paths) {
    SFXLibrary lib;
    lib.name = name;
    for (const std::string& p : paths) {
        LibraryFile f;
        f.path = p;
        f.channels = 1;
        lib.files.push_back(f);
    }
    return lib;
}

// Creates a small real file and returns its path. The process ID in the name keeps test runs side
// by side from sharing it, and the temporary stream closes at the end of its statement, so the
// file is complete on return. The caller removes it.
std::string TempFile(const char* name) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              (std::string("tl_sources_") + std::to_string(::getpid()) + "_" + name)).string();
    std::ofstream(path) << "x";
    return path;
}

// The reasons have an order. Having no library comes first, even though the layer's file exists;
// then a path that exists counts as unreadable, a path that is not found as offline, and an empty
// path as no match.
TEST(InspectorSourcesRules, EmptyLayersExplainThemselves) {
    const std::string existing = TempFile("there.wav");
    LibraryCollection none;
    ResultBlock layer;
    layer.filepath = existing;
    EXPECT_EQ(LayerEmptyReason(none, layer), "Empty - add a folder of sounds in the Library");
    LibraryCollection some;
    some.libraries.push_back(SourcesLibrary("Foley", {"/lib/a.wav"}));
    EXPECT_EQ(LayerEmptyReason(some, layer), "Empty - its sound could not be read");
    // This name is not created on disk, so the path is simply missing.
    layer.filepath = existing + ".gone";
    EXPECT_EQ(LayerEmptyReason(some, layer), "Empty - its sound is offline");
    layer.filepath = existing + "/under/a/file.wav";  // ENOTDIR counts as not found
    EXPECT_EQ(LayerEmptyReason(some, layer), "Empty - its sound is offline");
    layer.filepath.clear();
    EXPECT_EQ(LayerEmptyReason(some, layer), "Empty - no sound in your library fits it");
    std::filesystem::remove(existing);
}

TEST(InspectorSourcesRules, AFileInTwoLibrariesBelongsToTheFirst) {
    LibraryCollection c;
    c.libraries.push_back(SourcesLibrary("Foley", {"/lib/x.wav", "/lib/shared.wav"}));
    c.libraries.push_back(SourcesLibrary("Rain", {"/lib/shared.wav", "/lib/y.wav"}));
    EXPECT_EQ(LibraryNameOfFile(c, "/lib/shared.wav"), "Foley");
    EXPECT_EQ(LibraryNameOfFile(c, "/lib/y.wav"), "Rain");
    EXPECT_EQ(LibraryNameOfFile(c, "/lib/none.wav"), "");
    EXPECT_EQ(LibraryNameOfFile(c, ""), "");
    // The list changed behind the index: the search still finds the file.
    std::swap(c.libraries[0], c.libraries[1]);
    EXPECT_EQ(LibraryNameOfFile(c, "/lib/y.wav"), "Rain");
    EXPECT_EQ(LibraryNameOfFile(c, "/lib/shared.wav"), "Rain");
}

TEST(InspectorSourcesRules, ChannelLabelsFollowTheMode) {
    LibraryCollection c;
    SFXLibrary lib = SourcesLibrary("Beds", {"/lib/six.wav", "/lib/four.wav", "/lib/surround.wav", "/lib/st.wav"});
    lib.files[0].channels = 6;
    lib.files[0].layoutCode = kLayout51;
    // Discrete mode outweighs the stored 5.1 layout, so the label is the plain count "6ch".
    lib.files[0].interpretation = kInterpretDiscrete;
    lib.files[1].channels = 4;
    lib.files[1].interpretation = kInterpretAmbisonic;
    lib.files[2].channels = 6;
    lib.files[2].layoutCode = kLayout51;
    lib.files[3].channels = 2;
    lib.files[3].layoutCode = kLayoutStereo;
    // A stored plain count stays a count; an unknown code and Surround mode derive the layout anew.
    for (const char* path : {"/lib/count.wav", "/lib/unknown.wav", "/lib/asked.wav"}) {
        LibraryFile f;
        f.path = path;
        f.channels = 6;
        // The path is a C string, and comparing it to a literal directly would compare addresses.
        // The std::string makes it a comparison of text.
        f.layoutCode = path == std::string("/lib/unknown.wav") ? kLayoutUndetermined : kLayoutChannels;
        f.interpretation = path == std::string("/lib/asked.wav") ? kInterpretSurround : kInterpretAuto;
        lib.files.push_back(f);
    }
    c.libraries.push_back(lib);
    // Labels depend on a map kept outside the collection, so it has to be rebuilt after the files
    // are set up and before the first label is asked for.
    RebuildInterpretationMap(c);
    EXPECT_EQ(SourceChannelLabel(c, "/lib/six.wav"), "6ch");
    EXPECT_EQ(SourceChannelLabel(c, "/lib/four.wav"), "ambisonic");
    EXPECT_EQ(SourceChannelLabel(c, "/lib/surround.wav"), "5.1");
    EXPECT_EQ(SourceChannelLabel(c, "/lib/st.wav"), "stereo");
    EXPECT_EQ(SourceChannelLabel(c, "/lib/count.wav"), "6ch");
    EXPECT_EQ(SourceChannelLabel(c, "/lib/unknown.wav"), "5.1");
    EXPECT_EQ(SourceChannelLabel(c, "/lib/asked.wav"), "5.1");
    EXPECT_EQ(SourceChannelLabel(c, "/lib/other.wav"), "");
    EXPECT_EQ(SourceChannelLabel(c, ""), "");
    // Empties the shared map again, so these paths do not reach later tests.
    RebuildInterpretationMap(LibraryCollection{});
    EXPECT_STREQ(ChannelModeName(0), "Auto");
    EXPECT_STREQ(ChannelModeName(1), "Surround");
    EXPECT_STREQ(ChannelModeName(2), "Discrete (multi-mono)");
    EXPECT_STREQ(ChannelModeName(3), "Ambisonic");
    EXPECT_STREQ(ChannelModeName(7), "Auto");
}

// The expected points lie on 12.5 * (81^x - 1): 0.5 gives 12.5 * 8 = 100, and 1 gives 12.5 * 80 =
// 1000. Input outside 0 to 1 takes the value at the nearer end. NaN is listed apart because
// ordinary comparisons let it slip through a clamp; it must give 0.
TEST(InspectorSourcesRules, ScatterRateScale) {
    struct Case {
        float x, want;
    };
    const Case cases[] = {{0.0f, 0.0f},   {0.5f, 100.0f}, {1.0f, 1000.0f},
                          {3.0f, 1000.0f}, {-0.5f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(ScatterRatePerSecond(c.x), c.want, 1e-3f) << c.x;
    EXPECT_NEAR(ScatterRatePerSecond(0.134f), 10.0f, 0.1f);
}

TEST(InspectorSourcesRules, UnbanningOneChannelUnbansTheSet) {
    const std::vector<ChannelMember> set = {{"/lib/surf.L.wav", "idL", 0}, {"/lib/surf.R.wav", "idR", 1}};
    {
        MultichannelGroupMap& map = GetMultichannelGroupMap();
        // The lock lives only for this block. UnbanFile needs the same map, and holding the mutex
        // across that call could block it.
        std::lock_guard<std::mutex> lock(map.mutex);
        // Each path maps to the full set, so the set can be found from either channel.
        for (const ChannelMember& m : set) map.members[m.path] = set;
    }
    ProjectContext project;
    ProjectModel& model = project.model;
    model.bannedFiles = {"/lib/surf.L.wav", "/lib/other.wav", "/lib/surf.R.wav"};
    // IDs pair with paths by position, and the third path has none. Unbanning takes out positions
    // 0 and 2, so "idL" goes, "idO" stays with its file, and the missing third ID must not be
    // touched.
    model.bannedFileIds = {"idL", "idO"};  // shorter than the list
    EXPECT_TRUE(IsFileBanned(model, "/lib/surf.R.wav"));
    EXPECT_FALSE(IsFileBanned(model, "/lib/surf.r.wav"));
    UnbanFile(project, "/lib/surf.R.wav");
    {
        MultichannelGroupMap& map = GetMultichannelGroupMap();
        std::lock_guard<std::mutex> lock(map.mutex);
        // The map is shared by the whole process, so the two entries are taken out again.
        for (const ChannelMember& m : set) map.members.erase(m.path);
    }
    EXPECT_EQ(model.bannedFiles, (std::vector<std::string>{"/lib/other.wav"}));
    EXPECT_EQ(model.bannedFileIds, (std::vector<std::string>{"idO"}));
    // A path that is not banned leaves the list as it was.
    UnbanFile(project, "/lib/plain.wav");
    EXPECT_EQ(model.bannedFiles.size(), 1u);
}

// Both copies of the path go, at positions 0 and 2, though only the first has an ID. The event
// stays pinned while a file is left, and loses the flag with its last one.
TEST(InspectorSourcesRules, UnpinningAPathTwicePinnedRemovesBoth) {
    SyncEvent e;
    e.pinned = true;
    e.pinnedFiles = {"/a.wav", "/b.wav", "/a.wav"};
    e.pinnedFileIds = {"ia", "ib"};
    UnpinFileFromEvent(e, "/a.wav");
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{"/b.wav"}));
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"ib"}));
    EXPECT_TRUE(e.pinned);
    UnpinFileFromEvent(e, "/b.wav");
    EXPECT_FALSE(e.pinned);
    EXPECT_TRUE(e.pinnedFileIds.empty());
}

TEST(InspectorSourcesRules, PastedPanIsCleanedUp) {
    // The clipboard is shared between tests, so it is emptied before and after.
    GetPanClipboard() = PanClipboard{};
    ProjectContext project;
    ProjectModel& model = project.model;
    model.events.resize(3);
    SyncEvent& source = model.events[0];
    source.panManual = true;
    source.panX = -0.5f;
    source.panY = std::numeric_limits<float>::quiet_NaN();
    source.panZ = 2.0f;
    CopyEventPan(model, 7);  // an invalid index copies nothing
    EXPECT_FALSE(GetPanClipboard().filled);
    CopyEventPan(model, 0);
    ASSERT_TRUE(GetPanClipboard().filled);
    // Index 9 lies past the three events and is passed over, while event 1 still gets its pan.
    PastePanOnto(project, {1, 9});
    EXPECT_TRUE(model.events[1].panManual);
    EXPECT_FLOAT_EQ(model.events[1].panX, -0.5f);
    // NaN falls back to 1, and the 2.0 in panZ is brought down to 1.
    EXPECT_FLOAT_EQ(model.events[1].panY, 1.0f);
    EXPECT_FLOAT_EQ(model.events[1].panZ, 1.0f);
    EXPECT_TRUE(HasUnsavedChanges(project));

    model.events[2].panManual = false;  // automatic pan pastes as automatic
    CopyEventPan(model, 2);
    // Event 1 holds a manual pan from the first paste, so this shows that pasting an automatic one
    // clears the flag and puts the coordinates back to 0, 1, 0.
    PastePanOnto(project, {0, 1});
    for (int i : {0, 1}) {
        EXPECT_FALSE(model.events[i].panManual);
        EXPECT_FLOAT_EQ(model.events[i].panX, 0.0f);
        EXPECT_FLOAT_EQ(model.events[i].panY, 1.0f);
        EXPECT_FLOAT_EQ(model.events[i].panZ, 0.0f);
    }
    GetPanClipboard() = PanClipboard{};
    MarkTestProjectSaved();
}

// An empty text means no filter, so unticking one name writes out the others, and ticking the last
// missing one returns to the empty text. "~none~" stands for nothing ticked. Results come in the
// order of the list, not in the order the names were ticked.
TEST(InspectorSourcesRules, PaletteFilterToggles) {
    const std::vector<std::string> listed = {"Ambience", "Foley", "Rain", "Wind"};
    EXPECT_EQ(ToggledPaletteFilter(listed, "", 1, false), "Ambience,Rain,Wind");
    EXPECT_EQ(ToggledPaletteFilter(listed, "Ambience,Rain,Wind", 1, true), "");
    EXPECT_EQ(ToggledPaletteFilter(listed, "~none~", 0, true), "Ambience");
    // Unticking the last remaining name also gives the empty text, which is the one for no filter.
    EXPECT_EQ(ToggledPaletteFilter(listed, "Rain", 2, false), "");
    EXPECT_EQ(PaletteFilterItems(" Foley ,, Rain "), (std::vector<std::string>{"Foley", "Rain"}));
    EXPECT_EQ(ToggledPaletteFilter(listed, " Foley ,, Rain ", 3, true), "Foley,Rain,Wind");
    EXPECT_EQ(ToggledPaletteFilter(listed, " Foley ,, Rain ", 1, false), "Rain");
    EXPECT_EQ(ToggledPaletteFilter(listed, "Foley,Gone", 0, true), "Ambience,Foley") << "unlisted names drop";
    EXPECT_EQ(ToggledPaletteFilter(listed, "foley", 2, true), "Rain") << "names match with case";
    EXPECT_EQ(PaletteRowLabel("Foley", 1234), "Foley  (1.2k)");
    EXPECT_EQ(PaletteRowLabel("Foley", 999), "Foley  (999)");
    EXPECT_EQ(PaletteRowLabel("Foley", 1000), "Foley  (1.0k)");
}

// Sounds of an event with a preset name form a group under that name. The others are gathered in
// one group named after words found in their file names.
TEST(InspectorSourcesRules, PaletteGroupsFollowRecipesAndSoundWords) {
    ProjectModel model;
    model.events.resize(2);
    SetFixedText(model.events[0].presetName, "Doors");
    for (const char* path : {"/s/creak.wav", "/s/door_slam.wav", "/s/DoorSlam.wav", "/s/door.wav"}) {
        ResultBlock layer;
        // The first file belongs to the event named "Doors", the other three to the event without
        // a name.
        layer.eventIdx = path == std::string("/s/creak.wav") ? 0 : 1;
        layer.filepath = path;
        model.blocks.push_back(layer);
    }
    model.blocks[0].unplayable = true;  // its own file is left out, its band sources are not
    model.blocks[0].alloyMid.filepath = "/s/hinge.wav";
    model.blocks[1].scatterSources.push_back({"/s/hinge.wav", "", ""});  // met before: stays with Doors
    model.events[1].pinnedFiles = {"/s/door.wav", "/s/bolt.wav"};
    const std::vector<PaletteGroup> groups = CollectPaletteGroups(model);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Doors");
    EXPECT_EQ(groups[0].paths, (std::vector<std::string>{"/s/hinge.wav"}));
    EXPECT_EQ(groups[1].name, "door, slam");
    // The four are door_slam, DoorSlam, door and bolt. "door.wav" is both in a layer and pinned
    // but counts once, and "hinge.wav" already went to "Doors".
    EXPECT_EQ(groups[1].count, 4);
    EXPECT_TRUE(groups[1].checked);

    // Digits and single letters do not count as words, so nothing is left to build a name from.
    EXPECT_EQ(UnassignedGroupName({"/s/0001.wav", "/s/x.wav"}), "Project Sounds");
    // Words split at capitals, underscores, dashes, spaces and brackets, and are compared in lower
    // case. The more frequent come first: rain is in three names, wind in two, heavy in one.
    EXPECT_EQ(UnassignedGroupName({"/s/RainHeavy_Wind-01.wav", "/s/rain (wind).wav", "/s/rain.wav"}), "rain, wind, heavy");
    EXPECT_EQ(UnassignedGroupName({"C:\\lib\\glass.wav"}), "Project Sounds") << "only '/' ends a folder";
    // Two names are joined in full; from three on, the first stands with a count of the rest.
    EXPECT_EQ(PaletteNameFor({"Doors", "Rain", "Wind"}), "Doors + 2 more");
    EXPECT_EQ(PaletteNameFor({"Doors", "Rain"}), "Doors + Rain");
    EXPECT_EQ(PaletteNameFor({"Doors"}), "Doors");
    EXPECT_EQ(PaletteNameFor({}), "");
}

}  // namespace
