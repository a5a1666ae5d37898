#pragma once
// The per-frame change detector: tells the interface's caches whether the
// model may have changed since the last frame.
#include <cstddef>
#include <cstdint>
#include <vector>

struct SceneMarker;

// A change is assumed at least this often, so caches never stay stale long.
inline constexpr double kForcedChangeSeconds = 0.25;

struct FrameChangeInputs {
    bool mouseDown = false;
    bool itemActive = false;
    bool nonMoveInput = false;      // an event of this frame other than a plain mouse move
    int32_t layerGeneration = 0;
    const void* firstEvent = nullptr;
    size_t eventCount = 0;
    size_t layerCount = 0;
    int32_t buildCount = 0;
    float fps = 0.0f;
    uint64_t sceneHash = 0;
    bool modified = false;
    bool busy = false;
    bool exporting = false;
    double time = 0.0;              // toolkit seconds
};

struct FrameChangeDetector {
    bool called = false;
    FrameChangeInputs previous;
    double lastChange = -1.0;
    bool changedLastCall = false;
    bool flag = false;              // the frame's change flag
};

uint64_t SceneHash(const std::vector<SceneMarker>& scenes);

// Sets and returns the frame's change flag: true on a change and on exactly
// one call after it.
bool DetectFrameChanges(FrameChangeDetector& detector, const FrameChangeInputs& in);
// The detector DrawUI drives; its flag is the frame's change flag.
FrameChangeDetector& GetFrameChangeDetector();
bool FrameChanged();
