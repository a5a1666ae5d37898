#pragma once
// Small services of the inspector's pins, Scatter voices and mixer panels:
// whether an event's layers use a file, the dots of a Scatter event's
// voices and the fader's travel for a level (the name fields' select-all
// callback is SelectAllOnRequest in ui/widgets/InputCallbacks.h). DrawMixerTab
// (EventsTab.h) is in MixerPanel.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

struct ProjectContext;

// True when a layer of the event uses the path (byte for byte) as its file,
// an Alloy band's file or a Scatter source. False while a build holds the
// layer list, as every interface reader of it skips that frame.
bool EventUsesFile(ProjectContext& ctx, int eventIndex, const std::string& path);

// A dot of a Scatter voice that is not live.
struct ScatterStaticDot {
    float time = 0.0f, level = 0.0f, amplitude = 0.0f, size = 1.0f;
    float elapsed = 0.0f, total = 0.0f;
    bool dimmed = false;
};
// A live particle: its life, where it starts and how it drifts and wobbles,
// and the density it needs to show.
struct ScatterParticle {
    float start = 0.0f, end = 0.0f;
    float xOrigin = 0.0f, yOrigin = 0.0f, xSpeed = 0.0f;
    float xWobbleAmplitude = 0.0f, xWobbleRate = 0.0f, xWobblePhase = 0.0f;
    float yWobbleAmplitude = 0.0f, yWobbleRate = 0.0f, yWobblePhase = 0.0f;
    float size = 1.0f, threshold = 0.0f;
};
// One Scatter voice as the voices panel shows it.
struct ScatterDisplayRecord {
    bool enabled = true;
    bool live = false;
    float duration = 0.0f;  // s
    float time = 0.0f;      // s, now
    std::vector<float> density;  // over the event's length
    float densityPeak = 0.0f;
    float window = 0.0f;    // s of particles shown behind now
    std::vector<ScatterStaticDot> dots;
    std::vector<ScatterParticle> particles;  // by start time
};
struct ScatterDotPlot {
    ImDrawList* drawList = nullptr;
    float left = 0.0f, xScale = 1.0f, baseline = 0.0f, yScale = 1.0f;
    uint32_t color = 0;  // packed RGB
    float sizeFactor = 1.0f;
    float alpha = 1.0f;  // 0..1
};
constexpr int kMaxScatterParticles = 4000;

// Draws a record's dots, or its live particles in the window behind now;
// returns how many were drawn.
int DrawScatterVoiceDots(const ScatterDotPlot& plot, const ScatterDisplayRecord& record);
// How visible a particle is at t, 0..1: the density against its threshold,
// ramped in and out over a quarter second of its life and faded over 0.35 s
// after the event's end.
float ScatterHitVisibility(const ScatterDisplayRecord& record, const ScatterParticle& particle, float t);

// A fader's travel: unity at unityPosition, linear in dB on both sides.
struct FaderScale {
    float topDb = 0.0f;
    float unityPosition = 1.0f;
    float aboveUnity = 0.0f;
    float bottomDb = -60.0f;
};
float FaderPositionForDb(const FaderScale& scale, float db);
// The mixer's scale for a fader reaching maxGain: 0 dB at 80 % of the travel
// when it reaches more than half a dB above unity, else at the top.
FaderScale MixerFaderScale(float maxGain);
