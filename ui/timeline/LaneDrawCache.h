#pragma once
// Records the geometry of a lane shape the second frame it is drawn with the
// same key and replays it from the third on, so stable shapes cost a copy
// instead of sampling and tessellation. Two generations: an entry used in
// one frame survives into the next; one not used then is gone. Interface
// thread only.
//
// With a renderer installed (GetLaneReplayRenderer), a replay adds no
// vertices: neighbouring replays become one draw-list callback that draws
// the recorded triangles from the renderer's own buffers. Without one
// (headless), a replay copies them into the draw list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <imgui.h>

// Triangles recorded from a draw list. A renderer that keeps a copy in a
// buffer of its own notes it here; it is released with the geometry.
struct LaneDrawGeometry {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;   // relative to the first recorded vertex
    mutable unsigned int gpuBuffer = 0, gpuContext = 0;
    LaneDrawGeometry() = default;
    LaneDrawGeometry(const LaneDrawGeometry&) = delete;
    LaneDrawGeometry& operator=(const LaneDrawGeometry&) = delete;
    ~LaneDrawGeometry();
};

struct LaneDrawEntry {
    std::vector<uint32_t> key;
    int hits = 0;
    bool recorded = false;
    int lastFrame = -1;
    std::shared_ptr<const LaneDrawGeometry> geometry;   // set once recorded
};

// The shapes one draw-list callback draws, in order (its callback data).
struct LaneReplayRun {
    std::vector<std::shared_ptr<const LaneDrawGeometry>> shapes;
};

struct LaneDrawCache {
    std::unordered_map<uint64_t, LaneDrawEntry> current, previous;
    int frame = -1;
    // This frame's runs (the first runsUsed); kept until the next frame's
    // first lookup, after the frame has been rendered.
    std::vector<std::unique_ptr<LaneReplayRun>> runs;
    size_t runsUsed = 0;
};

// Installed by the renderer: drawRun draws a LaneReplayRun (the command's
// callback data) from its buffers; release frees a buffer of the given
// context. Both null: replays copy.
struct LaneReplayRenderer {
    ImDrawCallback drawRun = nullptr;
    void (*release)(unsigned int buffer, unsigned int context) = nullptr;
};
LaneReplayRenderer& GetLaneReplayRenderer();

// What a lookup hands the caller for recording after it has drawn.
struct LaneDrawLookup {
    LaneDrawEntry* entry = nullptr;
    ImDrawList* drawList = nullptr;
    bool record = false;
    int vertexCount = 0, indexCount = 0, commandCount = 0;
    unsigned int vertexBase = 0, commandVertexOffset = 0;
};

// True when recorded geometry was replayed into the draw list (the caller
// draws nothing); false when the caller must draw, and then store.
bool LookUpDrawCache(LaneDrawLookup& result, LaneDrawCache& cache, ImDrawList* drawList,
                     const std::vector<uint32_t>& key);
// The same at a given frame number (the toolkit's frame count above).
bool LookUpDrawCacheAt(LaneDrawLookup& result, LaneDrawCache& cache, ImDrawList* drawList,
                       const std::vector<uint32_t>& key, int frame);
// Records what was drawn since the lookup when it asked for that and the
// drawing stayed in the same draw command.
void StoreDrawCacheEntry(LaneDrawLookup& result);
// Replays counted over the process.
int64_t& DrawCacheReplays();

// Cache key words: a float's bits, and a 64-bit value as two words.
uint32_t FloatKeyWord(float f);
void PushKeyHash(std::vector<uint32_t>& key, uint64_t h);

// A 64-bit hash of bytes, four lanes over 32-byte blocks.
uint64_t HashBytes64(const void* bytes, size_t length, uint64_t seed);
