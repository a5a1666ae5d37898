#pragma once
// What is being dragged over the main window: the flags the panels read
// while a drop is under way. The main window's drop target fills it.
struct DropHoverState {
    float x = 0.0f, y = 0.0f;  // interface units
    bool altHeld = false;
    bool hasFolder = false;
    bool hasAudio = false;
    bool hasVideo = false;
};

DropHoverState& GetDropHover();
