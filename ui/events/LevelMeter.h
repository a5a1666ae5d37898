#pragma once
// Level meters: the peaks the audio thread publishes after every buffer,
// smoothed once per interface frame into steady displays. The output meter
// (one bar per output channel) sits in the header and on the mixer's Master
// strip; the bus meters sit in the bus strips' fader slots. Interface thread
// only; nothing here allocates.
#include <cstdint>

#include <imgui.h>

#include "engine/AudioMixerState.h"

struct ProjectContext;

inline constexpr float kMeterAttackSeconds = 0.015f;
inline constexpr float kMeterReleaseSeconds = 0.28f;
inline constexpr float kMeterHoldSeconds = 1.5f;
inline constexpr float kMeterAwakeLevel = 0.0005f;      // above it frames keep coming
inline constexpr float kMeterReductionAwake = 0.01f;
inline constexpr float kMeterFloorLevel = 0.004f;       // about -48 dB: an empty bar
inline constexpr float kMeterRangeDb = 48.0f;

// The output meter of the process, brought up to date once per frame.
struct OutputMeterState {
    int32_t channelCount = 2;
    float level[kChannelMeters] = {};
    float held[kChannelMeters] = {};
    float holdTime[kChannelMeters] = {};
    float reduction = 0.0f;  // smoothed limiter reduction
    int frame = -1;          // the interface frame of the last update
};

// The bus meters' display state, by bus index; one hold timer per bus.
// The bus meters, and after them the picture's soundtrack on the Reference strip.
inline constexpr int kReferenceMeter = kMixerGroups;
struct BusMeterState {
    float levelL[kMixerGroups + 1] = {}, levelR[kMixerGroups + 1] = {};
    float heldL[kMixerGroups + 1] = {}, heldR[kMixerGroups + 1] = {};
    float holdTime[kMixerGroups + 1] = {};
};

// Attack and release coefficients for a frame step of dt seconds.
struct MeterStep {
    float dt = 0.0f, attack = 0.0f, release = 0.0f;
};
MeterStep MakeMeterStep(float dt);
// One frame of one meter: the smoothed level follows the target, the held
// peak jumps up (restarting the timer) or, once the timer has run out,
// falls by 3 dt of itself. True while either value is above the rest level.
bool StepMeter(const MeterStep& step, float target, float& level, float& held, float& holdTime);
// The meters' scale: 0 below the floor, else -48..0 dB linearly as 0..1.
float MeterFraction(float value);

OutputMeterState& UpdateOutputMeters(ProjectContext& ctx);
OutputMeterState& GetOutputMeterState();
BusMeterState& GetBusMeterState();
// The bus meters of buses 0..busCount-1 for this frame (the mixer panel
// calls it once at the start of its frame).
void UpdateBusMeters(ProjectContext& ctx, int busCount);

// Display order of the output channels and each shown channel's group
// (0 front, 1 surround, 2 LFE, 3 height); returns how many are shown.
int MeterChannelOrder(int channelCount, int order[kChannelMeters], int group[kChannelMeters]);
// The name of an output channel index ("L", "R", "C", "LFE", ...).
const char* MeterChannelName(int channel);

// One bar of the output meter: its channel and its extent across the meter
// (x when vertical, y when horizontal).
struct MeterBar {
    int channel = 0;
    float from = 0.0f, to = 0.0f;
};
// The bars of a meter of channelCount channels across [acrossMin,
// acrossMin + across]: 2 px apart for one or two channels, else 1 px inside
// a group and 3 px between groups, centred. Returns how many.
int LayoutMeterBars(int channelCount, float acrossMin, float across, MeterBar bars[kChannelMeters]);

// The recessed slot under meters and fader tracks, grown by grow on all sides.
void DrawInsetSlot(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float grow);
// The output meter into the rectangle; vertical bars grow upwards,
// horizontal ones to the right; showLimiter adds the limiter mark.
void DrawLevelMeter(ProjectContext& ctx, ImDrawList* drawList, const ImVec2& min, const ImVec2& max, bool vertical, bool showLimiter);
// A bus's meter inside its fader slot column.
void DrawBusMeter(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, int bus);  // or kReferenceMeter
