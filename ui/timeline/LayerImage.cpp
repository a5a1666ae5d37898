/*
 * Lets a renderer keep the drawn layers in an image and show it again while their draw commands
 * stay the same. DrawLayersThroughImage runs the drawing each time, hashes the commands, and then
 * either drops them or leaves them to be drawn into the image. The callbacks run only when the
 * draw list is rendered, so the pass they point to lives in static state.
 */
#include "ui/timeline/LayerImage.h"

#include <algorithm>

#include "ui/timeline/LaneDrawCache.h"

namespace {

constexpr uint64_t kImageKeySeed = 0x9e3779b97f4a7c15ull;

struct ImageState {
    LayerImagePass pass;
    ImDrawListSplitter splitter;
};

ImageState& State() {
    static ImageState state;
    return state;
}

uint64_t Mix(uint64_t h, const void* bytes, size_t length) { return HashBytes64(bytes, length, h); }

template <typename T>
uint64_t MixValue(uint64_t h, const T& value) {
    return Mix(h, &value, sizeof value);
}

}  // namespace

LayerImageRenderer& GetLayerImageRenderer() {
    static LayerImageRenderer renderer;
    return renderer;
}

// A key of 0 never counts as a match, so the next pass is drawn into the image again.
void ForgetLayerImage() { State().pass.imageKey = 0; }

uint64_t HashDrawnCommands(const ImDrawList& dl, int firstCommand) {
    const ImDrawCallback replay = GetLaneReplayRenderer().drawRun;
    uint64_t h = kImageKeySeed;
    for (int c = std::max(0, firstCommand); c < dl.CmdBuffer.Size; ++c) {
        const ImDrawCmd& cmd = dl.CmdBuffer[c];
        h = MixValue(h, cmd.ClipRect);
        h = MixValue(h, cmd.TextureId);
        if (cmd.UserCallback) {
            h = MixValue(h, cmd.UserCallback);
            if (cmd.UserCallback == replay && cmd.UserCallbackData) {
                // A run is made anew each frame; the shapes it draws stay.
                for (const auto& shape : static_cast<const LaneReplayRun*>(cmd.UserCallbackData)->shapes)
                    h = MixValue(h, shape.get());
            } else {
                h = MixValue(h, cmd.UserCallbackData);
            }
            continue;
        }
        // At least one index is needed for the idx[0] below. The clip rectangle and texture of a
        // skipped command are already in the hash.
        if (cmd.ElemCount == 0 || cmd.IdxOffset + cmd.ElemCount > static_cast<unsigned>(dl.IdxBuffer.Size)) continue;
        const ImDrawIdx* idx = dl.IdxBuffer.Data + cmd.IdxOffset;
        // Finds the range of vertices used, so only those are hashed: with VtxOffset 100 and
        // indices 4 to 9, vertices 104 to 109.
        ImDrawIdx lo = idx[0], hi = idx[0];
        for (unsigned i = 1; i < cmd.ElemCount; ++i) {
            lo = std::min(lo, idx[i]);
            hi = std::max(hi, idx[i]);
        }
        h = Mix(h, idx, cmd.ElemCount * sizeof(ImDrawIdx));
        const unsigned first = cmd.VtxOffset + lo, end = cmd.VtxOffset + hi + 1u;
        if (end <= static_cast<unsigned>(dl.VtxBuffer.Size))
            h = Mix(h, dl.VtxBuffer.Data + first, (end - first) * sizeof(ImDrawVert));
    }
    return h;
}

bool DrawLayersThroughImage(ImDrawList* dl, const ImVec2& min, const ImVec2& max, const std::function<void()>& draw) {
    const LayerImageRenderer& renderer = GetLayerImageRenderer();
    // The window's own split (columns, tables) may not be split again.
    if (!renderer.drawInto || !renderer.show || dl->_Splitter._Count > 1) {
        draw();
        return false;
    }
    ImageState& s = State();
    // Channel 0 holds what came before, 1 the layers, 2 the image shown.
    s.splitter.Split(dl, 3);
    s.splitter.SetCurrentChannel(dl, 1);
    draw();
    // Channel 1's commands are the draw list's current ones here, so starting at 0 covers the
    // layers alone. The rectangle is mixed in so that a move or resize also changes the key.
    const uint64_t key = MixValue(MixValue(HashDrawnCommands(*dl, 0), min), max);
    const bool same = key != 0 && key == s.pass.imageKey;
    s.pass.min = min;
    s.pass.max = max;
    s.pass.key = key;
    s.pass.leftToImage = same;
    dl->PushClipRect(min, max, true);
    if (same) {
        s.splitter.SetCurrentChannel(dl, 2);
        // The layers drawn into channel 1 are left out: the image holds them.
        ImDrawChannel& layers = s.splitter._Channels[1];
        layers._CmdBuffer.resize(0);
        layers._IdxBuffer.resize(0);
    } else {
        // Channels merge in order, so drawInto runs before the layers in channel 1 and show runs
        // after them.
        s.splitter.SetCurrentChannel(dl, 0);
        dl->AddCallback(renderer.drawInto, &s.pass);
        s.splitter.SetCurrentChannel(dl, 2);
    }
    dl->AddCallback(renderer.show, &s.pass);
    // Asks the backend to restore its own render state for the commands that follow.
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    dl->PopClipRect();
    s.splitter.Merge(dl);
    return same;
}
