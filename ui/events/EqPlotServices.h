#pragma once
// What the equaliser panel and graph draw with: the live third-octave
// spectrum of the inspected event's sound, its filled drawing, the response
// curve, the four handles' places and hit test, the bookkeeping after a
// handle edit, and a hover test of a rectangle. Interface thread only.
#include <array>
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "core/SyncEvent.h"
#include "edits/EqEdits.h"
#include "engine/Equaliser.h"

struct ProjectContext;

struct AudioMixerState;

constexpr int kEqSpectrumBands = 31;
constexpr float kEqSpectrumFloor = -100.0f;  // dB: the resting level of every band
constexpr int kEqCurvePoints = 160;

// The plot's logarithmic frequency axis: x = left + ln(f / 20) / range * width.
struct EqPlotAxis {
    float left = 0.0f;
    float width = 1.0f;
    float range = 6.907755f;  // ln 1000: 20 Hz .. 20 kHz
};
float EqPlotX(const EqPlotAxis& axis, double freq);
double EqPlotFrequency(const EqPlotAxis& axis, float x);
// Level to y: +-20 dB span the height around centreY; not a number is -20.
float EqPlotY(float centreY, float height, float db);

// The event's filter set for a rate: its cuts, and its bells in rising
// frequency when either has gain.
FilterBiquadSet BuildEqFilterSet(const SyncEvent& eq, double sampleRate);
// The rate the plot designs its filters at: the engine's, or 48 kHz before it runs.
double EqDisplayRate(ProjectContext& ctx);

// The live analyser, one per process.
struct EqSpectrumAnalyser {
    int sampleRate = 0;
    int fftSize = 0;  // N
    void* plan = nullptr;
    std::array<std::vector<float>, 2> input;  // the last N samples, left and right
    std::vector<float> window;
    std::vector<float> windowed;
    std::vector<float> spectrum;  // N/2 + 1 complex values, interleaved
    std::vector<double> power;
    double normalisation = 0.0;
    struct BinWeight {
        int32_t bin;
        float weight;
    };
    std::array<std::vector<BinWeight>, kEqSpectrumBands> bands;
    int eventIndex = -1;
    int64_t readPosition = 0;
    double lastSoundTime = -1e9;
    std::array<float, kEqSpectrumBands> levels{};
    // For tests and benches: how often the set-up was made and the transform ran.
    int builds = 0;
    int64_t transforms = 0;
};
EqSpectrumAnalyser& GetEqSpectrumAnalyser();

// Sets the analyser up for a rate (N = 4096 up to 64 kHz, else 8192); false
// when the transform cannot be made.
bool PrepareEqSpectrum(int sampleRate);
// Points the engine's analysis at the event and moves the 31 levels by one
// interface frame.
void UpdateEqSpectrum(ProjectContext& ctx, int eventIndex);
// The same with the engine, the interface time and the frame step given.
void StepEqSpectrum(AudioMixerState& engine, int eventIndex, double now, float frameStep);

// The filled spectrum: levels in dB over the third-octave points, from the
// baseline up to 85 % of height above refY; colours packed RGB, alpha at the
// levels and a quarter of it at the baseline.
struct EqFillPlot {
    ImDrawList* drawList = nullptr;
    EqPlotAxis axis;
    float refY = 0.0f;
    float height = 0.0f;
    float baselineY = 0.0f;
    const uint32_t* colors = nullptr;  // kEqSpectrumBands
};
void DrawEqSpectrumFill(const EqFillPlot& plot, const float* levels, int alpha);

// The response curve's 160 points over the plot's width, clamped to +-20 dB.
void ComputeEqCurvePoints(const SyncEvent& eq, double sampleRate, const EqPlotAxis& axis, float centreY, float height,
                          ImVec2 out[kEqCurvePoints]);

// Where a handle sits: a cut that is on rides on the response at its
// frequency, one that is off waits at its parking place; a bell sits at its
// frequency and gain.
struct EqHandlePlot {
    const SyncEvent* eq = nullptr;
    EqPlotAxis axis;
    float centreY = 0.0f;
    float height = 0.0f;
    const FilterBiquadSet* filters = nullptr;
    double sampleRate = 48000.0;
    ImVec2 lowPark, highPark;
};
ImVec2 EqHandlePosition(const EqHandlePlot& plot, int handle, bool* enabled);

struct EqHitInput {
    ImVec2 mouse;
    std::array<ImVec2, kEqHandleCount> positions;
    std::array<bool, kEqHandleCount> enabled{};
    float top = 0.0f, bottom = 0.0f;
    float lowLineX = 0.0f, highLineX = 0.0f;
    float left = 0.0f, right = 0.0f;
    float zone = 5.0f;
};
// The handle under the mouse within radius (bells first, then the cuts),
// else a cut line or a switched-off cut's edge zone; -1 for none.
int HitTestEqHandle(const EqHitInput& in, float radius);

// The handle the panel and the graph drag, -1 none.
struct EqDragHandles {
    int panel = -1;
    int graph = -1;
};
EqDragHandles& GetEqDragHandles();

// The band set on the event and copied to the other listed events; the
// dragged handles follow a bell that trades places with the other.
void EditEqBand(ProjectContext& ctx, int eventIndex, const EqBandSetting& setting, const std::vector<int>& listed, UndoStep undo);
// After handle h of event e changed: keeps its bells in frequency order
// (swapping the listed events' bells and the dragged handles with them) and
// copies the handle to the other listed events.
void ApplyEqHandleEdit(ProjectContext& ctx, int eventIndex, int handle, const std::vector<int>& listed);

// The mouse over min..max widened by the touch padding, when enabled.
bool MouseInRectIf(bool enabled, const ImVec2& min, const ImVec2& max);
