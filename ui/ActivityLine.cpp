/*
 * Chooses the one background job to show and turns its state into text, label, progress and, where
 * it can be stopped, a stop callback. CurrentActivity tests the jobs in a fixed order and fills
 * the line from the first match, so a lower one stays hidden until those above it end. The result
 * is built afresh on each call from the jobs' shared state. A stop callback only raises a flag in
 * that state and holds it by reference, so the state must outlive the returned value.
 */
#include "ui/ActivityLine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "conform/PictureConform.h"
#include "conform/PictureTrace.h"
#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "library/LibraryCollection.h"
#include "ui/AppState.h"
#include "ui/BuildJobState.h"
#include "ui/UIState.h"
#include "ui/export/BackgroundExport.h"

namespace {

// Text beyond 1023 bytes is dropped. Strings must be passed as c_str(), since the arguments go
// straight to snprintf.
std::string Format(const char* format, auto... args) {
    char buffer[1024];
    snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

void FillExport(ActivityNow& now, BackgroundExportState& ex) {
    now.active = true;
    int32_t total = ex.clipTotal.load();
    bool cancelled = ex.cancelRequested.load();
    // A total of at least 1 keeps the division below valid. After a cancel the plain status text
    // is shown, so "Cancelling…" appears without a clip count.
    if (ex.tabRun && total >= 1 && !cancelled) {
        // Capped so the line can't read "clip 5 of 4"; 3 of 4 gives a progress of 0.75.
        int32_t clip = std::min(ex.clipsDone.load(), total);
        now.text = Format("%s  clip %d of %d", GuardedTextCopy(ex.statusText).c_str(), clip, total);
        now.progress = static_cast<float>(clip) / static_cast<float>(total);
    } else {
        now.text = GuardedTextCopy(ex.statusText);
        now.progress = ex.progress.load();
    }
    // The run plays from a still copy of the mixer that borrows the voices'
    // buffers: nothing sounds until it ends, and the line says so.
    const bool silent = ex.tabRun && !ex.done.load() && !cancelled;
    const std::string_view note = silent ? kExportSilentPlaybackNote : "";
    // Room for the note is taken off before the cut, so a long status loses its own end and not
    // the note: with the 43-character note, 176 of the 219 remain for the status.
    now.text = CutUtf8(now.text, kExportActivityTextMax - note.size()) + std::string(note);
    now.label = GuardedTextCopy(ex.shortLabel);
    if (now.label.empty()) now.label = "Export";
    // Once cancelled, the next call offers no stop, so a cancel is not asked for twice; the final
    // stage can't be stopped here either.
    if (ex.tabRun && !ex.done.load() && !cancelled && !ex.finalStage.load()) {
        now.stop = [&ex] {
            ex.cancelRequested.store(true);
            SetGuardedText(ex.statusText, "Cancelling…");
            SetGuardedText(ex.shortLabel, "Cancelling");
        };
    }
}

void FillConform(ActivityNow& now, PictureConformState& conform) {
    static const char* const kPhases[] = {"Reading the current picture", "Reading the new picture",
                                          "Matching"};
    // The phase indexes kPhases, so a value outside 0 to 2 must not get through.
    int32_t phase = std::clamp(conform.phase.load(), 0, 2);
    now.active = true;
    now.text = std::string(kPhases[phase]) + "…";
    now.label = phase == 2 ? "Matching" : "Picture";
    float progress = conform.progress.load();
    // NaN is caught first because clamp would hand it back unchanged.
    now.progress = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
    now.stop = [&conform] { conform.cancel.exchange(true); };
    now.stopLabel = "Stop";
}

void FillBuild(ActivityNow& now, BusyWorkState& bw) {
    BuildJobState& build = GetBuildJob();
    int32_t built = bw.eventsBuilt.load();
    int32_t toBuild = bw.eventsToBuild;
    int32_t clips = build.clipsMade.load();
    const char* ending = clips == 1 ? "" : "s";
    now.active = true;
    now.busyWork = true;
    // Without a known event total the line gives only the clip count and leaves progress at its
    // default, which also avoids dividing by zero. With 3 of 12 events built, progress is 0.25.
    if (toBuild < 1) {
        now.text = Format("%s  %d clip%s", bw.busyText, clips, ending);
    } else {
        now.text = Format("%s  event %d of %d, %d clip%s", bw.busyText, built, toBuild, clips, ending);
        now.progress = std::clamp(static_cast<float>(built) / static_cast<float>(toBuild), 0.0f, 1.0f);
    }
    now.text = CutUtf8(now.text, kBuildActivityTextMax);
    if (bw.cancellable && !bw.done.load()) {
        now.stop = [&bw] { bw.cancelRequested.store(true); };
        now.stopLabel = "Stop";
    }
}

void FillTrace(ActivityNow& now, TraceAnalysisThread& trace) {
    now.active = true;
    now.text = trace.waiting.load() ? "Reading the picture for Trace - paused while other work runs" : "Reading the picture for Trace…";
    now.label = "Trace";
    now.progress = std::clamp(trace.progress.load(), 0.0f, 1.0f);
    now.stop = [&trace] {
        trace.cancelRequested.store(true);
        GetUIState().traceAutoStartBlocked = true;  // as the Trace card's Stop: no fresh start next frame
    };
    now.stopLabel = "Stop";
}

} // namespace

ActivityNow CurrentActivity() {
    ActivityNow now;
    BackgroundExportState& ex = GetBackgroundExport();
    PictureConformState& conform = GetPictureConformState();
    BusyWorkState& bw = GetBusyWork();
    LibraryCollection& libraries = GetLibraryCollection();
    // Read once, so both conform branches below judge the same value even if the state moves on
    // meanwhile.
    int32_t conformState = conform.state.load();
    if (ex.running.load()) {
        FillExport(now, ex);
    } else if (conformState == ConformRunning) {
        FillConform(now, conform);
    } else if (conformState == ConformFinished && bw.busy.load()) {
        // A running export was already shown above.
        now.active = true;
        now.text = "The picture update waits for the export to finish";
        now.label = "Picture waits";
    } else if (bw.busy.load() && bw.buildJob) {
        // Busy work that is not a build job gets no line of its own and leaves the place to a scan
        // or trace.
        FillBuild(now, bw);
    } else if (libraries.scanning.load()) {
        now.active = true;
        now.text = "Scanning folder: " + std::string(FixedTextView(libraries.scanFolderLabel));
        now.label = "Scan";
        float progress = libraries.scanProgress.load();
        // A scan that has not reported progress yet keeps the default value.
        if (progress > 0.0f) now.progress = std::min(progress, 1.0f);
    } else if (TraceAnalysisRunning()) {
        FillTrace(now, GetTraceAnalysisThread());
    }
    return now;
}
