/*
 * Supplies the frame code with output latency, the view range that fits a set of events,
 * remembered file dates and two callbacks for the audio side. The zoom has two layers: one
 * computes from the values passed in, the other feeds it the open project and writes the view only
 * on success. The date lookup and the forget call share one map.
 */
#include "app/FrameHelpers.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ui/AppState.h"
#include "core/Hash.h"
#include "core/ProjectModel.h"
#include "engine/AudioOutput.h"
#include "project/Backups.h"
#include "project/Prefs.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {

constexpr int kFallbackStreamRate = 48000;
constexpr double kMillisecondsToSeconds = 0.001;
constexpr float kFocusMarginShare = 0.08f;
constexpr float kFocusMinMargin = 0.15f;
constexpr float kFocusMinSpan = 0.5f;
constexpr const char* kRecentFileDateFormat = "%b %d, %Y  %H:%M";

struct Fnv1aStringHash {
    size_t operator()(const std::string& s) const {
        return static_cast<size_t>(HashBytesFnv1a(kFnv1aOffsetBasis, s.data(), s.size()));
    }
};

}  // namespace

double DeviceLatencySeconds(int latencyFrames, int streamRate) {
    if (latencyFrames <= 0) return 0.0;
    // 480 frames at 48000 give 0.01 s. A rate of zero or less takes the fallback, which also
    // avoids dividing by zero.
    return latencyFrames / static_cast<double>(streamRate > 0 ? streamRate : kFallbackStreamRate);
}

double OutputLatencySeconds() {
    const AudioOutput* out = GetAudioOutput();
    const double device = out ? DeviceLatencySeconds(out->latencyFrames, out->streamRate) : 0.0;
    return GetPreferences().avSyncOffsetMs * kMillisecondsToSeconds + device;
}

bool NoAudioOutput() {
    const AudioOutput* out = GetAudioOutput();
    return out && !out->streamOpen;
}

bool AudioFocusZoom(const std::vector<SyncEvent>& events, const std::set<int32_t>& selected, float projectLength,
                    float* viewStart, float* viewSpan) {
    float a = 0.0f, b = 0.0f;
    bool any = false;
    auto cover = [&](const SyncEvent& e) {
        // An event sounds from its time less its sync offset: time 10, offset 2 and duration 3
        // cover 8 to 11.
        const float start = e.time - e.syncOffset;
        const float end = start + e.duration;
        a = any ? std::min(a, start) : start;
        b = any ? std::max(b, end) : end;
        any = true;
    };
    if (selected.empty()) {
        for (const SyncEvent& e : events) cover(e);
    } else {
        // Stale indices are skipped; a selection made only of those covers nothing and leaves the
        // view alone.
        for (int32_t idx : selected)
            if (IsValidEventIndex(events, idx)) cover(events[idx]);
    }
    // Written as a negated comparison so that a NaN bound fails along with an empty range.
    if (!any || !(b > a)) return false;
    // Events from 10 to 20 get a margin of 0.8, a span of 11.6 and a start of 9.2 in a long enough
    // project. A 0.1 s event gets the minimum margin, 0.4 s in all, which is then raised to 0.5.
    const float margin = std::max((b - a) * kFocusMarginShare, kFocusMinMargin);
    const float span = std::min(std::max(b - a + 2.0f * margin, kFocusMinSpan), projectLength);
    // The inner max keeps the upper bound from falling below zero, as std::clamp requires its
    // bounds in order.
    float start = std::clamp(a - margin, 0.0f, std::max(projectLength - span, 0.0f));
    if (std::isnan(start)) start = 0.0f;
    *viewStart = start;
    *viewSpan = span;
    return true;
}

bool AudioFocusZoom(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    float start = 0.0f, span = 0.0f;
    if (!AudioFocusZoom(model.events, ui.selectedEvents, model.totalDuration, &start, &span)) return false;
    ui.viewStart = start;
    ui.viewEnd = start + span;
    return true;
}

namespace {

std::unordered_map<std::string, std::string, Fnv1aStringHash>& RecentFileDates() {
    static std::unordered_map<std::string, std::string, Fnv1aStringHash> dates;
    return dates;
}

}  // namespace

void ForgetRecentFileDate(const std::string& path) { RecentFileDates().erase(path); }

// The reference points into the map. It survives later insertions, since unordered_map does not
// move its elements, but not ForgetRecentFileDate for the same path.
const std::string& RecentFileDateText(const std::string& path) {
    auto& dates = RecentFileDates();
    auto found = dates.find(path);
    if (found != dates.end()) return found->second;
    // An empty text is stored too, so an unreadable file is not tried again on every frame.
    return dates.emplace(path, FileWriteTimeText(path, kRecentFileDateFormat)).first->second;
}

void ReferenceAudioHook(float* left, float* right, int frames, double seconds, int sampleRate) {
    // Engine time 12 with the picture starting at 10 asks for picture position 2; before the start
    // the position is negative.
    MixReferenceAudio(left, right, frames, seconds - PictureStartForAudio(), sampleRate);
}

void CallAsioControlPanel(void* context) {
    auto* opened = static_cast<bool*>(context);
    bool (*open)() = GetAudioDriverHooks().OpenAsioControlPanel;
    // A driver without the hook gives false, and the call is skipped.
    const bool result = open && open();
    if (opened) *opened = result;
}
