#pragma once
// The track area's caches: recorded waveforms, the shaped levels of Fill
// and Bed layers and the heat strip.

// Forgets them all, so the next frame of any view is computed afresh.
void ClearTrackAreaCaches();
// Heat strips and shaped levels computed over the process.
struct TrackAreaRecomputes {
    long long heatStrips = 0, envelopes = 0, waveforms = 0;
};
TrackAreaRecomputes CountTrackAreaRecomputes();
