// Re-edits of a film cut from shots as an editor's would be: ffmpeg's
// generated pictures (patterns, fractals, cellular automata, bars with grain
// and a hue drift, a near-flat grey drifting slowly), written as H.264, then
// cut again from the same shots (3 s put in front, two 8 s shots swapped, 5 s
// taken out of the 10 s shot) and written again. The conform runs as the app
// runs it, and every event must land where its frames went.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "conform/NewCutMapping.h"
#include "conform/PictureConform.h"
#include "conform/match/MovedShots.h"
#include "conform/PictureUpdate.h"
#include "conform/update/ApplyUpdate.h"
#include "conform/update/UpdateNotes.h"
#include "core/Activity.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "edits/ProjectContext.h"
#include "tests/conform/ConformReset.h"
#include "tests/conform/match/SyntheticPictures.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/video/VideoTestClips.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace shotswap {

struct Shot {
    const char* source;  // a lavfi graph
    int seconds;
};

// A stretch of one shot, in frames.
struct Piece {
    int shot;
    int first;
    int end;
};

std::string Graph(const Shot& shot, int fps) {
    std::string g = shot.source;
    const std::string rate = std::to_string(fps);
    for (size_t at; (at = g.find("$R")) != std::string::npos;) g.replace(at, 2, rate);
    return g;
}

// Shot 6 is new material; shot 7 is so flat that its frames carry no
// pattern to follow, only their tone.
const std::vector<Shot> kShots = {
    {"testsrc2=size=160x90:rate=$R", 8},
    {"color=c=0x707070:size=40x24:rate=$R,format=yuv420p,geq=lum='114+7*cos(X/6-T*0.3)*sin(Y/8+1)':cb=126:cr=131,"
     "scale=160x90,noise=alls=6:allf=t:all_seed=4",
     8},
    {"mandelbrot=size=160x90:rate=$R", 8},
    {"life=size=160x90:rate=$R:seed=5:mold=10:ratio=0.2:death_color=#203040:life_color=#c0a060", 10},
    {"smptehdbars=size=160x90:rate=$R,format=yuv420p,noise=alls=25:allf=t+u:all_seed=3,hue=H=0.4*t", 8},
    {"cellauto=size=160x90:rate=$R:rule=90:seed=7:random_fill_ratio=0.4", 8},
    {"testsrc2=size=160x90:rate=$R,hue=H=2*t,zoompan=z='1.2+0.002*on':d=1:s=160x90:fps=$R", 3},
    {"color=c=0x505050:size=40x24:rate=$R,format=yuv420p,geq=lum='74+4*sin(X/10+T*0.2)*cos(Y/8)':cb=128:cr=128,"
     "scale=160x90,noise=alls=4:allf=t:all_seed=5",
     8},
};

std::vector<std::string> CutArgs(const std::vector<Piece>& pieces, int fps, int quality = 0) {
    std::vector<std::string> args;
    std::string graph, joined;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Shot& shot = kShots[static_cast<size_t>(pieces[k].shot)];
        args.insert(args.end(), {"-f", "lavfi", "-t", std::to_string(shot.seconds), "-i", Graph(shot, fps)});
        const std::string n = std::to_string(k);
        graph += "[" + n + ":v]trim=start_frame=" + std::to_string(pieces[k].first) +
                 ":end_frame=" + std::to_string(pieces[k].end) + ",setpts=PTS-STARTPTS,setsar=1[p" + n + "];";
        joined += "[p" + n + "]";
    }
    graph += joined + "concat=n=" + std::to_string(pieces.size()) + ":v=1[out]";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[out]"});
    args.insert(args.end(), testclips::kH264.begin(), testclips::kH264.end());
    // A coarser export: a higher constant rate factor, or quantiser where there is no H.264 encoder.
    if (quality > 0) {
        const bool x264 = std::find(testclips::kH264.begin(), testclips::kH264.end(), "libx264") != testclips::kH264.end();
        args.insert(args.end(), {x264 ? "-crf" : "-q:v", std::to_string(x264 ? quality : quality / 3)});
    }
    return args;
}

// A stretch of one shot in seconds of the shot.
struct Take {
    int shot;
    double first;
    double end;
};

struct Variant {
    const char* name;
    int fps;
    std::vector<int> shots;  // of the first cut, whole
    std::vector<Take> second;
    int quality = 0;  // of the second cut's export; 0: as the first
};

std::vector<Piece> Frames(const std::vector<Take>& takes, int fps) {
    std::vector<Piece> pieces;
    for (const Take& t : takes)
        pieces.push_back(
            {t.shot, static_cast<int>(std::lround(t.first * fps)), static_cast<int>(std::lround(t.end * fps))});
    return pieces;
}

// Where old time t of the first cut lies in the second, or a negative time
// when its picture was left out.
double NewTimeOf(const std::vector<Take>& first, const std::vector<Take>& second, double t) {
    double at = 0.0;
    for (const Take& take : first) {
        const double length = take.end - take.first;
        if (t < at + length) {
            const double u = take.first + t - at;
            double to = 0.0;
            for (const Take& n : second) {
                if (n.shot == take.shot && u >= n.first && u < n.end) return to + u - n.first;
                to += n.end - n.first;
            }
            return -1.0;
        }
        at += length;
    }
    return -1.0;
}

struct ShotSwapVideoTest : UserFolderEnv {
    ProjectContext context_;
    ProjectModel& model = context_.model;
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        UserFolderEnv::SetUp();
        ClearUndoHistory(context_);
        ResetPictureConformForTest();
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        GetVideoPlayer() = VideoPlayer{};
        PictureConformHooks hooks;
        hooks.requestPictureLoad = [this](const std::string& path, float start) {
            loadedPath = path;
            loadedStart = start;
        };
        SetPictureConformHooks(hooks);
    }
    void TearDown() override {
        ResetPictureConformForTest();
        SetPictureConformHooks({});
        ClearUndoHistory(context_);
        GetVideoPlayer() = VideoPlayer{};
        GetActivityNotes().clear();
        UserFolderEnv::TearDown();
    }
    int AddEvent(int32_t shape, float time, float duration, std::vector<std::pair<float, float>> layers) {
        SyncEvent e;
        e.shape = shape;
        e.time = time;
        e.duration = duration;
        model.events.push_back(e);
        const int index = static_cast<int>(model.events.size()) - 1;
        for (const auto& [start, length] : layers) {
            ResultBlock layer;
            layer.eventIdx = index;
            layer.startTime = start;
            layer.duration = length;
            model.blocks.push_back(layer);
        }
        model.hasBlocks = true;
        return index;
    }
    // Conforms the project from picture a to picture b as the app does: the
    // match in the background, then the update once b plays.
    void Conform(const std::string& a, const std::string& b) {
        VideoPlayer& player = GetVideoPlayer();
        player = VideoPlayer{};
        player.loaded = true;
        player.currentPath = a;
        player.startTime = 0.0f;
        ConformBegin(context_.model, b, {});
        PictureConformState& c = GetPictureConformState();
        for (int i = 0; i < 60000 && c.state.load() != ConformFinished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(c.state.load(), ConformFinished);
        PollPictureConform(context_, false);
        ASSERT_TRUE(GetPictureUpdate().pending) << GetStatusToast().text;
        ASSERT_EQ(loadedPath, b);
        player.currentPath = b;
        player.startTime = loadedStart;
        ApplyPendingPictureUpdate(context_, true);
        SyncConformActivity(context_);
    }
    std::string loadedPath;
    float loadedStart = -1.0f;
};

TEST_F(ShotSwapVideoTest, EveryShotsEventsFollowItsFramesToTheirNewPlace) {
    // Shots 0 to 6 hold 8, 8, 8, 10, 8, 8 and 3 s; 7 holds 8 s.
    const std::vector<Variant> variants = {
        {"a flat shot swapped with its neighbour", 24, {0, 7, 1, 2, 3, 4, 5},
         {{6, 0, 3}, {0, 0, 8}, {1, 0, 8}, {7, 0, 8}, {2, 0, 8}, {3, 0, 3}, {3, 8, 10}, {4, 0, 8}, {5, 0, 8}}},
        {"a flat shot swapped with one two shots on, at 25 fps", 25, {0, 7, 1, 2, 3, 4, 5},
         {{6, 0, 3}, {0, 0, 8}, {2, 0, 8}, {1, 0, 8}, {7, 0, 8}, {3, 0, 3}, {3, 8, 10}, {4, 0, 8}, {5, 0, 8}}},
        {"a faint slow shot swapped with its neighbour, exported coarser", 24, {0, 7, 1, 2, 3, 4, 5},
         {{6, 0, 3}, {0, 0, 8}, {1, 0, 8}, {7, 0, 8}, {2, 0, 8}, {3, 0, 3}, {3, 8, 10}, {4, 0, 8}, {5, 0, 8}}, 32},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        std::vector<Take> first;
        for (int k : v.shots) first.push_back({k, 0.0, static_cast<double>(kShots[static_cast<size_t>(k)].seconds)});
        const std::string name = "swap" + std::to_string(&v - variants.data());
        const std::string a = testclips::Make(name + "_v1.mp4", CutArgs(Frames(first, v.fps), v.fps));
        const std::string b = testclips::Make(name + "_v2.mp4", CutArgs(Frames(v.second, v.fps), v.fps, v.quality));
        ASSERT_FALSE(a.empty() || b.empty()) << "ffmpeg could not make the pictures";

        model.events.clear();
        model.blocks.clear();
        model.conformHistory.clear();
        model.fps = static_cast<float>(v.fps);
        model.totalDuration = 60.0f;
        // Twelve events over the shots, a Bed among them, most with several layers.
        struct Placed {
            int event;
            float time;
        };
        std::vector<Placed> placed;
        auto spot = [&](float t, float d, int layers) {
            std::vector<std::pair<float, float>> l;
            for (int k = 0; k < layers; ++k) l.push_back({t + 0.1f * k, d});
            placed.push_back({AddEvent(ShapeSpot, t, d, l), t});
        };
        spot(2.0f, 1.0f, 2);
        spot(6.5f, 0.5f, 1);
        spot(9.0f, 1.5f, 2);
        spot(13.0f, 2.0f, 1);
        placed.push_back({AddEvent(ShapeBed, 16.5f, 7.0f, {{16.5f, 7.0f}, {17.0f, 5.0f}}), 16.5f});
        spot(20.0f, 1.0f, 3);
        spot(26.0f, 1.0f, 1);
        spot(30.0f, 1.0f, 2);
        spot(33.0f, 1.0f, 1);
        spot(40.5f, 1.0f, 2);
        spot(45.0f, 1.0f, 1);
        spot(55.0f, 1.0f, 2);
        std::vector<float> layerStarts;
        for (const ResultBlock& layer : model.blocks) layerStarts.push_back(layer.startTime);

        ASSERT_NO_FATAL_FAILURE(Conform(a, b));

        for (const Placed& p : placed) {
            const double want = NewTimeOf(first, v.second, p.time);
            const SyncEvent& e = model.events[static_cast<size_t>(p.event)];
            bool layersFollow = true;
            for (size_t k = 0; k < model.blocks.size(); ++k)
                if (model.blocks[k].eventIdx == p.event)
                    layersFollow = layersFollow &&
                                   std::fabs(model.blocks[k].startTime - layerStarts[k] - (want - p.time)) < 1e-3;
            const bool exact = std::fabs(e.time - want) < 1e-3 && e.conformFlags == 0 && layersFollow;
            EXPECT_TRUE(exact) << "event at " << p.time << " s: at " << e.time << " s, not " << want
                               << " s, flags " << e.conformFlags << (layersFollow ? "" : ", layers astray");
        }
        // Nothing was parked: the project keeps room after the new 56 s picture's end.
        EXPECT_FLOAT_EQ(model.totalDuration, 61.0f);
        bool noted = false;
        for (const ActivityNote& note : GetActivityNotes()) noted = noted || note.title == "Picture updated";
        EXPECT_TRUE(noted);
        ResetPictureConformForTest();
        ClearUndoHistory(context_);
    }
}

// A recut exported again by the editor at another quality: 5 s taken out of
// the 10 s shot, nothing else changed. The first shot's pattern moves all
// through, so its events' timing is plain.
TEST_F(ShotSwapVideoTest, AReEncodedRecutFlagsOnlyWhatThePicturesShowAndKeepsARemovedEventAtItsCut) {
    constexpr int kFps = 24;
    // Shots 0, 7, 1, 2, 3 (10 s), 4 and 5: 8 + 8 + 8 + 8 + 10 + 8 + 8 = 58 s.
    const std::vector<int> shots = {0, 7, 1, 2, 3, 4, 5};
    std::vector<Take> first;
    for (int k : shots) first.push_back({k, 0.0, static_cast<double>(kShots[static_cast<size_t>(k)].seconds)});
    std::vector<Take> second = first;
    second[4] = {3, 0, 3};
    second.insert(second.begin() + 5, Take{3, 8, 10});
    const double cut = 35.0;  // where the 5 s were taken out, in both cuts
    for (int quality : {20, 30}) {
        SCOPED_TRACE("exported at crf " + std::to_string(quality));
        const std::string a = testclips::Make("recut_v1.mp4", CutArgs(Frames(first, kFps), kFps));
        const std::string b = testclips::Make("recut_v2_crf" + std::to_string(quality) + ".mp4",
                                              CutArgs(Frames(second, kFps), kFps, quality));
        ASSERT_FALSE(a.empty() || b.empty()) << "ffmpeg could not make the pictures";

        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
        model.conformHistory.clear();
        model.fps = static_cast<float>(kFps);
        model.totalDuration = 60.0f;
        struct Placed {
            int event;
            float time;
        };
        std::vector<Placed> placed;
        for (const auto& [time, duration, layers] : std::vector<std::tuple<float, float, int>>{
                 {2.0f, 1.0f, 2}, {6.5f, 0.5f, 1}, {9.0f, 1.5f, 2}, {13.0f, 2.0f, 1}, {20.0f, 1.0f, 3},
                 {26.0f, 1.0f, 1}, {30.0f, 1.0f, 2}, {33.0f, 1.0f, 1}, {40.5f, 1.0f, 2}, {45.0f, 1.0f, 1},
                 {55.0f, 1.0f, 2}}) {
            std::vector<std::pair<float, float>> l;
            for (int k = 0; k < layers; ++k) l.push_back({time + 0.1f * static_cast<float>(k), duration});
            placed.push_back({AddEvent(ShapeSpot, time, duration, l), time});
        }
        placed.push_back({AddEvent(ShapeBed, 16.5f, 7.0f, {{16.5f, 7.0f}, {17.0f, 5.0f}}), 16.5f});
        const int removed = AddEvent(ShapeSpot, 37.0f, 1.0f, {{37.0f, 1.0f}, {37.2f, 0.5f}});
        std::vector<float> layerStarts;
        for (const ResultBlock& layer : model.blocks) layerStarts.push_back(layer.startTime);

        ASSERT_NO_FATAL_FAILURE(Conform(a, b));

        for (const Placed& p : placed) {
            const double want = NewTimeOf(first, second, p.time);
            const SyncEvent& e = model.events[static_cast<size_t>(p.event)];
            EXPECT_NEAR(e.time, want, 1e-3) << "event at " << p.time << " s";
            EXPECT_EQ(e.conformFlags, 0) << "event at " << p.time << " s";
        }
        // The event whose picture went stays in the picture, at the cut that
        // took it out, flagged; its layers keep their places beside it.
        const SyncEvent& gone = model.events[static_cast<size_t>(removed)];
        EXPECT_NEAR(gone.time, cut, 1e-3);
        EXPECT_EQ(gone.conformFlags, ConformRemoved);
        for (size_t k = 0; k < model.blocks.size(); ++k) {
            if (model.blocks[k].eventIdx != removed) continue;
            EXPECT_NEAR(model.blocks[k].startTime - layerStarts[k], cut - 37.0, 1e-3);
        }
        // Nothing parked past the new 53 s picture: the project keeps its length.
        EXPECT_FLOAT_EQ(model.totalDuration, 60.0f);
        ResetPictureConformForTest();
        ClearUndoHistory(context_);
    }
}


}  // namespace shotswap

// Placing shots the pass could not follow: flat shots of 24 frames, told
// apart only by their tone, where the pass found some shots and left others.
namespace movedshots {

using PictureConform::MatchRegion;
using PictureConform::detail::NoOffset;
using PictureConform::detail::PassResult;
using synthetic::Segment;

constexpr int kShot = 24;

// One flat frame per entry of tones, a cut wherever the tone changes.
PictureConform::Features FlatFrames(const std::vector<float>& tones) {
    PictureConform::Features f;
    const size_t n = tones.size();
    f.maskCells = PictureConform::kGridCells;
    f.maskedFrames.assign(n * PictureConform::kGridCells, 0);
    f.mean = tones;
    f.stddev.assign(n, 0.5f);
    f.motion.assign(n, 0.0f);
    f.unusable.assign(n, 1);
    f.filled.assign(n, 0);
    f.cut.assign(n, 0);
    f.hash.assign(n, 0);
    for (size_t k = 1; k < n; ++k) f.cut[k] = tones[k] != tones[k - 1];
    return f;
}

std::vector<float> Shots(const std::vector<float>& shotTones, int frames = kShot) {
    std::vector<float> tones;
    for (float t : shotTones) tones.insert(tones.end(), static_cast<size_t>(frames), t);
    return tones;
}

PassResult Pass(const std::vector<float>& oldTones, const std::vector<float>& newTones,
                const std::vector<MatchRegion>& found) {
    PassResult pass;
    pass.oldFeatures = FlatFrames(oldTones);
    pass.newFeatures = FlatFrames(newTones);
    pass.offsets.assign(newTones.size(), NoOffset);
    for (const MatchRegion& s : found)
        for (int f = s.newStart; f < s.newEnd; ++f) pass.offsets[static_cast<size_t>(f)] = s.offset;
    pass.segments = found;
    return pass;
}

std::string Describe(const std::vector<MatchRegion>& segments) {
    std::string text;
    for (const MatchRegion& s : segments)
        text += std::to_string(s.newStart) + ".." + std::to_string(s.newEnd) + "@" + std::to_string(s.offset) + " ";
    return text;
}

TEST(PlaceMovedShots, AFlatShotTakesTheUnusedOldPlaceOfItsToneAndLength) {
    struct Case {
        const char* what;
        std::vector<float> oldTones, newTones;
        std::vector<MatchRegion> found;
        std::string expected;  // the segments afterwards; empty: the pass is left alone
    };
    // The old cut holds shots of tone 40, 80, 120 and 160.
    const std::vector<float> old = Shots({40, 80, 120, 160});
    const Case cases[] = {
        {"the two middle shots swapped, the second not followed", old, Shots({40, 120, 80, 160}),
         {Segment(0, 24, 0), Segment(24, 48, -24), Segment(72, 96, 0)},
         "0..24@0 24..48@-24 48..72@24 72..96@0 "},
        {"the swapped shot's first frame taken by chance for the next old shot's", old, Shots({40, 120, 80, 160}),
         {Segment(0, 24, 0), Segment(24, 49, -24), Segment(72, 96, 0)},
         "0..24@0 24..48@-24 48..72@24 72..96@0 "},
        {"swapped shots two apart", Shots({40, 80, 120, 160, 200}), Shots({40, 160, 120, 80, 200}),
         {Segment(0, 24, 0), Segment(48, 72, 0), Segment(96, 120, 0)},
         "0..24@0 24..48@-48 48..72@0 72..96@48 96..120@0 "},
        {"the moved shot's tone differs", old, Shots({40, 120, 200, 160}),
         {Segment(0, 24, 0), Segment(24, 48, -24), Segment(72, 96, 0)}, ""},
        {"the moved shot's tone differs over a third of it", old,
         [] {
             std::vector<float> t = Shots({40, 120, 80, 160});
             std::fill(t.begin() + 64, t.begin() + 72, 200.0f);
             return t;
         }(),
         {Segment(0, 24, 0), Segment(24, 48, -24), Segment(72, 96, 0)}, ""},
        {"a flat shot that lost two frames has no end to go by", [] {
             std::vector<float> t = Shots({40, 80, 120, 160});
             t.insert(t.begin() + 24, 2, 80.0f);
             return t;
         }(),
         Shots({40, 120, 80, 160}), {Segment(0, 24, 0), Segment(24, 48, -26), Segment(72, 96, -2)}, ""},
        {"a shot replaced in place stays replaced", old, Shots({40, 80, 120, 160}),
         {Segment(0, 24, 0), Segment(48, 96, 0)}, ""},
        {"a stretch shorter than half a second stays new", Shots({40, 80, 120}, 8), Shots({40, 120, 80}, 8),
         {Segment(0, 8, 0), Segment(8, 16, -8)}, ""},
        {"old frames a segment shows are not free", old, Shots({40, 120, 80, 160}),
         {Segment(0, 24, 0), Segment(24, 48, -24), Segment(72, 96, 0), Segment(96, 120, 72)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> newTones = c.newTones;
        // A last case's new picture is longer: the segment past its end shows old frames 24..48.
        if (c.found.back().newEnd > static_cast<int>(newTones.size())) newTones.resize(c.found.back().newEnd, 90.0f);
        PassResult pass = Pass(c.oldTones, newTones, c.found);
        const bool placed = PictureConform::detail::PlaceMovedShots(pass, PictureConform::Params{});
        EXPECT_EQ(placed, !c.expected.empty());
        EXPECT_EQ(Describe(pass.segments), c.expected.empty() ? Describe(c.found) : c.expected);
        for (const MatchRegion& s : pass.segments)
            for (int f = s.newStart; f < s.newEnd; ++f) EXPECT_EQ(pass.offsets[static_cast<size_t>(f)], s.offset) << f;
    }
}

}  // namespace movedshots
