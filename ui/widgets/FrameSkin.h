#pragma once
// The frame-skin painter: the toolkit offers each widget frame (button,
// combo, drag and slider field, text field, checkbox, scrollbar grab) to
// frameHook, and DrawSkinnedFrame paints it bevelled and snapped to physical
// pixels instead of the toolkit's flat rectangle. Its state is shared with
// the style scopes. Interface thread only.
//
// Colours are the toolkit's packed words: red in the lowest byte, alpha in
// the highest.
#include <cmath>
#include <cstdint>

#include <imgui.h>

// Skin every frame kind 1 to 4, not only the looks that apply without it.
extern bool skinEnabled;
// Draw the following buttons pressed (toggle buttons).
extern bool skinToggled;
// The surface the widgets sit on; 0 stands for the theme's panel background.
extern uint32_t skinBaseColor;

// Widget kinds the toolkit announces with a frame.
enum FrameKind : int {
    kFrameOther = 0,
    kFrameButton = 1,    // button and combo box
    kFrameDrag = 2,      // drag and slider field
    kFrameText = 3,      // text field
    kFrameCheckbox = 4,  // checkbox box
    kFrameScrollGrab = 5,
};

// The hook: true when it drew the frame, false to leave it to the toolkit.
// hovered and held are the toolkit's flags of the frame (held: the button is
// held, the combo is open, the field is active, the grab is held).
bool DrawSkinnedFrame(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding,
                      int kind, bool hovered, bool held);

// Gives every popup, menu and tooltip of the frame a fully opaque background,
// whatever alpha a disabled block or a fade had lowered it to, so nothing
// beneath shows through. Call once after the frame's drawing, before Render.
void MakeOverlayBackgroundsOpaque();

// Red, green and blue each plus amount, clamped to 0..255; alpha kept.
uint32_t ShiftColorRGB(uint32_t colour, int amount);
// Red, green and blue each times factor, truncated and capped at 255; alpha kept.
uint32_t ScaleColorRGB(uint32_t colour, float factor);
// The same rounded to the nearest value.
uint32_t ScaleColorRGBRounded(uint32_t colour, float factor);
// (0.299 R + 0.587 G + 0.114 B) / 255.
float ColorLuminance(uint32_t colour);
// Fills the rectangle with fill blended toward the opaque tint by the tint's
// alpha, keeping fill's alpha, then again in fill from one physical pixel
// below the top: a one-pixel highlight line along the top edge.
void FillRectWithHighlight(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float rounding, uint32_t fill,
                           uint32_t tint);
// The fill of a recessed well for a frame colour: a clearly coloured fill
// darkened, a grey one taken from the surface (skinBaseColor or the panel).
uint32_t WellColor(uint32_t fill);

// The display framebuffer scale (1 when not positive): vertical for
// ScaleY, horizontal for ScaleX.
float PixelScaleX();
float PixelScaleY();
// v on whole physical pixels of a scale.
inline float SnapToPixel(float v, float scale) { return std::round(v * scale) / scale; }

// Sets a draw list's anti-aliasing fringe for its lifetime, restoring the
// previous one on every way out.
class FringeScope {
public:
    FringeScope(ImDrawList* drawList, float fringe);
    ~FringeScope();
    FringeScope(const FringeScope&) = delete;
    FringeScope& operator=(const FringeScope&) = delete;

private:
    ImDrawList* drawList_;
    float saved_;
};
