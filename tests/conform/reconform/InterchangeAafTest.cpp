// AAF files that picture editors and DAWs really write, read as a returned
// session: every file beside expected.json gives the tracks and clips that
// two independent readers find in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "aaf/sdk/AafStorageFile.h"
#include "conform/reconform/AafImportFixture.h"
#include "conform/reconform/AafSessionImport.h"
#include "conform/reconform/AudioComparison.h"
#include "conform/reconform/ReconformPlanBuild.h"
#include "core/FileUtil.h"
#include "core/Json.h"

namespace {

const std::string kInterchangeFolder = std::string(TL_SOURCE_DIR) + "/../shared/data/interchange/aaf";

// One clip as expected.json lists it: track, position and length in the
// track's edit units, edit rate, source, embedded, channel.
struct ListedClip {
    int32_t track = 0;
    int64_t pos = 0;
    int64_t len = 0;
    double rate = 0.0;
    std::string src;
    bool emb = false;
    int32_t ch = -1;
    auto Key() const { return std::tie(track, pos, ch, src, len); }
    bool operator<(const ListedClip& o) const { return Key() < o.Key(); }
};

std::string Text(const ListedClip& c) {
    return std::to_string(c.track) + "@" + std::to_string(c.pos) + "+" + std::to_string(c.len) + " r" +
           std::to_string(c.rate) + " " + c.src + (c.emb ? " emb" : "") + " ch" + std::to_string(c.ch);
}

struct InterchangeFile {
    std::string name;
    JsonDocument expected;
};

JsonDocument ExpectedDocument() {
    std::string text;
    EXPECT_TRUE(ReadWholeFile(kInterchangeFolder + "/expected.json", &text));
    return JsonParse(text);
}

std::vector<ListedClip> ListedClips(const JsonValue& file) {
    std::vector<ListedClip> out;
    for (const JsonValue& c : file.Get("clips").Items()) {
        ListedClip clip;
        clip.track = c.Get("track").AsInt(-1);
        clip.pos = static_cast<int64_t>(c.Get("pos").number);
        clip.len = static_cast<int64_t>(c.Get("len").number);
        clip.rate = c.Get("rate").number;
        clip.src = std::string(c.Get("src").Text());
        clip.emb = c.Get("emb").AsBool(false);
        clip.ch = c.Get("ch").AsInt(-2);
        out.push_back(clip);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The clips read, on the track's own clock (the import adds the session start).
std::vector<ListedClip> ReadClips(const AafImportSession& session) {
    std::vector<ListedClip> out;
    for (const AafImportClip& c : session.clips) {
        ListedClip clip;
        clip.track = c.trackIndex;
        clip.pos = c.timelineStart - Reconform::SecondsToSamples(session.startSeconds, c.editRate);
        clip.len = c.length;
        clip.rate = c.editRate;
        clip.src = c.sourceName;
        clip.emb = c.embedded;
        clip.ch = c.channel;
        out.push_back(clip);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class InterchangeAafTest : public ::testing::Test {
protected:
    void SetUp() override { InstallAafFileStorage(); }
    void TearDown() override { SetAafStorageHooks({}); }
    aafimport::TempFolder folder{"interchange_aaf"};
};

TEST_F(InterchangeAafTest, EveryFileGivesTheTracksAndClipsOtherReadersFind) {
    const JsonDocument expected = ExpectedDocument();
    ASSERT_EQ(expected.Members().size(), 10u);
    for (const JsonMember& member : expected.Members()) {
        const std::string name(member.Name());
        SCOPED_TRACE(name);
        AafImportSession session;
        const bool read = ImportAafSession(kInterchangeFolder + "/" + name, folder.Path(name), session);
        ASSERT_TRUE(read) << (session.notes.empty() ? "" : session.notes.front());
        const std::vector<ListedClip> want = ListedClips(member.value);
        const std::vector<ListedClip> got = ReadClips(session);
        std::string wantText, gotText;
        for (const ListedClip& c : want) wantText += Text(c) + "\n";
        for (const ListedClip& c : got) gotText += Text(c) + "\n";
        EXPECT_EQ(gotText, wantText);
        EXPECT_EQ(session.trackNames.size(), static_cast<size_t>(member.value.Get("sound_tracks").AsInt(-1)));
    }
}

TEST_F(InterchangeAafTest, AMutedClipIsKeptApartAndThePlanSaysItWasMuted) {
    // The editor muted the clip: silence is selected in its place and the clip kept beside it.
    AafImportSession session;
    ASSERT_TRUE(ImportAafSession(kInterchangeFolder + "/MC_Clip_Mute.aaf", folder.Path("mute"), session));
    EXPECT_TRUE(session.clips.empty());
    ASSERT_EQ(session.mutedClips.size(), 1u);
    const AafImportClip& muted = session.mutedClips[0];
    EXPECT_EQ(muted.trackIndex, 0);
    EXPECT_EQ(muted.length, 30);
    EXPECT_EQ(muted.timelineStart - Reconform::SecondsToSamples(session.startSeconds, muted.editRate), 0);
    EXPECT_EQ(muted.sourceName, "1000hz-18dbs16b44.1k.wav");

    const ReconformPlan plan = BuildReconformPlan(session, [](const std::string&, AafImportSession&) { return false; });
    EXPECT_TRUE(plan.items.empty());
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_EQ(plan.warnings[0].rfind("muted in the returned session, not restored: \"", 0), 0u) << plan.warnings[0];
    EXPECT_NE(plan.warnings[0].find(" at 0.000 s"), std::string::npos) << plan.warnings[0];
}

}  // namespace
