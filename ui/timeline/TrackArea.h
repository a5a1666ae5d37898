#pragma once
#include <vector>
// The track area's caches: recorded waveforms, the shaped levels of Fill
// and Bed layers and the heat strip.

// Forgets them all, so the next frame of any view is computed afresh.
void ClearTrackAreaCaches();
// Heat strips and shaped levels computed over the process.
struct TrackAreaRecomputes {
    long long heatStrips = 0, envelopes = 0, waveforms = 0, trackOverviews = 0;
};
TrackAreaRecomputes CountTrackAreaRecomputes();

// What the latest frame drew of the layers: each clip's visible box, its
// alpha while the delivery view moves, whether it stood for its whole
// delivery track, and the plan's flag for the layer.
struct DrawnLayerClip {
    int layer = -1;
    float left = 0.0f, right = 0.0f, top = 0.0f, height = 0.0f;
    float alpha = 1.0f;
    bool merged = false;
    int planFlag = 0;
};
struct TrackAreaLastFrame {
    std::vector<DrawnLayerClip> clips;
    int unfitMarks = 0;   // layers marked as not fitting the delivery
    int foldCorners = 0;  // fade corners drawn over folded tracks
    int openTracks = 0;   // tracks the open groups show
};
const TrackAreaLastFrame& LastTrackAreaFrame();
