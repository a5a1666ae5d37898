/*
 * Decides when the picture plays on a second display and keeps that output in step with the
 * transport. UpdatePictureOutput drives it: while the output is stopped it renews the display list
 * and tries to start, and while it runs it checks that it may go on and publishes the clock.
 * TogglePictureOutput just changes preferences and retry times, which a later update acts on. The
 * in-window player is paused when the output starts and gets the picture back when it stops.
 */
#include "app/PictureOutputControl.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/FrameHelpers.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {

constexpr double kMillisecondsToSeconds = 0.001;

void Say(const std::string& text, bool note) {
    if (note)
        ShowStatusAndNote(text);
    else
        ShowStatus(text);
    // Set after the text is shown, so this duration is the one that stands.
    GetStatusToast().seconds = kPictureToastSeconds;
}

bool Supported() {
    // The hook is empty until it is installed, and an empty one counts as no support.
    const auto& support = PictureOutputSupport();
    return support && support();
}

bool VideoReady(const VideoPlayer& video) { return video.loaded && video.frameTexture != nullptr; }

void RefreshDisplays(PictureOutputControl& c) {
    c.displayCount = ListPictureDisplays(c.displays);
    PictureOutput& output = GetPictureOutput();
    // The output has its own copy of the list, replaced under its mutex; the functions here read
    // the control's array without that lock.
    std::lock_guard<std::mutex> lock(output.displaysMutex);
    output.displays.assign(c.displays, c.displays + c.displayCount);
}

int EligibleDisplays(const PictureOutputControl& c, const PictureDisplay* out[kMaxPictureDisplays]) {
    int n = 0;
    for (int i = 0; i < c.displayCount; ++i)
        if (!c.displays[i].hostsMainWindow) out[n++] = &c.displays[i];
    return n;
}

// Stops the output and gives the picture back to the in-window player; a
// non-empty text is said and makes the next start announce itself.
void StopOutput(PictureOutputControl& c, const std::string& text, double t) {
    StopPictureOutput();
    SetPictureOutputVideo("");  // the next start opens the video loaded then
    c.active = false;
    c.runningDisplayId = 0;
    PictureOutputActive().store(false);
    UIState& ui = GetUIState();
    ui.pictureOut = false;
    VideoPlayer& video = GetVideoPlayer();
    if (video.loaded) {
        // The player stood paused while the output ran, so it has to be moved to the current
        // playhead before it may play.
        video.Seek(ui.playheadTime);
        const double p = ui.playheadTime;
        // Playback resumes just inside the video's span, its end excluded: a video starting at 10
        // s and lasting 5 s plays from 10 up to, but not at, 15.
        if (ui.playing && p >= video.startTime && p < video.startTime + video.duration) video.Play();
    }
    if (text.empty()) return;
    Say(text, true);
    c.lost = true;
    c.nextAttempt = t + kPictureRetryAfterStop;
}

// Keeps a running output; true when it still runs.
bool KeepOutput(PictureOutputControl& c, bool changed, double t) {
    const Preferences& prefs = GetPreferences();
    // Switching the preference off or losing the video is an expected end, so the text is empty:
    // no message, and no wait before the next start.
    if (!prefs.pictureExternal || !VideoReady(GetVideoPlayer())) {
        StopOutput(c, "", t);
        return false;
    }
    if (!IsPictureOutputRunning()) {
        StopOutput(c, "Picture output stopped", t);
        return false;
    }
    if (t >= c.nextMonitorCheck) {
        c.nextMonitorCheck = t + kPictureMonitorCheck;
        if (IsPictureOnMainMonitor()) {
            StopOutput(c, "Picture display unavailable", t);
            return false;
        }
    }
    // The second test catches a display picked by TogglePictureOutput while the output runs.
    if (changed || c.runningDisplayId != prefs.pictureDisplayId) {
        const PictureDisplay* d = ChoosePictureDisplay();
        if (!d) {
            StopOutput(c, "Picture display disconnected", t);
            return false;
        }
        // A changed display list restarts the output even on the same display. Without a change, a
        // preference for a missing display that falls back to the running one restarts nothing.
        if (d->id != c.runningDisplayId || changed) {
            const uint64_t id = d->id;
            if (!StartPictureOutput(id)) {
                StopOutput(c, "Picture output unavailable", t);
                return false;
            }
            GetPreferences().pictureDisplayId = id;
            c.runningDisplayId = id;
            c.droppedBaseline = 0;
        }
    }
    const bool playing = GetUIState().playing;
    // Taken at the moment playback begins: if 120 frames were missed by then, 120 becomes the
    // baseline from which this playback's misses count.
    if (playing && !c.wasPlaying) {
        PictureOutputStatus status;
        ReadPictureOutputStatus(status);
        c.droppedBaseline = status.missed;
    }
    c.wasPlaying = playing;
    return true;
}

void TryStart(ProjectContext& ctx, PictureOutputControl& c, double t) {
    if (c.displayCount == 0) RefreshDisplays(c);
    const PictureDisplay* d = ChoosePictureDisplay();
    if (!d) return;
    // Copied, so the id and name used below do not depend on the display list staying as it is.
    const PictureDisplay chosen = *d;
    if (!StartPictureOutput(chosen.id)) {
        PictureOutputStatus status;
        ReadPictureOutputStatus(status);
        Say("Picture output unavailable: " + (status.error.empty() ? std::string("unknown error") : status.error),
            true);
        // Puts off the next try, so a failing start does not repeat its message on each update.
        c.nextAttempt = t + kPictureRetryAfterFailure;
        return;
    }
    Preferences& prefs = GetPreferences();
    // Kept before the preference is overwritten; the comparison at the end then saves the
    // preferences just when a different display was taken.
    const uint64_t preferred = prefs.pictureDisplayId;
    c.active = true;
    prefs.pictureDisplayId = chosen.id;
    c.runningDisplayId = chosen.id;
    c.droppedBaseline = 0;
    c.nextMonitorCheck = t + kPictureMonitorCheck;
    VideoPlayer& video = GetVideoPlayer();
    if (video.loaded) video.Pause();
    PictureOutputActive().store(true);
    UIState& ui = GetUIState();
    ui.pictureOut = true;
    // Published at once, so the output gets its video path and position without waiting for the
    // next update.
    PublishPictureClock(ctx);
    if (ui.currentTab == TabMixer) ui.currentTab = TabEvents;
    // Said only after a stop that was announced, not after an ordinary start.
    if (c.lost) Say(std::string("Picture back on ") + chosen.name, false);
    c.lost = false;
    if (chosen.id != preferred) SavePrefs();
}

}  // namespace

std::function<bool()>& PictureOutputSupport() {
    static std::function<bool()> support;
    return support;
}

// The preferred display wins wherever it stands in the list; otherwise the one with the largest
// area is taken, and of equal ones the first. Between 1920 x 1080 (2,073,600) and 2560 x 1440
// (3,686,400) the second is chosen. The result points into the control's list, so it is good until
// the next refresh.
const PictureDisplay* ChoosePictureDisplay() {
    const PictureOutputControl& c = GetPictureOutputControl();
    const uint64_t preferred = GetPreferences().pictureDisplayId;
    const PictureDisplay* largest = nullptr;
    uint64_t largestArea = 0;
    for (int i = 0; i < c.displayCount; ++i) {
        const PictureDisplay& d = c.displays[i];
        if (d.hostsMainWindow) continue;
        if (d.id == preferred) return &d;
        // A negative size counts as 0; cast to unsigned as it is, it would become a huge area.
        const uint64_t area = static_cast<uint64_t>(std::max(d.width, 0)) * static_cast<uint64_t>(std::max(d.height, 0));
        if (!largest || area > largestArea) {
            largest = &d;
            largestArea = area;
        }
    }
    return largest;
}

bool IsPictureOutputAvailable() {
    if (!Supported() || GetPreferences().pictureEngineDisabled) return false;
    const PictureOutputControl& c = GetPictureOutputControl();
    // Goes by the list as last refreshed and does not ask the system again.
    for (int i = 0; i < c.displayCount; ++i)
        if (!c.displays[i].hostsMainWindow) return true;
    return false;
}

void PublishPictureClock(ProjectContext& ctx) {
    static uint64_t generation = 0;
    static bool previousPlaying = false;
    static double previousPosition = 0.0;
    static std::string previousPath;
    const UIState& ui = GetUIState();
    const VideoPlayer& video = GetVideoPlayer();
    const double position = ui.playheadTime;
    // The generation marks a break in the timeline: a start or stop, another video, or a playhead
    // moved while stopped. The playhead's advance during playback leaves it alone.
    if (ui.playing != previousPlaying || video.currentPath != previousPath ||
        (!ui.playing && (position != previousPosition || std::isnan(position))))
        ++generation;
    previousPlaying = ui.playing;
    previousPosition = position;
    previousPath = video.currentPath;

    const Preferences& prefs = GetPreferences();
    PictureClock clock;
    clock.generation = generation;
    clock.playing = ui.playing;
    clock.position = position;
    // Goes with position: together they say where the playhead was and when.
    clock.publishTime = PictureClockNow();
    clock.pictureStart = video.startTime;
    clock.avOffset = OutputLatencySeconds();
    // Stored in milliseconds but published in seconds: 40 becomes 0.04.
    clock.outputOffset = prefs.pictureOutputOffsetMs * kMillisecondsToSeconds;
    clock.sampleRate = ctx.mixer.sampleRate;
    clock.quality = prefs.pictureQuality;
    StorePictureClock(clock);
    SetPictureOutputVideo(video.currentPath);
}

void TogglePictureOutput() {
    if (!Supported()) {
        ShowStatus("Picture on a second display is not available on this platform yet");
        GetStatusToast().seconds = kPictureToastSeconds;
        return;
    }
    PictureOutputControl& c = GetPictureOutputControl();
    Preferences& prefs = GetPreferences();
    RefreshDisplays(c);
    const PictureDisplay* eligible[kMaxPictureDisplays];
    const int count = EligibleDisplays(c, eligible);
    // Repeated calls step through the displays and then switch off: with A and B eligible and A
    // running, the first call moves to B and the next turns the output off.
    if (prefs.pictureExternal) {
        if (!c.active || count < 2) {
            prefs.pictureExternal = false;
            c.lost = false;
            SavePrefs();
            return;
        }
        // Stays -1 when the running display has left the list, which also leads to switching off.
        int at = -1;
        for (int i = 0; i < count; ++i)
            if (eligible[i]->id == c.runningDisplayId) at = i;
        if (at >= 0 && at + 1 < count) {
            prefs.pictureDisplayId = eligible[at + 1]->id;
            // Zero makes the next attempt due at once, cancelling a wait left by an earlier
            // failure.
            c.nextAttempt = 0.0;
        } else {
            prefs.pictureExternal = false;
        }
        SavePrefs();
        return;
    }
    if (count == 0) {
        Say("No second display connected", true);
        return;
    }
    // Nothing starts here; UpdatePictureOutput does that once a video is ready.
    prefs.pictureExternal = true;
    c.nextAttempt = 0.0;
    c.lost = false;
    if (!VideoReady(GetVideoPlayer())) {
        const PictureDisplay* d = ChoosePictureDisplay();
        Say(std::string("The picture goes to ") + (d ? d->name : "the second display") + " when a video is loaded",
            false);
    }
    SavePrefs();
}

void UpdatePictureOutput(ProjectContext& ctx) {
    PictureOutputControl& c = GetPictureOutputControl();
    if (!Supported() || GetPreferences().pictureEngineDisabled) {
        c.active = false;
        return;
    }
    const double t = InterfaceClockNow();
    // Read once per update and reused below. The refresh comes before KeepOutput, so that its
    // choice is made from the new list.
    const bool changed = TakeDisplayChangeFlag();
    if (changed) RefreshDisplays(c);
    if (c.active) {
        if (KeepOutput(c, changed, t)) PublishPictureClock(ctx);
        // An output that stopped in this update is not started again before the next one.
        return;
    }
    // The regular refresh runs just while the output is stopped; a change has already refreshed
    // the list above.
    if (!changed && t >= c.nextEnumeration) {
        RefreshDisplays(c);
        c.nextEnumeration = t + kPictureDisplayRefresh;
    }
    if (GetPreferences().pictureExternal && VideoReady(GetVideoPlayer()) && t >= c.nextAttempt) TryStart(ctx, c, t);
}
