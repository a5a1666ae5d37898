// The curve shapes and the two-generation draw cache that records and
// replays their geometry.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/platform/HeadlessImGui.h"
#include "tests/ui/DrawRecording.h"
#include "ui/ThemePalette.h"
#include "ui/timeline/CurveShapes.h"
#include "ui/timeline/LaneDrawCache.h"

namespace {

// The context is made once for the whole suite, and the replay counter is not tied to a single
// cache. Tests therefore compare the counter with its value from before, never with a fixed
// number.
class LaneDrawCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { headless::CreateContext(); }
    static void TearDownTestSuite() { ImGui::DestroyContext(); }
};

// A fresh draw list with the context's shared data, as a window's has.
struct Canvas {
    ImDrawList list{ImGui::GetDrawListSharedData()};
    Canvas() {
        // The reset comes first because it adds the draw command that the clip rectangle and
        // texture are then set on; without a command there is nothing to push them to.
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    }
};

int Look(LaneDrawCache& cache, ImDrawList& dl, const std::vector<uint32_t>& key, int frame) {
    LaneDrawLookup lookup;
    if (LookUpDrawCacheAt(lookup, cache, &dl, key, frame)) return 2;  // replayed
    dl.AddRectFilled(ImVec2(1, 1), ImVec2(5, 5), 0xFF00FF00u);
    const bool wanted = lookup.record;
    StoreDrawCacheEntry(lookup);
    return wanted ? 1 : 0;  // drawn and recorded, or only drawn
}

// Frame 10 only draws, since a shape seen in one frame may never come back. Frame 11 is its second
// frame, so it is drawn and recorded, and frame 12 is served from the recording.
TEST_F(LaneDrawCacheTest, AShapeIsDrawnThenRecordedThenReplayed) {
    LaneDrawCache cache;
    Canvas c;
    const std::vector<uint32_t> key = {1, 2, 3};
    EXPECT_EQ(Look(cache, c.list, key, 10), 0);
    EXPECT_EQ(Look(cache, c.list, key, 10), 0) << "a second use in one frame is no new hit";
    EXPECT_EQ(Look(cache, c.list, key, 11), 1);
    const int64_t replays = DrawCacheReplays();
    const int before = c.list.VtxBuffer.Size;
    EXPECT_EQ(Look(cache, c.list, key, 12), 2);
    EXPECT_EQ(DrawCacheReplays(), replays + 1);
    // The replay is the recorded rectangle again, at the list's current base.
    ASSERT_EQ(c.list.VtxBuffer.Size, before + 4);
    // Starting 4 vertices earlier takes in the rectangle drawn in frame 11 as well as its replay.
    // Each gives twelve numbers, so the two halves must be equal.
    const std::vector<double> both = drawrec::Trace(c.list, before - 4);
    EXPECT_EQ(std::vector<double>(both.begin(), both.begin() + 12), std::vector<double>(both.begin() + 12, both.end()));
    // The replay's six indices are the last ones in the list. The first must point at the replay's
    // own first vertex, so the recorded indices have to be shifted to the new base.
    const int idx = c.list.IdxBuffer.Size;
    EXPECT_EQ(c.list.IdxBuffer[idx - 6], static_cast<ImDrawIdx>(before));
}

// An entry lives on only if it was used in the frame just before. Frames 1 to 3 draw, record and
// replay a. Frame 4 uses only b, so by frame 5 the previous generation holds b alone and a starts
// over. Frame 7 is skipped, so at frame 8 nothing is carried over.
TEST_F(LaneDrawCacheTest, GenerationsForgetShapesNotSeenInTheFrameBefore) {
    LaneDrawCache cache;
    Canvas c;
    const std::vector<uint32_t> a = {1}, b = {2};
    Look(cache, c.list, a, 1);
    Look(cache, c.list, a, 2);
    EXPECT_EQ(Look(cache, c.list, a, 3), 2);
    Look(cache, c.list, b, 4);  // a is not used in frame 4
    EXPECT_EQ(Look(cache, c.list, a, 5), 0) << "drawn anew after a frame away";
    EXPECT_EQ(Look(cache, c.list, a, 6), 1) << "and recorded again in its second frame";
    EXPECT_EQ(Look(cache, c.list, a, 8), 0) << "a skipped frame empties the previous generation";
    EXPECT_TRUE(cache.previous.empty());
}

TEST_F(LaneDrawCacheTest, AHashCollisionIsCaughtByTheKeyWords) {
    LaneDrawCache cache;
    Canvas c;
    const std::vector<uint32_t> key = {7, 7};
    Look(cache, c.list, key, 1);
    Look(cache, c.list, key, 2);
    // Another key under the same hash: plant it as the entry's stored words.
    for (auto& [h, entry] : cache.current) entry.key = {8, 8};
    // The entry was recorded in frame 2 and is still found by its hash, but its words are now 8, 8
    // and not 7, 7. Replaying it would draw another shape's geometry, so the entry starts again
    // with a hit count of 1.
    EXPECT_EQ(Look(cache, c.list, key, 3), 0) << "treated as a new entry, not replayed";
    EXPECT_EQ(cache.current.begin()->second.hits, 1);
}

// Changing the clip rectangle in the middle spreads the drawing over more than one draw command,
// which a single recording cannot hold. An unbroken shape would be replayed in frame 3; this one
// misses every time and stays unrecorded.
TEST_F(LaneDrawCacheTest, NothingIsRecordedAcrossANewDrawCommand) {
    LaneDrawCache cache;
    Canvas c;
    const std::vector<uint32_t> key = {3};
    for (int frame = 1; frame <= 3; ++frame) {
        LaneDrawLookup lookup;
        ASSERT_FALSE(LookUpDrawCacheAt(lookup, cache, &c.list, key, frame));
        c.list.PushClipRect(ImVec2(0, 0), ImVec2(100 + frame, 100));
        c.list.AddRectFilled(ImVec2(1, 1), ImVec2(5, 5), 0xFF0000FFu);
        // Popped before the store, so the clip rectangle is the same at both ends and only the
        // change in between can stop the recording.
        c.list.PopClipRect();
        StoreDrawCacheEntry(lookup);
    }
    EXPECT_FALSE(cache.current.begin()->second.recorded);
}

// The same hash written out plainly, byte by byte.
uint64_t PlainHashBytes64(const unsigned char* p, size_t n, uint64_t seed) {
    const uint64_t P = 0x100000001b3ULL;
    // Each lane starts from a different value, so equal words in two lanes do not give equal
    // results.
    uint64_t lanes[4] = {seed, seed ^ 0x9e3779b97f4a7c15ULL, seed ^ 0xc2b2ae3d27d4eb4fULL,
                         seed ^ 0x165667b19e3779f9ULL};
    // A block is 32 bytes, one 8-byte word for each of the four lanes.
    size_t blocks = n / 32;
    for (size_t b = 0; b < blocks; ++b)
        for (int l = 0; l < 4; ++l) {
            // The word is built with the lowest byte first, whatever the byte order of the
            // machine.
            uint64_t w = 0;
            for (int k = 0; k < 8; ++k) w |= static_cast<uint64_t>(p[b * 32 + l * 8 + k]) << (8 * k);
            lanes[l] = (lanes[l] ^ w) * P;
        }
    // What is left after the full blocks goes into lane 0 byte by byte: for n = 70 these are bytes
    // 64 to 69.
    for (size_t i = blocks * 32; i < n; ++i) lanes[0] = (lanes[0] ^ p[i]) * P;
    // The lanes are folded in a fixed order with different multipliers, and the length goes in
    // last. Any change of order gives another hash.
    uint64_t r = lanes[0] * 0x9e3779b97f4a7c15ULL;
    r ^= lanes[1];
    r *= 0xc2b2ae3d27d4eb4fULL;
    r ^= lanes[2] * 0x165667b19e3779f9ULL;
    r ^= lanes[3];
    r ^= n;
    return r;
}

// Lengths 0 to 100 cover input without a full block, one to three blocks, and every tail from 0 to
// 31 bytes.
TEST(HashBytes64Test, MatchesAPlainVersionOnEveryLengthUpToAHundred) {
    std::vector<unsigned char> bytes(100);
    // 37 is odd, so the 100 values differ from each other modulo 256 and a byte read from the
    // wrong place changes the hash.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    for (size_t n = 0; n <= 100; ++n)
        for (uint64_t seed : {0x2545f4914f6cdd1dULL, 0ULL})
            EXPECT_EQ(HashBytes64(bytes.data(), n, seed), PlainHashBytes64(bytes.data(), n, seed)) << n;
    // The same length and seed with the data moved on by one byte, which still ends inside the
    // buffer.
    EXPECT_NE(HashBytes64(bytes.data(), 64, 1), HashBytes64(bytes.data() + 1, 64, 1));
}

TEST_F(LaneDrawCacheTest, NotANumberPointsDrawAtTheBottom) {
    Canvas c;
    EventCurve curve;
    curve.fill(std::numeric_limits<float>::quiet_NaN());
    DrawCurveShape(&c.list, curve, 10.0f, 250.0f, 20.0f, 40.0f, 0.0f, 1000.0f, 0xFFFFFFFFu, false, 1.0f, 0.0f, false,
                   1.0f, nullptr, 0, 0.0f);
    // Without this check the loop below would pass on an empty list. The shape starts at y 20 and
    // is 40 tall, so its bottom is 60; the 2 px of slack leave room for the width of the line.
    ASSERT_GT(c.list.VtxBuffer.Size, 0);
    for (const ImDrawVert& v : c.list.VtxBuffer) EXPECT_NEAR(v.pos.y, 60.0f, 2.0f);
}

// A segment is 2 px wide at 100 px, giving 50. At 3 px there is still one, and at 2000 px the
// count stops at 125, or 16 px each.
TEST_F(LaneDrawCacheTest, AShapeCostsAtMostAHundredAndTwentySegments) {
    Canvas c;
    EventCurve curve;
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<float>(i) / 255.0f;
    struct Case {
        float width;
        int segments;
    } cases[] = {{2000.0f, 125}, {100.0f, 50}, {3.0f, 1}};
    for (const Case& k : cases) {
        // Emptied for each case, so that counting from vertex 0 sees this case alone.
        c.list._ResetForNewFrame();
        c.list.PushClipRectFullScreen();
        DrawCurveShape(&c.list, curve, 0.0f, k.width, 0.0f, 40.0f, -1e6f, 1e6f, 0xFF336699u, false, 1.0f, 0.0f, false,
                       1.0f, nullptr, 0, 0.0f);
        // The shape's colour with its alpha replaced by 30 picks the filled band out of whatever
        // else the shape draws.
        const uint32_t band = (0xFF336699u & 0x00FFFFFFu) | (30u << 24);
        const std::vector<drawrec::Shape> shapes = drawrec::ShapesFrom(c.list, 0);
        const drawrec::Shape* s = drawrec::Find(shapes, band);
        ASSERT_NE(s, nullptr) << k.width;
        EXPECT_EQ(s->vertices, 4 * k.segments) << k.width;  // one quad each
    }
}

// The arguments stay the same over three frames, so the first draws, the second records and the
// third replays. Comparing the third with the first sets the replay against plain drawing.
TEST_F(LaneDrawCacheTest, TheCachedShapeReplaysWhatItDrew) {
    EventCurve curve;
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = 0.5f + 0.4f * std::sin(static_cast<float>(i) * 0.1f);
    std::vector<std::vector<double>> frames;
    const int64_t replays = DrawCacheReplays();
    for (int frame = 0; frame < 3; ++frame) {
        drawrec::InFrame([&](ImDrawList* dl) {
            const int from = dl->VtxBuffer.Size;
            DrawCurveShapeCached(dl, curve, 10.0f, 300.0f, 20.0f, 60.0f, 0.0f, 400.0f, 0xFF8080FFu, true, 1.0f, 0.0f,
                                 true, 1.0f, nullptr, 0, 0.0f);
            frames.push_back(drawrec::Trace(*dl, from));
        });
    }
    EXPECT_EQ(DrawCacheReplays(), replays + 1) << "only the third frame replays";
    ASSERT_FALSE(frames[0].empty());
    EXPECT_EQ(frames[2], frames[0]);
}

// Every triangle a draw list asks to be drawn, in order, with its clip
// rectangle and texture; the runs handed to a renderer are drawn from the
// recorded shapes, as the renderer draws them.
std::vector<double> Triangles(const ImDrawList& dl, ImDrawCallback drawRun) {
    std::vector<double> out;
    // Writes ten numbers for a vertex, including the clip rectangle and texture of its command.
    // How the triangles are split into commands leaves no trace, so copied and handed-over shapes
    // can be compared with plain drawing.
    auto vertex = [&](const ImDrawCmd& cmd, const ImDrawVert& v) {
        out.insert(out.end(), {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w,
                               static_cast<double>(reinterpret_cast<intptr_t>(cmd.TextureId)), v.pos.x, v.pos.y, v.uv.x,
                               v.uv.y, static_cast<double>(v.col)});
    };
    for (const ImDrawCmd& cmd : dl.CmdBuffer) {
        if (cmd.UserCallback) {
            EXPECT_EQ(cmd.UserCallback, drawRun);
            // The data of an unknown callback must not be read as a replay run, so it is skipped
            // after the failed check.
            if (cmd.UserCallback != drawRun) continue;
            for (const auto& g : static_cast<const LaneReplayRun*>(cmd.UserCallbackData)->shapes)
                for (ImDrawIdx i : g->indices) vertex(cmd, g->vertices[i]);
            continue;
        }
        for (unsigned int i = 0; i < cmd.ElemCount; ++i)
            vertex(cmd, dl.VtxBuffer[static_cast<int>(cmd.VtxOffset + dl.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])]);
    }
    return out;
}

// Only the address matters: a renderer function being set makes the cache hand over runs, and
// Triangles does the drawing in its place.
void DrawRunStandIn(const ImDrawList*, const ImDrawCmd*) {}

// Filled and plain shapes, one with a coverage strip, one partly clipped and
// one too narrow to cache, with other drawing and then a clip change between.
void DrawLanes(ImDrawList* dl, bool cached) {
    auto draw = cached ? &DrawCurveShapeCached : &DrawCurveShape;
    // Refilled with the same values on each call, so later frames ask for the same shapes. The
    // factor s + 1 makes the four curves differ, and all values stay between 0.05 and 0.95.
    static EventCurve curves[4];
    static float strip[40];
    for (int s = 0; s < 4; ++s)
        for (size_t i = 0; i < curves[s].size(); ++i)
            curves[s][i] = 0.5f + 0.45f * std::sin(0.07f * static_cast<float>(i) * static_cast<float>(s + 1));
    for (int i = 0; i < 40; ++i) strip[i] = static_cast<float>(i % 9) / 8.0f;
    draw(dl, curves[0], 10.0f, 120.0f, 20.0f, 30.0f, 0.0f, 400.0f, 0xFF8080FFu, true, 1.0f, 0.0f, true, 1.0f, nullptr, 0,
         0.0f);
    draw(dl, curves[1], 130.0f, 260.0f, 20.0f, 30.0f, 0.0f, 400.0f, 0xFF80FF80u, false, 1.0f, 0.1f, false, 0.45f,
         nullptr, 0, 0.0f);
    dl->AddRectFilled(ImVec2(5, 60), ImVec2(50, 70), 0xFF123456u);
    draw(dl, curves[2], 270.0f, 390.0f, 20.0f, 30.0f, 0.0f, 400.0f, 0xFFFF8080u, false, 0.8f, 0.0f, true, 1.0f, strip,
         40, 270.0f);
    // Cuts the next shape, which runs from x 150 to 300, at x 200.
    dl->PushClipRect(ImVec2(0, 60), ImVec2(200, 120), true);
    draw(dl, curves[3], 150.0f, 300.0f, 80.0f, 30.0f, 0.0f, 200.0f, 0xFF80FFFFu, true, 1.0f, 0.0f, false, 0.2f, nullptr,
         0, 0.0f);
    draw(dl, curves[0], 10.0f, 16.0f, 80.0f, 30.0f, 0.0f, 200.0f, 0xFF80FFFFu, false, 1.0f, 0.0f, true, 1.0f, nullptr,
         0, 0.0f);
    dl->PopClipRect();
}

TEST_F(LaneDrawCacheTest, AReplayedFrameDrawsWhatTheUncachedFrameDraws) {
    ImDrawList* list = nullptr;
    drawrec::InFrame([&](ImDrawList*) {});  // the window settles in its first frame
    drawrec::InFrame([&](ImDrawList* dl) {
        DrawLanes(dl, false);
        // The window keeps its draw list from frame to frame, so this pointer also reads the
        // cached frames further down.
        list = dl;
    });
    const std::vector<double> uncached = Triangles(*list, nullptr);
    ASSERT_FALSE(uncached.empty());
    struct Case {
        const char* name;
        ImDrawCallback drawRun;
    } cases[] = {{"copied into the list", nullptr}, {"drawn by the renderer", &DrawRunStandIn}};
    for (const Case& k : cases) {
        GetLaneReplayRenderer().drawRun = k.drawRun;
        for (int frame = 0; frame < 2; ++frame) drawrec::InFrame([&](ImDrawList* dl) { DrawLanes(dl, true); });
        // Taken after two frames of drawing and recording, so the difference counts the third
        // frame alone: four of the five shapes.
        const int64_t replays = DrawCacheReplays();
        drawrec::InFrame([&](ImDrawList* dl) { DrawLanes(dl, true); });
        EXPECT_EQ(DrawCacheReplays() - replays, 4) << k.name << ": all but the narrow shape replay";
        EXPECT_EQ(Triangles(*list, k.drawRun), uncached) << k.name;
        int callbacks = 0;
        for (const ImDrawCmd& cmd : list->CmdBuffer) callbacks += cmd.UserCallback ? 1 : 0;
        // The first two are neighbours: one run; then one after the rectangle
        // and one under the new clip rectangle.
        EXPECT_EQ(callbacks, k.drawRun ? 3 : 0) << k.name;
    }
    GetLaneReplayRenderer() = LaneReplayRenderer{};
}

}  // namespace
