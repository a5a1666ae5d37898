#include "build/FindRun.h"

#include <gtest/gtest.h>

#include <string>

#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "library/CandidateFiles.h"

namespace {

LibraryFile& AddFile(SFXLibrary& lib, const std::string& name, const std::string& folder = "/sfx") {
    LibraryFile& f = lib.files.emplace_back();
    f.name = name;
    f.path = folder + "/" + name + ".wav";
    f.duration = 2.0f;
    f.channels = 1;
    for (float& b : f.bands) b = 1.0f;
    return f;
}

void Query(FindState& state, const char* text) { SetFixedText(state.query, text); }

SyncEvent& AddEvent(ProjectModel& model, int32_t shape, const char* keywords) {
    SyncEvent& ev = model.events.emplace_back();
    ev.shape = shape;
    ev.duration = 2.0f;
    ev.weight.fill(0.5f);
    ev.intensity.fill(0.5f);
    SetFixedText(ev.keywords, keywords);
    return ev;
}

const FindHit* HitNamed(const FindState& state, const std::string& name) {
    for (const FindHit& h : state.hits)
        if (h.name == name) return &h;
    return nullptr;
}

}  // namespace

TEST(FindRun, BlankQueryListsNothing) {
    ProjectModel model;
    AddEvent(model, ShapeSpot, "");
    LibraryCollection collection;
    AddFile(collection.libraries.emplace_back(), "Door");
    FindState state;
    state.hits.resize(3);
    state.selectedHit = 2;
    state.queryPending = true;
    Query(state, " \t ");
    RunFindQuery(state, model, collection, 0);
    EXPECT_TRUE(state.hits.empty());
    EXPECT_EQ(state.selectedHit, 0);
    EXPECT_FALSE(state.queryPending);
}

TEST(FindRun, WordsAndScores) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Foley";
    AddFile(lib, "Door Metal");
    AddFile(lib, "Door Wood");
    AddFile(lib, "Hinge", "/sfx/Door");
    AddFile(lib, "Door").keywordText = "metal";
    AddFile(lib, "Door Oak").description = "METAL handle";
    AddFile(lib, "Door Slam", "/sfx/Metal");
    SFXLibrary& off = collection.libraries.emplace_back();
    off.enabled = false;
    AddFile(off, "Door Hidden");
    FindState state;
    Query(state, "DOOR -metal");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 2u);
    EXPECT_EQ(state.hits[0].name, "Door Wood");  // shorter name first at equal words
    EXPECT_NEAR(state.hits[0].score, 150.0f - 0.02f * 9, 1e-4f);
    EXPECT_EQ(state.hits[0].library, "Foley");
    EXPECT_EQ(state.hits[1].name, "Hinge");
    EXPECT_NEAR(state.hits[1].score, 60.0f - 0.02f * 5, 1e-4f);
    Query(state, "door");
    RunFindQuery(state, model, collection, -1);
    ASSERT_FALSE(state.hits.empty());
    EXPECT_EQ(state.hits[0].name, "Door");
    EXPECT_NEAR(state.hits[0].score, 230.0f - 0.02f * 4, 1e-4f);
}

TEST(FindRun, EqualScoresListByName) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    for (const char* name : {"Rain Elm", "Rain Ash", "Rain Oak"}) AddFile(lib, name);
    FindState state;
    Query(state, "rain");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 3u);
    EXPECT_EQ(state.hits[0].score, state.hits[2].score);
    EXPECT_EQ(state.hits[0].name, "Rain Ash");
    EXPECT_EQ(state.hits[1].name, "Rain Elm");
    EXPECT_EQ(state.hits[2].name, "Rain Oak");
}

TEST(FindRun, KeepsTheBest200) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    for (int i = 0; i < 201; ++i) AddFile(lib, "Rain " + std::string(static_cast<size_t>(i), 'x'));
    FindState state;
    Query(state, "rain");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 200u);
    EXPECT_EQ(state.hits.front().name, "Rain ");
    EXPECT_EQ(HitNamed(state, "Rain " + std::string(200, 'x')), nullptr);
}

TEST(FindRun, MultiMonoSetListedOnce) {
    ProjectModel model;
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    const char* suffixes[] = {"R", "L", "C"};
    const int channels[] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        LibraryFile& f = AddFile(lib, std::string("Crowd.") + suffixes[i]);
        f.groupId = 77;
        f.groupChannel = channels[i];
        f.fileId = std::string("id") + suffixes[i];
    }
    AddFile(lib, "Crowd Walla");
    FindState state;
    Query(state, "crowd");
    RunFindQuery(state, model, collection, -1);
    ASSERT_EQ(state.hits.size(), 2u);
    const FindHit* set = HitNamed(state, "Crowd");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->channels, 3);
    EXPECT_EQ(set->path, "/sfx/Crowd.L.wav");
    EXPECT_EQ(set->fileId, "idL");
    ASSERT_EQ(set->members.size(), 3u);
    EXPECT_EQ(set->members[2].path, "/sfx/Crowd.C.wav");
    EXPECT_TRUE(HitNamed(state, "Crowd Walla")->members.empty());
}

TEST(FindRun, ReasonsForTheSelectedEvent) {
    ProjectModel model;
    AddEvent(model, ShapeSpot, "+wood");
    AddEvent(model, ShapeSpot, "");  // no terms: the weight decides
    AddEvent(model, ShapeClip, "+wood");
    AddEvent(model, ShapeBed, "+wood");
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Foley";
    AddFile(lib, "Door Wood").weight = 0.5f;
    AddFile(lib, "Door Banned Wood").fileId = "00000000000000bb";
    AddFile(lib, "Door Steel").weight = 0.5f;
    AddFile(lib, "Door Light").weight = 0.05f;
    SFXLibrary& elsewhere = collection.libraries.emplace_back();
    elsewhere.name = "Ambience";
    elsewhere.groupBinding = 2;  // serves another bus than the Spot's
    AddFile(elsewhere, "Door Far Wood");
    model.bannedFileIds = {"00000000000000bb"};
    model.bannedFiles = {""};

    FindState state;
    Query(state, "door");
    RunFindQuery(state, model, collection, 0);
    ASSERT_EQ(state.hits.size(), 5u);
    EXPECT_EQ(state.hits[0].name, "Door Wood");
    EXPECT_GT(state.hits[0].match, 0.0f);
    EXPECT_EQ(state.hits[0].reason, "");
    EXPECT_EQ(HitNamed(state, "Door Far Wood")->reason, "Not in palette");
    EXPECT_EQ(HitNamed(state, "Door Far Wood")->match, 0.0f);
    EXPECT_EQ(state.hits.back().name, "Door Far Wood");  // unrated files rank last
    EXPECT_EQ(HitNamed(state, "Door Banned Wood")->reason, "Banned");
    EXPECT_EQ(HitNamed(state, "Door Steel")->reason, "Needs +wood");

    RunFindQuery(state, model, collection, 1);
    EXPECT_EQ(HitNamed(state, "Door Light")->reason, "Wrong weight");
    EXPECT_EQ(HitNamed(state, "Door Steel")->reason, "");

    for (int clipOrBed : {2, 3, 99}) {
        RunFindQuery(state, model, collection, clipOrBed);
        ASSERT_EQ(state.hits.size(), 5u);
        for (const FindHit& h : state.hits) {
            EXPECT_EQ(h.reason, "");
            EXPECT_EQ(h.match, 0.0f);
        }
        EXPECT_EQ(state.hits[0].name, "Door Wood");  // text order: shortest name first
    }
}

TEST(FindRun, ASilentFileIsListedAsSilentAndNeverInThePalette) {
    ProjectModel model;
    AddEvent(model, ShapeSpot, "");
    LibraryCollection collection;
    SFXLibrary& lib = collection.libraries.emplace_back();
    lib.name = "Foley";
    LibraryFile& silent = AddFile(lib, "Door Silent");
    silent.sampleRate = 48000.0f;  // measured, at the floor
    LibraryFile& quiet = AddFile(lib, "Door Quiet");
    quiet.sampleRate = 48000.0f;
    quiet.rmsDb = -99.0f;
    AddFile(lib, "Door Unmeasured");  // the level is only the record's default

    FindState state;
    Query(state, "door");
    for (int32_t selected : {-1, 0}) {
        RunFindQuery(state, model, collection, selected);
        ASSERT_EQ(state.hits.size(), 3u) << selected;
        EXPECT_EQ(HitNamed(state, "Door Silent")->reason, "silent") << selected;
        EXPECT_EQ(HitNamed(state, "Door Silent")->match, 0.0f) << selected;
        EXPECT_EQ(HitNamed(state, "Door Quiet")->reason, "") << selected;
        EXPECT_EQ(HitNamed(state, "Door Unmeasured")->reason, "") << selected;
    }
    const std::vector<const LibraryFile*> palette = CandidateFilesForGroup(collection, -1, nullptr);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[0]->name, "Door Quiet");
    EXPECT_EQ(palette[1]->name, "Door Unmeasured");
}
