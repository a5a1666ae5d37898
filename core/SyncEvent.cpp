/*
 * Holds the replaceable provenance lookup and the conversion of old pan positions. The lookup goes
 * through an atomic function pointer, so installing it and calling it may happen on different
 * threads.
 */
#include "core/SyncEvent.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
std::atomic<RecoverProvenanceFn> g_recoverProvenance{nullptr};

constexpr float kPanPointTolerance = 0.0001f;
constexpr float kPanCentreRadius = 0.0001f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kFrontEdgeAngle = 0.5235988f;   // 30 degrees
constexpr float kSideEdgeAngle = 1.9198622f;    // 110 degrees
constexpr float kSideSpan = 1.3962634f;         // 110 - 30 degrees
constexpr float kRearSpan = 1.2217306f;         // 180 - 110 degrees
}  // namespace

void SetRecoverProvenanceHook(RecoverProvenanceFn fn) { g_recoverProvenance.store(fn); }

void SyncEvent::RecoverProvenance(SyncEvent& event, const std::string& path) {
    // Loaded once, so the pointer tested is the pointer called.
    if (RecoverProvenanceFn fn = g_recoverProvenance.load()) fn(event, path);
}

// Converting a converted position generally moves it again, so each stored value should pass
// through once. Non-finite input becomes front centre (0, 1), and points on a speaker are kept.
void NormalizeEventPan(float& panX, float& panY) {
    float x = panX, y = panY;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        panX = 0.0f;
        panY = 1.0f;
        return;
    }
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
    static const float kSpeakerPoints[5][2] = {{-1, 1}, {0, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (const auto& p : kSpeakerPoints) {
        if (std::fabs(x - p[0]) <= kPanPointTolerance && std::fabs(y - p[1]) <= kPanPointTolerance) {
            panX = x;
            panY = y;
            return;
        }
    }
    float r = std::min(1.0f, std::sqrt(x * x + y * y));
    if (r < kPanCentreRadius) {
        panX = 0.0f;
        panY = 1.0f;
        return;
    }
    // The angle is zero at the front and positive to the left. For (-0.5, 0) it is 90 degrees,
    // giving nx = -1 and ny = -0.5.
    float a = std::atan2(-x, y);
    if (a > kPi) a -= 2.0f * kPi;
    if (a < -kPi) a += 2.0f * kPi;
    float s = a >= 0.0f ? -1.0f : 1.0f;
    float h = std::fabs(a);
    float nx, ny;
    if (h <= kFrontEdgeAngle) {
        nx = s * h / kFrontEdgeAngle;
        ny = 1.0f;
    } else if (h <= kSideEdgeAngle) {
        nx = s;
        ny = 1.0f - (h - kFrontEdgeAngle) * 2.0f / kSideSpan;
    } else {
        nx = s * (kPi - h) / kRearSpan;
        ny = -1.0f;
    }
    // Smaller radii pull towards (0, 1): with r = 0.5 the example ends at (-0.5, 0.25).
    panX = nx * r;
    panY = ny * r + (1.0f - r);
}
