#pragma once
// The track area's layers drawn once into an image on the graphics device
// and shown from it while they stay the same. A playing transport redraws
// the window some 30 times a second while the layers do not change: shown
// from the image they cost one textured rectangle rather than every shape
// of every layer, which a software renderer pays for on the interface
// thread. Whether they changed is told by what the frame drew of them.
// Without a renderer installed (headless) the layers are drawn as they are.
// Interface thread only.
#include <cstdint>
#include <functional>

#include <imgui.h>

// Where the image is drawn and what it holds; the callbacks' data.
struct LayerImagePass {
    ImVec2 min, max;          // display coordinates
    uint64_t key = 0;         // of this frame's layers
    bool leftToImage = false; // the frame drew no layers: the image holds them
    uint64_t imageKey = 0;    // of the layers the image holds; 0 when it holds none (set by the renderer)
};

// Installed by the renderer. drawInto: the commands after it draw into the
// image, cleared within the pass's rectangle first. show: back to the
// window, and the image's rectangle drawn there; nothing when the image does
// not hold pass.key (when the frame left its layers to it, a redraw is asked
// for). Both null: no image. A renderer that cannot make an image takes
// itself out.
struct LayerImageRenderer {
    ImDrawCallback drawInto = nullptr;
    ImDrawCallback show = nullptr;
};
LayerImageRenderer& GetLayerImageRenderer();
// The image holds nothing any more (a renderer came or went); the next frame
// draws the layers into it again.
void ForgetLayerImage();

// Calls draw, which draws the layers into dl within min..max. With a
// renderer, the frame shows them from the image: drawn into it first when
// they differ from what it holds. True when this frame leaves them to the
// image alone.
bool DrawLayersThroughImage(ImDrawList* dl, const ImVec2& min, const ImVec2& max, const std::function<void()>& draw);

// The key of what the commands of dl from firstCommand on draw: their clip
// rectangles, textures, callbacks (a lane replay by the shapes it draws)
// and the vertices and indices they read.
uint64_t HashDrawnCommands(const ImDrawList& dl, int firstCommand);
