#pragma once
// One frame of the timeline panel: its geometry, the time-to-pixel mapping
// every lane uses, and what the frame's set-up decided (trace view, whether
// the lanes may edit, how many layers may be drawn). DrawTimeline fills it
// and hands it to each lane in turn, top to bottom.
#include <cstdint>

#include <imgui.h>

struct ProjectModel;
struct UIState;

struct TimelineFrame {
    ImDrawList* drawList = nullptr;
    ProjectModel* model = nullptr;   // never null while lanes draw
    UIState* ui = nullptr;
    // The panel (x0, y0, W, H) and the lanes' column [laneX, laneX + laneWidth].
    float x0 = 0.0f, y0 = 0.0f, width = 0.0f, height = 0.0f;
    float labelWidth = 0.0f;         // L
    float laneX = 0.0f;              // X = x0 + 8 + L
    float laneWidth = 0.0f;          // LW = W - 16 - L
    float sceneLaneHeight = 20.0f;   // S
    float bottomBarHeight = 18.0f;   // B
    float eventsTop = 0.0f;          // TE = y0 + 27 + S
    float eventsHeight = 24.0f;      // HE
    // The events lane takes the panel's height and packs events into rows.
    bool eventsExpanded = false;
    float curveLaneHeight = 24.0f;   // the weight and intensity lanes, by curveLaneMode
    ImFont* labelFont = nullptr;     // the small font, else the current one
    float labelFontSize = 0.0f;      // 0.9 of its size
    // The Trace tab shows trace candidates: no gates, scene controls or
    // events-lane input; the trace lane takes the track area's place.
    bool traceView = false;
    // No export runs and no busy work, or only a build that is not a list build.
    bool lanesEditable = false;
    // The frame holds the blocks mutex: the layers and the lane counts are its to read.
    bool layersHeld = false;
    // Layers the lanes may draw this frame; 0 when the blocks mutex was busy.
    uint32_t drawableLayers = 0;
    // The lane zone's invisible button ("##tlzone", or "##traceBlock" in the
    // trace view) is hovered; navigation zooms and pans while it is.
    bool zoneHovered = false;

    float ViewStart() const;
    float ViewSpan() const;
    float TimeToX(float t) const;
    float XToTime(float x) const;
    // The time at x clamped to the project, NaN giving 0.
    float ClampedTimeAt(float x) const;
    float Fps() const;                // the project rate, 25 when not positive
    float ProjectLength() const;      // max(0, totalDuration)
    // After anything removed layers: no more than the list now holds.
    void ClampDrawableLayers();
};

// The geometry of the frame drawn last, for hit tests made outside the panel.
const TimelineFrame& LastTimelineFrame();

// While the playhead is dragged: scrolls the view when the mouse is within
// 24 px of a lane edge (faster the further out) and returns the time under
// the mouse, snapped to a frame unless the view scrolled.
float EdgeAutoScrollTime(TimelineFrame& frame, float mouseX, bool* scrolled);
// Rounds the playhead to a frame and keeps it inside the project.
void SnapPlayheadToFrame(UIState& ui, const ProjectModel& model);
// Seeks the picture, when one is loaded.
void SeekPicture(float t);

// Label column width: room for "Scenes" with the scene-arm icon and for
// "Whooshes", at least 56 px, measured in the label font.
float TimelineLabelWidth(ImFont* font, float fontSize, float sceneArmIconWidth);
// Bottom bar height for the toolkit's frame height.
float TimelineBottomBarHeight(float frameHeight);
// The lane height preset (24, 64 or 120 px) of curveLaneMode, clamped to 0..2.
float CurveLaneHeight(int32_t mode);

// The theme roles the timeline's lanes paint with.
struct TimelineColors {
    uint32_t panel, lanes, eventsLane, separator;
    uint32_t text, textSecondary, textDim, accent;
    uint32_t workArea, pictureExtent, marker, muted, selectedLabel, sceneLink;
    uint32_t flagStrong, flagWeak, marquee;
};
TimelineColors TimelineColorsFromTheme();
