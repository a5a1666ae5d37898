/*
 * Turns a picture update's match into JSON text for the project's history and back again.
 * WriteConformHistoryEntry wraps the change list from WritePictureChangeList with the two picture
 * starts and a time; ReadConformHistoryEntry reverses it, distrusting the numbers because the text
 * comes from a project file. ReadLastUpdateOfOpenPicture accepts the newest entry only if it fits
 * the picture in the player, and RestoreLastPictureUpdate uses that to rebuild the notes. A field
 * added to the writer is lost on reload unless the reader takes it up too.
 */
#include "conform/update/ChangeHistory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "conform/PictureFingerprint.h"
#include "conform/PictureUpdate.h"
#include "conform/update/UpdateNotes.h"
#include "core/CLocale.h"
#include "core/Json.h"
#include "project/ProjectFile.h"
#include "video/VideoPlayer.h"

namespace {

constexpr double kSamePictureStart = 0.001;  // seconds
constexpr double kLongestPictureSeconds = 24.0 * 60.0 * 60.0;

const char* Bool(uint8_t flag) { return flag ? "true" : "false"; }

// Non-finite numbers never reach the project file.
double Finite(double value) { return std::isfinite(value) ? value : 0.0; }

// Ranges are written as [start, end) in frames, the end being the first frame outside. The default
// case also takes any kind not listed, so a new kind needs its own case here and in RegionKindOf.
// strongFrames and meanNcc are written for matched regions but not read back.
std::string RegionLine(const PictureConform::MatchRegion& r) {
    switch (r.kind) {
    case PictureConform::RegionNew:
        return CLocale::FormatString("    { \"type\": \"new\", \"new\": [%d, %d] }", r.newStart, r.newEnd);
    case PictureConform::RegionReplacedRetimed:
        return CLocale::FormatString("    { \"type\": \"replaced_retimed\", \"new\": [%d, %d], \"old\": [%d, %d] }",
                                     r.newStart, r.newEnd, r.oldStart, r.oldEnd);
    case PictureConform::RegionReplacedSameTiming:
        return CLocale::FormatString(
            "    { \"type\": \"replaced_same_timing\", \"new\": [%d, %d], \"old\": [%d, %d], \"offset\": %d, "
            "\"large\": %s }",
            r.newStart, r.newEnd, r.oldStart, r.oldEnd, r.offset, Bool(r.large));
    default:
        return CLocale::FormatString(
            "    { \"type\": \"matched\", \"new\": [%d, %d], \"old\": [%d, %d], \"offset\": %d, \"primary\": %s, "
            "\"ambiguous\": %s, \"suspect\": %s, \"strongFrames\": %d, \"meanNcc\": %.4f }",
            r.newStart, r.newEnd, r.oldStart, r.oldEnd, r.offset, Bool(r.primary), Bool(r.ambiguous),
            Bool(r.suspect), r.strongFrames, Finite(r.meanNcc));
    }
}

// The content id goes out as 16 hex digits in a string, because a JSON number read into a double
// is exact only up to 2^53. The file name and timecode are escaped, as they may hold quotes or
// backslashes.
std::string PictureLine(const char* name, int32_t frames, uint64_t contentId, const std::string& file,
                        const std::string& timecode) {
    return CLocale::FormatString(
        "  \"%s\": { \"frames\": %d, \"contentId\": \"%016llx\", \"file\": \"%s\", \"startTimecode\": \"%s\" },\n",
        name, frames, static_cast<unsigned long long>(contentId), JsonEscape(file).c_str(),
        JsonEscape(timecode).c_str());
}

// A number cut toward zero and held inside int64's range; fallback when it is none.
int64_t WholeInt64(const JsonValue& value, int64_t fallback) {
    if (!value.IsNumber() || std::isnan(value.number)) return fallback;
    const double v = std::trunc(value.number);
    if (v <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
    // The largest int64 rounds up to 2^63 as a double, which no longer fits; comparing with >=
    // catches that value before the cast below, where it would be undefined behaviour.
    if (v >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

// A picture's frame count is read back into per-frame tables, so a corrupt
// entry must not ask for more than a day of picture.
bool PlausibleFrameCount(int32_t frames, int64_t fpsNum, int64_t fpsDen) {
    // Holding the rate at kMaxProjectFps keeps a corrupt rate from raising the limit. At 24 fps a
    // day allows 2,073,600 frames. fpsDen must not be 0, which the reader checks before it calls
    // this.
    const double fps = std::min(static_cast<double>(fpsNum) / static_cast<double>(fpsDen),
                                static_cast<double>(kMaxProjectFps));
    return frames >= 0 && frames <= kLongestPictureSeconds * fps;
}

// Rounds to float precision, so that a start read from text equals one that was held as a float:
// 0.1 becomes about 0.1000000015.
double ThroughFloat(double value) { return static_cast<double>(static_cast<float>(value)); }

int32_t RegionKindOf(std::string_view type) {
    if (type == "matched") return PictureConform::RegionMatched;
    if (type == "replaced_same_timing") return PictureConform::RegionReplacedSameTiming;
    if (type == "replaced_retimed") return PictureConform::RegionReplacedRetimed;
    // An unknown type counts as new picture, which has no old frames to map from, so nothing is
    // moved by a region that can't be understood.
    return PictureConform::RegionNew;
}

}  // namespace

std::string WritePictureChangeList(const PictureConform::MatchResult& match) {
    std::string out = "{\n  \"version\": 1,\n";
    out += CLocale::FormatString("  \"fps\": { \"num\": %lld, \"den\": %lld },\n", static_cast<long long>(match.fpsNum),
                                 static_cast<long long>(match.fpsDen));
    out += PictureLine("old", match.oldFrames, match.oldContentId, match.oldFile, match.oldStartTimecode);
    out += PictureLine("new", match.newFrames, match.newContentId, match.newFile, match.newStartTimecode);
    out += "  \"regions\": [\n";
    bool first = true;
    // Regions and removed spans share one array, so they also share this comma handling; the
    // reader tells them apart again by their type.
    auto line = [&](const std::string& text) {
        if (!first) out += ",\n";
        first = false;
        out += text;
    };
    for (const PictureConform::MatchRegion& r : match.regions) line(RegionLine(r));
    for (const PictureConform::FrameSpan& span : match.removed)
        line(CLocale::FormatString("    { \"type\": \"removed\", \"old\": [%d, %d] }", span.start, span.end));
    out += "\n  ],\n  \"changePoints\": [";
    // Starts the comma handling afresh for the next array; the warnings below do the same.
    first = true;
    for (const PictureConform::ChangePoint& c : match.changePoints) {
        out += first ? " " : ", ";
        first = false;
        out += c.removed ? CLocale::FormatString("{ \"newFrame\": %d, \"kind\": \"removed\", \"oldRange\": [%d, %d] }",
                                                 c.newFrame, c.oldStart, c.oldEnd)
                         : CLocale::FormatString("{ \"newFrame\": %d, \"kind\": \"edit\" }", c.newFrame);
    }
    out += " ],\n";
    out += CLocale::FormatString(
        "  \"stats\": { \"coverage\": %.4f, \"passes\": %d, \"maskPixels\": %d, \"irregularFrames\": %d, "
        "\"warnings\": [",
        Finite(match.coverage), match.passes, match.maskPixels, match.irregularFrames);
    first = true;
    for (const std::string& warning : match.warnings) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + JsonEscape(warning) + "\"";
    }
    out += "] }\n}\n";
    return out;
}

std::string WriteConformHistoryEntry(const PictureConform::MatchResult& match, double off, const std::string& when,
                                     double oldOff) {
    // Without a known old start the picture counts as not having moved on the timeline.
    if (std::isnan(oldOff)) oldOff = off;
    // The time text goes in unescaped, so it must hold no quotes or backslashes; the format used
    // by ApplyPictureUpdate yields digits, dashes, a space and a colon.
    return CLocale::FormatString("{ \"off\": %.6f, \"oldOff\": %.6f, \"when\": \"%s\", \"map\": ", Finite(off),
                                 Finite(oldOff), when.c_str()) +
           WritePictureChangeList(match) + "}";
}

bool ReadConformHistoryEntry(const std::string& text, PictureConform::MatchResult& match, double& off,
                             double* oldOff) {
    // The starts are set before the map is checked, so after a false return the outputs may be
    // partly filled and must not be used.
    const JsonDocument doc = JsonParse(text);
    if (!doc.IsObject()) return false;
    const JsonValue& offValue = doc.Get("off");
    off = ThroughFloat(offValue.IsNumber() ? offValue.number : 0.0);
    if (oldOff) {
        const JsonValue& old = doc.Get("oldOff");
        *oldOff = old.IsNull() ? off : ThroughFloat(old.IsNumber() ? old.number : 0.0);
    }
    const JsonValue& map = doc.Get("map");
    if (!map.IsObject()) return false;
    match = PictureConform::MatchResult{};
    const JsonValue& fps = map.Get("fps");
    match.fpsNum = WholeInt64(fps.Get("num"), 0);
    match.fpsDen = WholeInt64(fps.Get("den"), 1);
    const JsonValue& oldPicture = map.Get("old");
    const JsonValue& newPicture = map.Get("new");
    match.oldFrames = oldPicture.Get("frames").AsInt(0);
    match.newFrames = newPicture.Get("frames").AsInt(0);
    match.oldFile = std::string(oldPicture.Get("file").Text());
    match.newFile = std::string(newPicture.Get("file").Text());
    match.oldStartTimecode = std::string(oldPicture.Get("startTimecode").Text());
    match.newStartTimecode = std::string(newPicture.Get("startTimecode").Text());
    // Has to come before the frame counts are judged, since that divides by fpsDen. A rate that
    // isn't a number was read as 0 and ends here.
    if (match.fpsNum < 1 || match.fpsDen < 1) return false;
    if (!PlausibleFrameCount(match.oldFrames, match.fpsNum, match.fpsDen) ||
        !PlausibleFrameCount(match.newFrames, match.fpsNum, match.fpsDen))
        return false;
    for (const JsonValue& item : map.Get("regions").Items()) {
        const std::string_view type = item.Get("type").Text();
        const JsonValue& oldRange = item.Get("old");
        // Removed spans have no new range and go back to their own list instead of becoming
        // regions.
        if (type == "removed") {
            match.removed.push_back({oldRange.At(0).AsInt(0), oldRange.At(1).AsInt(0)});
            continue;
        }
        PictureConform::MatchRegion r;
        r.kind = RegionKindOf(type);
        r.newStart = item.Get("new").At(0).AsInt(0);
        r.newEnd = item.Get("new").At(1).AsInt(0);
        r.oldStart = oldRange.At(0).AsInt(0);
        r.oldEnd = oldRange.At(1).AsInt(0);
        r.offset = item.Get("offset").AsInt(0);
        // Only matched regions are written with this flag; the others read back as primary, which
        // has no effect because RebuildMatchLookups tests it for matched regions alone.
        r.primary = item.Get("primary").AsBool(true);
        r.ambiguous = item.Get("ambiguous").AsBool(false);
        r.suspect = item.Get("suspect").AsBool(false);
        r.large = item.Get("large").AsBool(false);
        match.regions.push_back(r);
    }
    for (const JsonValue& item : map.Get("changePoints").Items()) {
        PictureConform::ChangePoint c;
        c.newFrame = item.Get("newFrame").AsInt(0);
        if (item.Get("kind").Text() == "removed") {
            c.removed = 1;
            c.oldStart = item.Get("oldRange").At(0).AsInt(0);
            c.oldEnd = item.Get("oldRange").At(1).AsInt(0);
        }
        match.changePoints.push_back(c);
    }
    return true;
}

bool ReadLastUpdateOfOpenPicture(const ProjectModel& model, PictureConform::MatchResult& match, double& off,
                                 double& oldOff) {
    const VideoPlayer& player = GetVideoPlayer();
    if (model.conformHistory.empty() || player.currentPath.empty()) return false;
    // Only the newest entry counts: an older one describes a cut that the events have since left.
    if (!ReadConformHistoryEntry(model.conformHistory.back(), match, off, &oldOff)) return false;
    return match.newFile == PictureConform::PictureFileName(player.currentPath) &&
           std::fabs(static_cast<double>(static_cast<float>(off)) - player.startTime) <= kSamePictureStart;
}

void RestoreLastPictureUpdate(const ProjectModel& model) {
    // A pending update will bring its own notes, and notes that already belong to the current
    // picture are kept as they are.
    if (GetPictureUpdate().pending) return;
    if (IsLastUpdateOnCurrentPicture()) return;
    // Cleared before the entry is read, so that notes of another picture don't linger when no
    // entry fits this one.
    GetLastPictureUpdate() = LastPictureUpdate{};
    PictureConform::MatchResult match;
    double off = 0.0, oldOff = 0.0;
    if (!ReadLastUpdateOfOpenPicture(model, match, off, oldOff)) return;
    WriteShotNotes(model, match, oldOff, off, GetVideoPlayer().currentPath);
    // Set once the notes are written: they come back with their note already dismissed, as this is
    // a reload and not a fresh update.
    GetLastPictureUpdate().noteDismissed = true;
    SummarisePictureUpdate(model);
}
