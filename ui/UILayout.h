#pragma once
// The division of the main window into title bar, video area with the tab
// panel beside it, transport bar and timeline: filled once per frame and
// handed to every panel.

struct UILayout {
    float displayWidth = 0.0f;
    float displayHeight = 0.0f;
    float fontSize = 0.0f;
    float titleHeight = 0.0f;
    float videoHeight = 0.0f;
    float transportHeight = 0.0f;
    float gap = 0.0f;
    float timelineHeight = 0.0f;
    float videoWidth = 0.0f;
    float panelWidth = 0.0f;
    float panelHalf = 0.0f;
    float panelOtherHalf = 0.0f;
    bool videoReady = false;  // a picture is loaded and has a frame texture
};

// What the layout depends on besides the display.
struct UILayoutInputs {
    float displayWidth = 0.0f;
    float displayHeight = 0.0f;
    float fontSize = 0.0f;
    bool captionButtons = false;  // the window draws its own caption buttons
    bool videoReady = false;
    bool pictureOut = false;      // the picture shows on the second display
    int frameWidth = 0;           // of the loaded picture
    int frameHeight = 0;
};

// The title bar's height, taller when it holds the caption buttons.
float TitleBarHeight(float fontSize, bool captionButtons);

// A wide picture narrows the video area to its own width at the area's
// height; a narrower one keeps the default width and is letterboxed.
UILayout ComputeUILayout(const UILayoutInputs& in);
