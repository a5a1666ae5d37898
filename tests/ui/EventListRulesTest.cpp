// The event list's rules without frames: grouping by folder under the scene
// filter, the layer history's steps and the ban of a channel set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "core/FixedText.h"
#include "edits/ProjectContext.h"
#include "library/MultiMonoGroups.h"
#include "ui/events/EventList.h"
#include "ui/events/LayerJobs.h"
#include "tests/common/TestProject.h"

namespace {

// Length is fixed at one second, so the tests below vary just the two things grouping depends on:
// start time and folder.
SyncEvent ListEvent(float time, const char* folder) {
    SyncEvent e;
    e.time = time;
    e.duration = 1.0f;
    SetFixedText(e.folder, folder);
    return e;
}

std::vector<std::string> Names(const std::vector<EventListGroup>& groups) {
    std::vector<std::string> names;
    for (const EventListGroup& g : groups) names.push_back(g.name);
    return names;
}

TEST(EventListRules, GroupsFollowFoldersTimesAndTheScene) {
    const std::vector<SyncEvent> events = {ListEvent(8.0f, "Cars"), ListEvent(2.0f, ""), ListEvent(4.0f, "Doors"),
                                           ListEvent(9.0f, "Doors"), ListEvent(6.0f, "")};
    // Indexes into events, sorted by start time: event 1 at 2 s, 2 at 4 s, 4 at 6 s, 0 at 8 s, 3
    // at 9 s. Members are indexes into events too, not positions in this list.
    const std::vector<int> order = {1, 2, 4, 0, 3};
    const std::vector<EventListGroup> all = BuildEventListGroups(events, order, nullptr);
    // Groups come in the order of their earliest event, not by name: no folder at 2 s, Doors at 4
    // s, Cars at 8 s. Events without a folder form a group of their own under the empty name.
    EXPECT_EQ(Names(all), (std::vector<std::string>{"", "Doors", "Cars"}));
    EXPECT_EQ(all[0].members, (std::vector<int>{1, 4}));
    EXPECT_EQ(all[1].members, (std::vector<int>{2, 3}));
    EXPECT_EQ(all[1].time, 4.0f);

    SceneMarker scene;
    scene.inTime = 4.0f;
    scene.outTime = 8.0f;
    const std::vector<EventListGroup> inside = BuildEventListGroups(events, order, &scene);
    // The scene from 4 to 8 s drops the events at 2 s and 9 s. The group without a folder now
    // starts at 6 s instead of 2 s, so it moves behind Doors. Doors at 4 s and Cars at 8 s sit
    // exactly on the edges and stay.
    EXPECT_EQ(Names(inside), (std::vector<std::string>{"Doors", "", "Cars"})) << "edges count as inside";
    EXPECT_EQ(inside[0].members, (std::vector<int>{2}));
    EXPECT_EQ(inside[1].members, (std::vector<int>{4}));

    std::vector<SyncEvent> odd = events;
    // Event 1 comes first in the group without a folder. The group's other event at 6 s does not
    // lend it a time, or it would sort between Doors (4 s) and Cars (8 s). NaN compares false with
    // everything, so the sort has to place such a group by a rule of its own.
    odd[1].time = std::numeric_limits<float>::quiet_NaN();
    const std::vector<EventListGroup> nan = BuildEventListGroups(odd, {1, 2, 4, 0, 3}, nullptr);
    EXPECT_EQ(Names(nan), (std::vector<std::string>{"Doors", "Cars", ""})) << "a group without a time goes last";
}

TEST(EventListRules, TheKeyChangesWithWhatTheGroupsShow) {
    std::vector<SyncEvent> events = {ListEvent(1.0f, "A"), ListEvent(2.0f, "")};
    const std::vector<int> order = {0, 1};
    const uint64_t key = EventListGroupKey(events, order, nullptr);
    // The same input must give the same key, or an unchanged list would look changed on each call.
    EXPECT_EQ(key, EventListGroupKey(events, order, nullptr));
    SceneMarker scene;
    scene.outTime = 5.0f;
    EXPECT_NE(key, EventListGroupKey(events, order, &scene));
    SceneMarker later = scene;
    later.outTime = 6.0f;
    EXPECT_NE(EventListGroupKey(events, order, &scene), EventListGroupKey(events, order, &later));
    events[1].time = 3.0f;
    EXPECT_NE(key, EventListGroupKey(events, order, nullptr));
    // The time goes back to its first value so that the folder is the sole difference in the next
    // check.
    events[1].time = 2.0f;
    SetFixedText(events[1].folder, "B");
    EXPECT_NE(key, EventListGroupKey(events, order, nullptr));
    EXPECT_NE(key, EventListGroupKey(events, {0}, nullptr));
}

// Builds a layer whose history runs from the oldest sound, old0, to the newest. A selection of -1
// means that the current sound, "now", is not itself in the list. The name and path stay "now"
// whatever is selected, so the steps below start from -1.
ResultBlock WithHistory(int alternatives, int selected) {
    ResultBlock layer;
    layer.name = "now";
    layer.filepath = "/lib/now.wav";
    for (int i = 0; i < alternatives; ++i) {
        LayerAlternative a;
        a.name = "old" + std::to_string(i);
        a.filepath = "/lib/" + a.name + ".wav";
        layer.alternatives.push_back(a);
    }
    layer.selectedAlternative = selected;
    return layer;
}

TEST(EventListRules, TheHistoryStepsBackAndForth) {
    // At -1 the whole history lies behind the current sound, so there is a previous one if the
    // list holds anything, and no next one. Otherwise the index decides: 0 has nothing before it,
    // the last has nothing after it, and 1 of 3 has both.
    const struct {
        int alternatives, selected;
        bool previous, next;
    } cases[] = {{0, -1, false, false}, {2, -1, true, false}, {2, 0, false, true},
                 {2, 1, true, false},   {3, 1, true, true}};
    for (const auto& c : cases) {
        const ResultBlock layer = WithHistory(c.alternatives, c.selected);
        EXPECT_EQ(HasPreviousSound(layer), c.previous) << c.alternatives << " " << c.selected;
        EXPECT_EQ(HasNextSound(layer), c.next) << c.alternatives << " " << c.selected;
    }

    // The first step back appends "now" behind old0 and old1 and selects index 1. The next selects
    // index 0, where stepping back ends. Two steps forward pass old1 and reach "now" at index 2,
    // the end.
    ResultBlock layer = WithHistory(2, -1);
    layer.muted = true;
    ASSERT_TRUE(StepToPreviousSound(layer));
    EXPECT_EQ(layer.name, "old1");
    EXPECT_EQ(layer.selectedAlternative, 1);
    EXPECT_EQ(layer.alternatives.size(), 3u) << "the current sound is kept";
    // A step brings in a sound that should be heard, so it clears the mute set above.
    EXPECT_FALSE(layer.muted);
    ASSERT_TRUE(StepToPreviousSound(layer));
    EXPECT_EQ(layer.name, "old0");
    EXPECT_FALSE(StepToPreviousSound(layer));
    ASSERT_TRUE(StepToLaterSound(layer));
    ASSERT_TRUE(StepToLaterSound(layer));
    EXPECT_EQ(layer.name, "now");
    EXPECT_EQ(layer.filepath, "/lib/now.wav");
    EXPECT_FALSE(StepToLaterSound(layer));

    // With the list at its limit, the current sound must still be stored on the first step back,
    // or the step forward could not return to "now".
    ResultBlock full = WithHistory(kLayerAlternativesMax, -1);
    ASSERT_TRUE(StepToPreviousSound(full));
    EXPECT_EQ(full.name, "old" + std::to_string(kLayerAlternativesMax - 1)) << "a full history still steps back once";
    ASSERT_TRUE(StepToLaterSound(full));
    EXPECT_EQ(full.name, "now");
}

TEST(EventListRules, ABanCoversTheChannelSet) {
    const std::vector<ChannelMember> set = {{"/lib/rain.L.wav", "idL", 0}, {"/lib/rain.R.wav", "", 1}};
    {
        MultichannelGroupMap& map = GetMultichannelGroupMap();
        // The map is shared by the whole process and guarded by its own mutex. The block ends
        // before BanFile is called, because a std::mutex must not be locked again by the thread
        // that holds it.
        std::lock_guard<std::mutex> lock(map.mutex);
        // Each channel's path leads to the whole set, so banning either channel finds both.
        for (const ChannelMember& m : set) map.members[m.path] = set;
    }
    ProjectContext project;
    ProjectModel& model = project.model;
    for (const char* path : {"/lib/rain.R.wav", "/lib/wind.wav", "/lib/rain.L.wav"}) {
        ResultBlock b;
        b.filepath = path;
        model.blocks.push_back(b);
    }
    model.bannedFiles = {"/lib/old.wav"};
    model.bannedFileIds = {"idOld"};
    // The asked file is listed first, then the rest of its set. The set holds no id for the right
    // channel, so idR comes from the call, while idL comes from the set.
    BanFile(project, "/lib/rain.R.wav", "idR");
    BanFile(project, "/lib/rain.L.wav", "");  // already banned with its set: nothing twice
    {
        MultichannelGroupMap& map = GetMultichannelGroupMap();
        std::lock_guard<std::mutex> lock(map.mutex);
        // The entries are taken out again so that tests running later in this process do not see
        // the set.
        for (const ChannelMember& m : set) map.members.erase(m.path);
    }
    EXPECT_EQ(model.bannedFiles, (std::vector<std::string>{"/lib/old.wav", "/lib/rain.R.wav", "/lib/rain.L.wav"}));
    EXPECT_EQ(model.bannedFileIds, (std::vector<std::string>{"idOld", "idR", "idL"}));
    EXPECT_TRUE(model.blocks[0].muted);
    EXPECT_FALSE(model.blocks[1].muted);
    EXPECT_TRUE(model.blocks[2].muted);

    ProjectContext plainProject;
    ProjectModel& plain = plainProject.model;
    ResultBlock b;
    b.filepath = "/lib/solo.wav";
    plain.blocks = {b, ResultBlock{}};
    // An empty path and id name no file, so nothing may be added to the list.
    BanFile(plainProject, "", "");
    EXPECT_TRUE(plain.bannedFiles.empty());
    BanFile(plainProject, "/lib/solo.wav", "idS");
    EXPECT_EQ(plain.bannedFiles, (std::vector<std::string>{"/lib/solo.wav"}));
    EXPECT_TRUE(plain.blocks[0].muted);
    EXPECT_FALSE(plain.blocks[1].muted) << "a layer without a file is no member of anything";
}

}  // namespace
