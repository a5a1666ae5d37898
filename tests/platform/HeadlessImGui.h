#pragma once
// Real toolkit frames without a window: a context with an 800 x 600 display,
// a 60 Hz clock, no settings file and a built font atlas, and the left mouse
// button and pointer the tests move by hand.
#include <cfloat>
#include <initializer_list>

#include "imgui.h"

namespace headless {

inline void CreateContext() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

inline void MouseAt(ImVec2 p, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = p;
    io.MouseDown[0] = down;
}

// The pointer off every window with the button up.
inline void MouseAway() { MouseAt(ImVec2(-FLT_MAX, -FLT_MAX), false); }

// A left click at `at`: the pointer arrives, presses and lets go, one frame each.
template <typename Frame>
void Click(ImVec2 at, Frame&& frame) {
    for (bool down : {false, true, false}) {
        MouseAt(at, down);
        frame();
    }
}

}  // namespace headless
