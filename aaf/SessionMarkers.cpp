/*
 * Turns each event into a text marker at a frame-snapped sample position and appends it to the
 * export state, or does nothing when markers are off or there is no event list.
 */
#include "aaf/SessionMarkers.h"

#include "aaf/EssenceClips.h"
#include "aaf/SessionExport.h"
#include "core/CLocale.h"
#include "core/EventCurves.h"
#include "core/FixedText.h"

std::string EventMarkerText(const std::string& label, float duration, const std::string& keywords) {
    std::string text = label + "," + CLocale::FormatString("%.1f", double(duration));
    // "Boom", 2.0 and "low" give "Boom,2.0,low"; without keywords the text ends after the
    // duration, with no trailing comma.
    if (!keywords.empty()) text += "," + keywords;
    return text;
}

void BuildEventMarkers(SessionExportState& s) {
    const SessionExportInputs& in = s.in;
    if (!in.exportAAFMarkers || in.events == nullptr) return;
    static const std::vector<UserShape> kNoUserShapes;
    const std::vector<UserShape>& userShapes = in.userShapes != nullptr ? *in.userShapes : kNoUserShapes;
    for (const SyncEvent& event : *in.events) {
        SessionMarker marker;
        marker.text =
            EventMarkerText(EventShapeName(userShapes, event), event.duration, std::string(FixedTextView(event.keywords)));
        // Single precision, as the clips' own positions are taken.
        const int64_t at = int64_t(event.time * float(in.sampleRate));
        // The start is added before snapping, so the absolute position lands on a frame.
        marker.position = SnapToFrame(s.clock, at + s.clock.startSamples);
        s.markers.push_back(std::move(marker));
    }
}
