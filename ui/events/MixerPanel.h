#pragma once
// The mixer panel: a strip per delivery bus in bus order, the Reference strip
// for the video's soundtrack while it has one, the Master strip with the
// output meter, and the reverb card. Drawn every frame in the Mixer tab, or
// pinned in the video area (with the picture controls) while the picture is
// out on the second display. It writes the engine's gains, mutes, solos and
// sends directly; the audio thread takes them with its next buffer.
#include <cstdint>

#include <imgui.h>

#include "edits/MixerEdits.h"
#include "engine/AudioMixerState.h"

struct ProjectContext;

struct UILayout;

inline constexpr int kMixerMaxStrips = kMixerGroups + 2;
inline constexpr int kReferenceStripIndex = kReferenceStrip;
inline constexpr int kMasterStripIndex = kMasterStrip;
inline constexpr float kBusTopGain = 2.0f;        // +6.02 dB
inline constexpr float kMasterTopGain = 1.5f;     // +3.52 dB
inline constexpr float kReferenceTopGain = 1.0f;  // 0 dB
inline constexpr float kMixerStripMinWidth = 46.0f;
inline constexpr float kMixerStripMaxWidth = 76.0f;

// One strip as the panel rebuilds it every frame.
struct MixerStrip {
    const char* name = "";
    int index = 0;            // bus index, or kReferenceStripIndex / kMasterStripIndex
    float* gain = nullptr;    // linear
    float topGain = 1.0f;     // linear gain at the top of the fader
    bool hasSend = false;
    float* send = nullptr;
    bool* mute = nullptr;
    bool* solo = nullptr;
};

// Where the last frame put things, for pointer work (panel coordinates are
// screen coordinates).
struct MixerStripPlace {
    float x = 0.0f, top = 0.0f, bottom = 0.0f;
    float trackTop = 0.0f, trackBottom = 0.0f;
    bool silenced = false;
};
struct MixerPanelLayout {
    int stripCount = 0, busCount = 0;
    bool reference = false;
    float stripWidth = 0.0f;
    bool scrolling = false;
    float busLeft = 0.0f, visible = 0.0f, content = 0.0f, maxScroll = 0.0f;
    MixerStripPlace strips[kMixerMaxStrips];
    ImVec2 reverbMin, reverbSize;
};

// The panel's state between frames; pinned and unpinned drawing share it.
struct MixerPanelState {
    int renameIndex = -1;  // the bus being renamed, -1 none
    char renameBuffer[32] = {};
    bool renameFocus = false;
    bool renameSelectAll = false;
    float busScroll = 0.0f;   // pixels the bus strips are scrolled left
    int faderResetLatch = -1; // ordinal of the strip a double-click has just reset
    float grabOffset[kMixerMaxStrips] = {};
    MixerPanelLayout layout;  // of the last frame
};
MixerPanelState& GetMixerPanelState();

// The fader law: 0 dB at 80 % of the travel when the top is more than half a
// dB above unity, else at the top; -60 dB at the bottom.
float MixerGainToPosition(float gain, float topGain);
float MixerPositionToGain(float position, float topGain);

// Where a scale tick at db goes on a track: false when it is above the
// fader's top or within 4 px of either end of the track.
bool MixerTickY(float topGain, float db, float trackTop, float trackBottom, float* y);

// An invisible button with a skinned frame, filled with onColour while on,
// and its label centred; true when clicked.
bool MixerToggleButton(const char* id, const char* label, const ImVec2& pos, const ImVec2& size, bool on,
                       uint32_t onColour, uint32_t onLabelColour);

// The panel as a child region width wide and the layout's panel height at
// the cursor ("##mixer_pinned" when pinned, else "##mixer_panel").
void DrawMixerPanel(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout, float width, bool pinned);
