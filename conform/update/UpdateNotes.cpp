/*
 * Turns the result of a picture match into one process-wide record of notes, change points and
 * counts, and lets the user step through what needs checking. WriteShotNotes replaces that record,
 * and SummarisePictureUpdate must follow it, since it counts the flagged events and builds the
 * summary line from the record's change count and new seconds. SyncConformActivity then compares
 * that line with the text it last showed and updates the activity note, whose arrow buttons call
 * StepToConformMark. The record's notes and change points count only while its picture path equals
 * that of the open picture, whereas flagged events can be stepped through on any picture.
 */
#include "conform/update/UpdateNotes.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "conform/NewCutMapping.h"
#include "conform/PictureUpdate.h"
#include "core/Activity.h"
#include "core/CLocale.h"
#include "core/IconGlyphs.h"
#include "core/Timecode.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"

namespace {

constexpr double kTouchingNotes = 1e-4;  // seconds
constexpr float kFallbackTimelineFps = 25.0f;
constexpr const char* kConformNoteKey = "conform";
constexpr const char* kConformNoteTitle = "Picture updated";
// Must match the opening of the format in SummarisePictureUpdate, because SyncConformActivity
// strips it from the summary to keep the note's title from being repeated in its detail.
constexpr const char* kSummaryPrefix = "Picture updated - ";
// Clears bits 0x80 and 0x200, along with everything above 0xffff.
constexpr int32_t kReasonsWithoutFirsts = 0xfd7f;

struct FlagReason {
    int32_t bit;
    const char* text;
};

// Bit order; a removed picture and a split scene are put first by the event's reason.
constexpr FlagReason kFlagReasons[] = {
    {ConformAcrossEdit, "runs across a changed edit"},
    {ConformRetimed, "its shot was replaced at a different length"},
    {ConformNearStill, "timing uncertain in a near-still shot"},
    {ConformOtherTake, "the action may differ (another take?)"},
    {ConformReplaced, "its shot was replaced"},
    {ConformOutsidePicture, "outside the old picture"},
    {ConformReused, "its picture appears more than once in the new cut"},
    {ConformEdlDisagrees, "the EDL says otherwise"},
};

// Either hook may be empty, so each is tested before it is called.
ConformMarkHooks gMarkHooks;
std::string gActivityText;  // what the "conform" note last showed

const std::string& ProjectPicturePath() { return GetVideoPlayer().currentPath; }

// An empty result means the region gets no note. A matched region earns one only when it is
// primary and either ambiguous or suspect; suspect wins when both are set.
std::string RegionNoteText(const PictureConform::MatchRegion& r, double lengthSeconds) {
    switch (r.kind) {
    case PictureConform::RegionNew:
        return "New picture, " + FormatMinutesSeconds(lengthSeconds) + " - nothing here yet";
    case PictureConform::RegionReplacedSameTiming:
        return "Shot replaced in place (VFX or another take) - check the sync";
    case PictureConform::RegionReplacedRetimed:
        return "Shot replaced at a different length - check the sync";
    case PictureConform::RegionMatched:
        if (!r.primary || !(r.ambiguous || r.suspect)) return {};
        return r.suspect ? "The picture differs here (another take?) - check the sync"
                         : "Timing uncertain in a near-still shot - check the sync";
    default:
        return {};
    }
}

void AppendReason(std::string& text, const char* reason) {
    if (!text.empty()) text += ", ";
    text += reason;
}

}  // namespace

// Later updates assign into this same object, so a reference to it stays valid but its contents
// change.
LastPictureUpdate& GetLastPictureUpdate() {
    static LastPictureUpdate update;
    return update;
}

void ResetLastPictureUpdate() {
    GetLastPictureUpdate() = LastPictureUpdate{};
    gActivityText.clear();
}

// Both parts are truncated, not rounded, and hours stay in the minutes: 125.9 gives 2:05 and 3725
// gives 62:05.
std::string FormatMinutesSeconds(double seconds) {
    const auto minutes = static_cast<int>(seconds / 60.0);
    const auto rest = static_cast<int>(std::fmod(seconds, 60.0));
    return CLocale::FormatString("%d:%02d", minutes, rest);
}

std::string TimelineTimecodeText(const ProjectModel& model, double seconds) {
    const float fps = model.fps > 0.0f ? model.fps : kFallbackTimelineFps;
    const double start = model.startTC;
    char text[32];
    FormatSecondsAsTimecode(std::max(0.0, start + seconds), fps, model.dropFrame, text, sizeof(text));
    return text;
}

// The record is built locally and moved in at the end, which also clears the dismissed flag, the
// summary and the event counts of the previous update. Match positions are in frames; dividing by
// the match's rate and adding newOffset gives timeline seconds.
void WriteShotNotes(const ProjectModel& model, const PictureConform::MatchResult& match, double oldOffset, double newOffset,
                    const std::string& newPicturePath) {
    LastPictureUpdate record;
    record.valid = true;
    record.newPicturePath = newPicturePath;
    const double fps = MatchFps(match);
    double newSeconds = 0.0;
    for (const PictureConform::MatchRegion& r : match.regions) {
        const double length = (r.newEnd - r.newStart) / fps;
        std::string text = RegionNoteText(r, length);
        if (text.empty()) continue;
        const bool isNew = r.kind == PictureConform::RegionNew;
        if (isNew) newSeconds += length;
        ShotNote note{static_cast<float>(r.newStart / fps + newOffset), static_cast<float>(r.newEnd / fps + newOffset),
                      isNew, std::move(text)};
        // Neighbouring check notes with the same text become one. At 25 fps and zero offset,
        // regions 100-150 and 150-200 give a single note from 4 s to 8 s. New material is kept
        // apart, as each such text states its own length.
        if (!record.shotNotes.empty()) {
            ShotNote& last = record.shotNotes.back();
            if (!last.isNew && !note.isNew && std::fabs(last.end - note.start) <= kTouchingNotes &&
                last.text == note.text) {
                last.end = note.end;
                continue;
            }
        }
        record.shotNotes.push_back(std::move(note));
    }
    record.newSeconds = static_cast<float>(newSeconds);
    for (const PictureConform::ChangePoint& c : match.changePoints) {
        const auto time = static_cast<float>(c.newFrame / fps + newOffset);
        record.changePoints.push_back(time);
        // Every change point is a mark to step to, but only a removal gets a note. The note sits
        // at the point's new time while its text gives the old range, hence oldOffset there.
        if (!c.removed) continue;
        record.removedNotes.push_back(
            {time, "Removed here: old " + TimelineTimecodeText(model, c.oldStart / fps + oldOffset) + " - " +
                       TimelineTimecodeText(model, c.oldEnd / fps + oldOffset) + " (" +
                       FormatMinutesSeconds((c.oldEnd - c.oldStart) / fps) + ")"});
    }
    record.changeCount = static_cast<int32_t>(match.changePoints.size());
    GetLastPictureUpdate() = std::move(record);
}

void SummarisePictureUpdate(const ProjectModel& model) {
    LastPictureUpdate& last = GetLastPictureUpdate();
    // Zeroed first so that a repeated call counts afresh. An event with the removed bit counts as
    // removed only, whatever other bits it carries.
    last.toCheckCount = 0;
    last.removedCount = 0;
    for (const SyncEvent& e : model.events) {
        if (e.conformFlags == 0) continue;
        if (e.conformFlags & ConformRemoved)
            ++last.removedCount;
        else
            ++last.toCheckCount;
    }
    // One change, 12 new seconds and three events to check read "Picture updated - 1 change, 0:12
    // new, 3 to check"; zero event counts are left out.
    last.summary = CLocale::FormatString("Picture updated - %d change%s, %s new", last.changeCount,
                                         last.changeCount == 1 ? "" : "s",
                                         FormatMinutesSeconds(last.newSeconds).c_str());
    if (last.toCheckCount > 0) last.summary += CLocale::FormatString(", %d to check", last.toCheckCount);
    if (last.removedCount > 0) last.summary += CLocale::FormatString(", %d removed", last.removedCount);
}

bool IsLastUpdateOnCurrentPicture() {
    const LastPictureUpdate& last = GetLastPictureUpdate();
    return last.valid && last.newPicturePath == ProjectPicturePath();
}

std::string ConformReasonText(int32_t flags) {
    std::string text;
    for (const FlagReason& reason : kFlagReasons)
        if (flags & reason.bit) AppendReason(text, reason.text);
    return text;
}

std::string ConformReasonForEvent(int32_t conformFlags) {
    std::string text = ConformReasonText(conformFlags & kReasonsWithoutFirsts);
    // Each pass puts its text in front, so the bit handled last ends up first. With split, removed
    // and replaced all set, the result is "its picture was removed, its scene was split by the new
    // cut, its shot was replaced".
    for (int32_t bit : {ConformSceneSplit, ConformRemoved}) {
        if (!(conformFlags & bit)) continue;
        std::string first = bit == ConformSceneSplit ? "its scene was split by the new cut" : "its picture was removed";
        if (!text.empty()) first += ", " + text;
        text = std::move(first);
    }
    return text;
}

void SetConformMarkHooks(ConformMarkHooks hooks) { gMarkHooks = std::move(hooks); }

// Any direction of zero or below steps back. Past the last or first mark the step wraps round to
// the other end. With no marks it returns moved as false and seeks nothing.
ConformMarkStep StepToConformMark(ProjectContext& ctx, int direction) {
    ConformMarkStep step;
    const ProjectModel& model = ctx.model;
    LastPictureUpdate& last = GetLastPictureUpdate();
    const bool onPicture = IsLastUpdateOnCurrentPicture();
    // Stepping brings a dismissed note back, even if no mark is found.
    if (onPicture) last.noteDismissed = false;
    std::vector<float> marks;
    if (onPicture) marks = last.changePoints;
    for (const SyncEvent& e : model.events)
        if (e.conformFlags != 0) marks.push_back(e.time);
    // A NaN would break the ordering that the sort below relies on, so non-finite times go first.
    marks.erase(std::remove_if(marks.begin(), marks.end(), [](float t) { return !std::isfinite(t); }), marks.end());
    if (marks.empty()) return step;
    std::stable_sort(marks.begin(), marks.end());

    const float playhead = gMarkHooks.playhead ? gMarkHooks.playhead() : 0.0f;
    const float fps = model.fps;
    // Half a frame, 0.02 s at 25 fps, so that a mark the playhead already stands on, give or take
    // rounding, is not found again. The floor of 1 avoids dividing by zero when the project has no
    // rate.
    const double d = 0.5 / std::max(static_cast<double>(fps), 1.0);
    double mark = 0.0;
    if (direction > 0) {
        auto it = std::find_if(marks.begin(), marks.end(), [&](float m) { return m > playhead + d; });
        mark = it == marks.end() ? marks.front() : *it;
    } else {
        // Walking the sorted marks backwards makes the first hit the nearest earlier one.
        auto it = std::find_if(marks.rbegin(), marks.rend(), [&](float m) { return m < playhead - d; });
        mark = it == marks.rend() ? marks.back() : *it;
    }
    const double length = std::max(0.0, static_cast<double>(model.totalDuration));
    step.moved = true;
    step.playhead = std::isnan(mark) || mark < 0.0 ? 0.0f : static_cast<float>(std::min(mark, length));
    // The first flagged event in model order within half a frame is selected; a change point with
    // no such event leaves selectEvent at -1.
    for (size_t i = 0; i < model.events.size(); ++i) {
        const SyncEvent& e = model.events[i];
        if (e.conformFlags != 0 && std::fabs(e.time - mark) <= d) {
            step.selectEvent = static_cast<int32_t>(i);
            break;
        }
    }
    if (gMarkHooks.showMark) gMarkHooks.showMark(step);
    VideoPlayer& player = GetVideoPlayer();
    if (player.loaded) player.Seek(step.playhead);
    ctx.mixer.Seek(step.playhead);
    return step;
}

void SyncConformActivity(ProjectContext& ctx) {
    const LastPictureUpdate& last = GetLastPictureUpdate();
    std::string text = IsLastUpdateOnCurrentPicture() && !last.noteDismissed ? last.summary : std::string();
    // This runs once a frame, so the note is rebuilt only when its text changes.
    if (text == gActivityText) return;
    gActivityText = text;
    if (text.empty()) {
        RemoveActivityNote(kConformNoteKey);
        return;
    }
    std::vector<NoteAction> actions;
    // The buttons hold ctx by reference, so it must outlive the note.
    actions.push_back({kGlyphChevronLeft, [&ctx] { StepToConformMark(ctx, -1); }});
    actions.push_back({kGlyphChevronRight, [&ctx] { StepToConformMark(ctx, +1); }});
    ActivityNote& note = AddActivityNote(kConformNoteTitle, 0, std::move(actions), kConformNoteKey);
    const std::string_view prefix = kSummaryPrefix;
    note.detail = text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
    note.flagA = true;
}

// Only sets the flag; the next SyncConformActivity sees an empty text and removes the note.
void DismissConformNote() { GetLastPictureUpdate().noteDismissed = true; }
