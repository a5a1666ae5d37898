#include "ui/timeline/LaneDrawCache.h"

#include <cstring>
#include <utility>

#include "core/Hash.h"

namespace {
constexpr uint64_t kLaneB = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kLaneC = 0xc2b2ae3d27d4eb4fULL;
constexpr uint64_t kLaneD = 0x165667b19e3779f9ULL;

uint64_t ReadLittle64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint64_t KeyHash(const std::vector<uint32_t>& key) {
    uint64_t h = kFnv1aOffsetBasis;
    for (uint32_t w : key) h = (h ^ w) * kFnv1aPrime;
    return h;
}

void TakeSnapshot(LaneDrawLookup& r, ImDrawList* dl) {
    r.vertexCount = dl->VtxBuffer.Size;
    r.indexCount = dl->IdxBuffer.Size;
    r.commandCount = dl->CmdBuffer.Size;
    r.vertexBase = dl->_VtxCurrentIdx;
    r.commandVertexOffset = dl->_CmdHeader.VtxOffset;
}

void CopyInto(const LaneDrawGeometry& g, ImDrawList* dl) {
    const int vc = static_cast<int>(g.vertices.size()), ic = static_cast<int>(g.indices.size());
    dl->PrimReserve(ic, vc);
    std::memcpy(dl->_VtxWritePtr, g.vertices.data(), sizeof(ImDrawVert) * vc);
    const unsigned int base = dl->_VtxCurrentIdx;
    for (int i = 0; i < ic; ++i) dl->_IdxWritePtr[i] = static_cast<ImDrawIdx>(base + g.indices[i]);
    dl->_VtxWritePtr += vc;
    dl->_IdxWritePtr += ic;
    dl->_VtxCurrentIdx += vc;
}

bool SameClipAndTexture(const ImDrawCmd& cmd, const ImDrawCmdHeader& header) {
    return cmd.ClipRect.x == header.ClipRect.x && cmd.ClipRect.y == header.ClipRect.y &&
           cmd.ClipRect.z == header.ClipRect.z && cmd.ClipRect.w == header.ClipRect.w &&
           cmd.TextureId == header.TextureId;
}

// Joins the run the previous replay opened when nothing was drawn since and
// the clip and texture are the same; else opens a run with a callback.
void HandToRenderer(LaneDrawCache& cache, const std::shared_ptr<const LaneDrawGeometry>& g, ImDrawList* dl,
                    ImDrawCallback drawRun) {
    const int n = dl->CmdBuffer.Size;
    if (cache.runsUsed > 0 && n >= 2) {
        const ImDrawCmd& last = dl->CmdBuffer[n - 1];
        const ImDrawCmd& callback = dl->CmdBuffer[n - 2];
        LaneReplayRun* open = cache.runs[cache.runsUsed - 1].get();
        if (last.ElemCount == 0 && !last.UserCallback && callback.UserCallback == drawRun &&
            callback.UserCallbackData == open && SameClipAndTexture(callback, dl->_CmdHeader)) {
            open->shapes.push_back(g);
            return;
        }
    }
    if (cache.runsUsed == cache.runs.size()) cache.runs.push_back(std::make_unique<LaneReplayRun>());
    LaneReplayRun* run = cache.runs[cache.runsUsed++].get();
    run->shapes.clear();
    run->shapes.push_back(g);
    dl->AddCallback(drawRun, run);
}
}  // namespace

LaneDrawGeometry::~LaneDrawGeometry() {
    const LaneReplayRenderer& renderer = GetLaneReplayRenderer();
    if (gpuBuffer != 0 && renderer.release) renderer.release(gpuBuffer, gpuContext);
}

LaneReplayRenderer& GetLaneReplayRenderer() {
    static LaneReplayRenderer renderer;
    return renderer;
}

int64_t& DrawCacheReplays() {
    static int64_t replays = 0;
    return replays;
}

bool LookUpDrawCacheAt(LaneDrawLookup& result, LaneDrawCache& cache, ImDrawList* drawList,
                       const std::vector<uint32_t>& key, int frame) {
    if (frame != cache.frame) {
        if (frame == cache.frame + 1)
            std::swap(cache.current, cache.previous);
        else
            cache.previous.clear();
        cache.current.clear();
        cache.frame = frame;
        // The last frame has been rendered: its runs are done with.
        for (size_t i = 0; i < cache.runsUsed; ++i) cache.runs[i]->shapes.clear();
        cache.runsUsed = 0;
    }
    const uint64_t h = KeyHash(key);
    auto it = cache.current.find(h);
    if (it == cache.current.end()) {
        auto old = cache.previous.find(h);
        if (old != cache.previous.end()) {
            it = cache.current.insert(cache.previous.extract(old)).position;
        } else {
            it = cache.current.emplace(h, LaneDrawEntry{}).first;
        }
    }
    LaneDrawEntry& entry = it->second;
    if (entry.hits >= 1 && entry.key == key) {
        if (entry.lastFrame != frame) ++entry.hits;
    } else {
        entry.key = key;
        entry.hits = 1;
        entry.recorded = false;
        entry.geometry.reset();
    }
    entry.lastFrame = frame;
    result.entry = &entry;
    result.drawList = drawList;
    if (!entry.recorded) {
        result.record = entry.hits >= 2;
        TakeSnapshot(result, drawList);
        return false;
    }
    result.record = false;
    const LaneDrawGeometry& g = *entry.geometry;
    if (!g.vertices.empty() && !g.indices.empty()) {
        if (ImDrawCallback drawRun = GetLaneReplayRenderer().drawRun)
            HandToRenderer(cache, entry.geometry, drawList, drawRun);
        else
            CopyInto(g, drawList);
    }
    ++DrawCacheReplays();
    return true;
}

bool LookUpDrawCache(LaneDrawLookup& result, LaneDrawCache& cache, ImDrawList* drawList,
                     const std::vector<uint32_t>& key) {
    return LookUpDrawCacheAt(result, cache, drawList, key, ImGui::GetFrameCount());
}

void StoreDrawCacheEntry(LaneDrawLookup& r) {
    if (!r.record || !r.entry || !r.drawList) return;
    ImDrawList* dl = r.drawList;
    // A new command (clip, texture or the 64K-vertex limit) breaks the indices' base.
    if (dl->CmdBuffer.Size != r.commandCount || dl->_CmdHeader.VtxOffset != r.commandVertexOffset) return;
    auto g = std::make_shared<LaneDrawGeometry>();
    g->vertices.assign(dl->VtxBuffer.Data + r.vertexCount, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
    g->indices.resize(static_cast<size_t>(dl->IdxBuffer.Size - r.indexCount));
    for (size_t i = 0; i < g->indices.size(); ++i)
        g->indices[i] = static_cast<ImDrawIdx>(dl->IdxBuffer.Data[r.indexCount + i] - r.vertexBase);
    r.entry->geometry = std::move(g);
    r.entry->recorded = true;
    r.record = false;
}

uint32_t FloatKeyWord(float f) {
    uint32_t w = 0;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

void PushKeyHash(std::vector<uint32_t>& key, uint64_t h) {
    key.push_back(static_cast<uint32_t>(h));
    key.push_back(static_cast<uint32_t>(h >> 32));
}

uint64_t HashBytes64(const void* bytes, size_t length, uint64_t seed) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t a = seed, b = seed ^ kLaneB, c = seed ^ kLaneC, d = seed ^ kLaneD;
    size_t i = 0;
    for (; i + 32 <= length; i += 32) {
        a = (a ^ ReadLittle64(p + i)) * kFnv1aPrime;
        b = (b ^ ReadLittle64(p + i + 8)) * kFnv1aPrime;
        c = (c ^ ReadLittle64(p + i + 16)) * kFnv1aPrime;
        d = (d ^ ReadLittle64(p + i + 24)) * kFnv1aPrime;
    }
    for (; i < length; ++i) a = (a ^ p[i]) * kFnv1aPrime;
    return ((a * kLaneB) ^ b) * kLaneC ^ (c * kLaneD) ^ d ^ static_cast<uint64_t>(length);
}
