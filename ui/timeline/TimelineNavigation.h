#pragma once
// Moving around the timeline: the zoom rules shared by the wheel, the bottom
// bar and the keyboard, panning, the horizontal and vertical scroll bars,
// following the playhead, and the bottom bar that draws the buttons.

struct ImDrawList;
struct TimelineFrame;
struct UIState;

inline constexpr float kZoomInFactor = 0.7f;
inline constexpr float kZoomOutFactor = 1.4f;
inline constexpr float kMinViewSpan = 0.5f;    // seconds
// The margin kept either side of the drawn events, as a share of their extent.
inline constexpr float kDrawMarginShare = 0.05f;

// Changes the visible span by the factor around the anchor time and keeps
// the view inside the project (length in seconds) and, in draw mode with a
// saved view, over the drawn events with a 5 % margin.
void ZoomView(UIState& ui, float factor, float anchor, float length);

// One wheel notch up zooms in by 1.18; the wheel is clamped to +-4 notches.
float WheelZoomFactor(float wheel);

// Moves the view by seconds (a middle-button drag), clamped to the project,
// or with drawClamp in draw mode with a saved view, to the drawn events.
void PanView(UIState& ui, float seconds, float length, bool drawClamp);

// During playback: jumps when the playhead is left of the view or more than
// half a span right of it, turns the page when it just left the view.
void FollowPlayhead(UIState& ui, float length);

// In draw mode with a saved view: the view over the drawn events again.
void FitDrawnEvents(UIState& ui, float length);

// The horizontal scroll bar's thumb within a bar from left of the width.
struct ScrollThumb {
    float pos = 0.0f;
    float size = 0.0f;
};
ScrollThumb HorizontalThumb(const UIState& ui, float length, float barLeft, float barWidth);
// A relative drag of the thumb by dx pixels.
void DragHorizontalThumb(UIState& ui, float dx, float barWidth, float length);

// The track area's vertical scroll bar: the thumb for a bar of height h at
// top, the usable track height and the scroll range (both pixels).
ScrollThumb VerticalThumb(float trackScroll, float barTop, float barHeight, float usable, float range);
// The scroll that puts the thumb's centre under the mouse.
float VerticalScrollAt(float mouseY, float barTop, float barHeight, float thumbHeight, float range);

// Square bottom-bar button side S.
float BottomBarButtonSize();

// What the track area publishes each frame for the vertical scroll bar and
// the Shift-wheel rule: its content rectangle's top and bottom and its
// scroll range (0 when it does not scroll).
struct TrackAreaExtent {
    float top = 0.0f;
    float bottom = 0.0f;
    float scrollRange = 0.0f;
};
TrackAreaExtent& GetTrackAreaExtent();

// The wheel and middle button over the lane zone (frame.zoneHovered).
void HandleLaneZoneInput(TimelineFrame& frame, const TrackAreaExtent& track);
