/*
 * Short argument lists become filled EDL and match values here, so a test can state a match and
 * two edit lists in frame numbers. Shot makes the events that List gathers, and Region makes the
 * regions that Match gathers. Ranges are half-open: an end frame is one past the last frame shown.
 */
#pragma once
// Hand-made matches and the EDLs of two cuts, for the line-up and
// confirmation tests: frames count from record frame kEdlStart (01:00:00:00 at 24).
#include <cstdint>
#include <vector>

#include "conform/PictureMatch.h"
#include "conform/edl/EdlReader.h"

namespace edlpairs {

inline constexpr int64_t kEdlStart = 86400;

// An event showing length frames of source from sourceIn at picture frame at.
inline EdlEvent Shot(const char* reel, int64_t sourceIn, int64_t at, int64_t length, const char* clip = "") {
    EdlEvent event;
    event.reel = reel;
    event.clipName = clip;
    event.sourceIn = sourceIn;
    event.sourceOut = sourceIn + length;
    event.recordIn = kEdlStart + at;
    event.recordOut = kEdlStart + at + length;
    return event;
}

// Takes the record span from the first and last event without sorting, so events must come in
// record order. An empty list leaves both span fields at their defaults.
inline EdlList List(std::vector<EdlEvent> events) {
    EdlList list;
    list.events = std::move(events);
    if (!list.events.empty()) {
        list.firstRecordFrame = list.events.front().recordIn;
        list.lastRecordFrame = list.events.back().recordOut;
    }
    return list;
}

inline PictureConform::MatchRegion Region(int32_t newStart, int32_t newEnd, int32_t offset, int32_t kind = 0,
                                          uint8_t ambiguous = 0, uint8_t suspect = 0) {
    PictureConform::MatchRegion r;
    r.kind = kind;
    r.newStart = newStart;
    r.newEnd = newEnd;
    // A new region has no source, so its old range and offset keep their defaults. Otherwise old
    // is new minus offset: new frame 1100 at offset 100 shows old frame 1000.
    if (kind != PictureConform::RegionNew) {
        r.oldStart = newStart - offset;
        r.oldEnd = newEnd - offset;
        r.offset = offset;
    }
    r.primary = 1;
    r.ambiguous = ambiguous;
    r.suspect = suspect;
    // At most one reason is set and ambiguous wins: a region that is both gets 1, not 5.
    r.reasons = ambiguous ? 1 : suspect ? 4 : 0;
    r.strongFrames = kind == 0 ? newEnd - newStart : 0;
    return r;
}

inline PictureConform::MatchResult Match(int32_t oldFrames, int32_t newFrames,
                                         std::vector<PictureConform::MatchRegion> regions,
                                         std::vector<PictureConform::FrameSpan> removed = {}) {
    PictureConform::MatchResult m;
    m.fpsNum = 24;
    m.fpsDen = 1;
    m.oldFrames = oldFrames;
    m.newFrames = newFrames;
    m.regions = std::move(regions);
    m.removed = std::move(removed);
    m.coverage = 1.0;
    m.passes = 2;
    m.warnings = {"kept"};
    return m;
}

}  // namespace edlpairs
