/*
 * Gathers the candidates found by the picture analysis and the imported markers, then counts,
 * tallies and steps through them. CurrentTraceSources decides which source takes part, and one
 * shared walk feeds both the counts and the recipe tally, so the two cover the same items.
 * Lengthening the timeline for the sources and restoring it form a pair that hands over the old
 * view and length through TimelineState. Stepping keeps its current item and selection in that
 * same state.
 */
#include "ui/timeline/TraceCandidates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "conform/PictureTrace.h"
#include "core/Hash.h"
#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/timeline/TimelineState.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kShapedRatioFloor = 1e-6f;
constexpr float kShapedRatioPower = 0.72f;
constexpr uint64_t kRecipeSeparator = 0x1FF;
constexpr size_t kRecipeNameBytes = 64;
constexpr int kRecipeLineEntries = 3;
constexpr float kSourcesEndPad = 1.0f;

// Reads at most 64 bytes, so a name filling a field of that size needs no terminator.
std::string RecipeName(const char* text) { return std::string(text, strnlen(text, kRecipeNameBytes)); }

// Calls visit(recipe name, included) for every candidate, pictures first.
template <typename Visit>
void ForEachCandidate(Visit&& visit) {
    // The last argument of visit tells the sources apart: true for a picture suggestion, false for
    // a marker. Only the suggestions are held to the threshold.
    const TraceSources sources = CurrentTraceSources();
    if (sources.pictureUsed)
        for (const TraceSuggestion& e : GetPictureTraceBlock().analysis.suggestions)
            if (TracedEventPasses(e)) visit(e.presetName, e.accepted, true);
    if (sources.markersUsed)
        for (const ImportedMarker& m : GetTimelineState().importedMarkers) visit(m.recipe, m.include != 0, false);
}
}  // namespace

// A value equal to the threshold passes in either direction. The tolerance is subtracted from the
// limit when keeping what lies above and added when keeping what lies below.
bool PassesTraceThreshold(float composite, float threshold, bool above) {
    return above ? composite >= threshold - kTraceThresholdTolerance : composite <= threshold + kTraceThresholdTolerance;
}

bool TracedEventPasses(const TraceSuggestion& event) {
    const PictureTraceBlock& block = GetPictureTraceBlock();
    return PassesTraceThreshold(event.sliceHeight, block.detail, block.keepAbove);
}

float TraceValueAt(const TraceFrame* frames, int32_t count, float rate, float t, float TraceFrame::*field) {
    if (count <= 0 || !(rate > 0.0f)) return 0.0f;
    const float x = rate * t;
    // The inner clamp comes before the cast because converting a float outside the integer's range
    // is undefined; the outer one keeps k on an existing sample. At 25 samples a second, 0.5 s
    // gives x = 12.5, so k is 12 and the result lies halfway between samples 12 and 13.
    const int32_t k = std::clamp(static_cast<int32_t>(std::clamp(x, -1.0f, static_cast<float>(count))), 0, count - 1);
    // On the last sample both indices are the same, so the difference is zero and times past the
    // end hold the last value.
    const int32_t k1 = std::min(k + 1, count - 1);
    const float f = x - static_cast<float>(k);
    return frames[k].*field + (frames[k1].*field - frames[k].*field) * f;
}

float ShapedRatio(float value, float maximum) {
    // Avoids dividing by zero or a tiny maximum; a NaN maximum gives 0 as well.
    if (!(maximum >= kShapedRatioFloor)) return 0.0f;
    // An exponent below 1 lifts small values: a ratio of 0.25 comes out at about 0.37, while 0 and
    // 1 stay as they are.
    return std::pow(std::clamp(value / maximum, 0.0f, 1.0f), kShapedRatioPower);
}

TraceSources CurrentTraceSources() {
    const TimelineState& timeline = GetTimelineState();
    TraceSources s;
    s.picturePresent = PictureTraceLoaded();
    s.markersPresent = !timeline.importedMarkers.empty();
    // Present means the source has data; used also needs the filter to let it through. The filter
    // never changes present.
    s.pictureUsed = s.picturePresent && timeline.traceSourceFilter != kTraceMarkersOnly;
    s.markersUsed = s.markersPresent && timeline.traceSourceFilter != kTracePictureOnly;
    return s;
}

bool TraceDataShown() {
    // Loaded, not merely present: the analysis thread writes that flag while it runs.
    return PictureTraceLoaded() || !GetTimelineState().importedMarkers.empty();
}

// Goes over the suggestions directly, so the source filter has no effect on this count. Fill
// suggestions and those not accepted are left out.
int32_t CountThresholdItems() {
    int32_t count = 0;
    for (const TraceSuggestion& e : GetPictureTraceBlock().analysis.suggestions)
        if (e.type != TraceSuggestFill && e.accepted && TracedEventPasses(e)) ++count;
    return count;
}

// Returns indices into the suggestions, in ascending order. The list goes stale once the
// suggestions or the threshold change.
std::vector<int32_t> ShownTracedEvents() {
    std::vector<int32_t> list;
    const std::vector<TraceSuggestion>& events = GetPictureTraceBlock().analysis.suggestions;
    for (int32_t i = 0; i < static_cast<int32_t>(events.size()); ++i)
        if (TracedEventPasses(events[i])) list.push_back(i);
    return list;
}

// The hash covers the names of all visited candidates in visiting order, not their included state.
// Including or excluding one changes the count but leaves the hash alone.
TraceCandidateCount CountTraceCandidates() {
    TraceCandidateCount count;
    count.recipeHash = kFnv1aOffsetBasis;
    ForEachCandidate([&count](const char* recipe, bool included, bool picture) {
        ++count.candidates;
        if (included) ++count.included;
        if (picture) ++count.picture;
        count.recipeHash = HashBytesFnv1a(count.recipeHash, recipe, strnlen(recipe, kRecipeNameBytes));
        // Mixes in a value wider than a byte after each name, so "ab" then "c" is not fed in the
        // same way as "a" then "bc".
        count.recipeHash = (count.recipeHash ^ kRecipeSeparator) * kFnv1aPrime;
    });
    return count;
}

std::map<std::string, int32_t> TallyCandidateRecipes() {
    std::map<std::string, int32_t> tally;
    ForEachCandidate([&tally](const char* recipe, bool, bool) {
        // Candidates that are not included are tallied too; only those with an empty name are left
        // out.
        if (recipe[0]) ++tally[RecipeName(recipe)];
    });
    return tally;
}

// With A 5, B 3, C 3 and D 1 the line reads "Recipes: A 5, B 3, C 3, +1 more". An empty tally
// gives an empty string.
std::string RecipeSummaryLine(const std::map<std::string, int32_t>& tally) {
    if (tally.empty()) return {};
    std::vector<std::pair<std::string, int32_t>> byCount(tally.begin(), tally.end());
    // The map is in name order already; a stable sort keeps it among equal counts.
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string line = "Recipes: ";
    const int shown = std::min(kRecipeLineEntries, static_cast<int>(byCount.size()));
    for (int i = 0; i < shown; ++i) {
        if (i > 0) line += ", ";
        line += byCount[i].first + " " + std::to_string(byCount[i].second);
    }
    if (static_cast<int>(byCount.size()) > shown)
        line += ", +" + std::to_string(static_cast<int>(byCount.size()) - shown) + " more";
    return line;
}

void ExtendTimelineForSources(ProjectContext& ctx) {
    float end = 0.0f;
    for (const TraceSuggestion& e : GetPictureTraceBlock().analysis.suggestions)
        end = std::max(end, e.time + e.suggestedDuration);
    TimelineState& timeline = GetTimelineState();
    for (const ImportedMarker& m : timeline.importedMarkers) end = std::max(end, m.time + m.duration);
    ProjectModel& model = ctx.model;
    if (!(end > model.totalDuration)) return;
    UIState& ui = GetUIState();
    // A negative span means nothing is saved. Only the first lengthening saves, so after several
    // in a row RestoreSavedView still goes back to the state before the first.
    if (timeline.savedViewSpan < 0.0f) {
        timeline.savedViewStart = ui.viewStart;
        timeline.savedViewSpan = ViewSpan(ui);
        timeline.savedLength = model.totalDuration;
    }
    // With an end of 90 s in a 60 s project, the length becomes 91 s and the view is asked to show
    // 0 to 91.
    model.totalDuration = end + kSourcesEndPad;
    SetTimelineView(ui, 0.0f, end + kSourcesEndPad);
}

void RestoreSavedView(ProjectContext& ctx) {
    TimelineState& timeline = GetTimelineState();
    if (timeline.savedViewSpan < 0.0f) return;
    ctx.model.totalDuration = timeline.savedLength;
    SetTimelineView(GetUIState(), timeline.savedViewStart, timeline.savedViewSpan);
    // Clears the saved state, so a second call does nothing and the next lengthening saves afresh.
    timeline.savedViewStart = timeline.savedViewSpan = timeline.savedLength = -1.0f;
}

std::string FormatClockTime(float seconds) {
    // Rounds to whole seconds before splitting, so the carry reaches every field: 3599.6 s gives
    // 01:00:00. Negative times show as zero.
    const int total = static_cast<int>(std::max(0.0f, seconds) + 0.5f);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
    return text;
}

std::string PictureSummaryLine(const std::string& path, int32_t width, int32_t height, double fps, double duration) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    std::string kind = "Video";
    // A dot counts only after the last path separator and with text behind it, so "a.b/clip" and
    // "clip." both keep the word Video.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot + 1 < path.size()) {
        kind = path.substr(dot + 1);
        for (char& c : kind) c = ToUpperAscii(c);
    }
    char rate[32];
    if (std::fabs(fps - std::round(fps)) <= 0.01)
        std::snprintf(rate, sizeof rate, "%d", static_cast<int>(std::round(fps)));
    else
        std::snprintf(rate, sizeof rate, "%.3g", fps);
    // Rounded to whole seconds, so 124.6 s shows as 2:05. There is no hours field; the minutes run
    // on past 59.
    const int secs = static_cast<int>(std::max(0.0, duration) + 0.5);
    char text[160];
    std::snprintf(text, sizeof text, "%s, %d\xC3\x97%d, %s fps, %d:%02d", kind.c_str(), width, height, rate, secs / 60,
                  secs % 60);
    return text;
}

void JumpToTracedEvent(const std::vector<int32_t>& list, int32_t position) {
    if (list.empty()) return;
    // The position indexes the list, whose entry is the index of the suggestion. Clamping lets a
    // caller step past either end and stay on the last or first item.
    const int32_t index = list[std::clamp(position, 0, static_cast<int32_t>(list.size()) - 1)];
    TimelineState& timeline = GetTimelineState();
    timeline.currentTraceKind = kTraceItemEvent;
    timeline.currentTraceItem = index;
    UIState& ui = GetUIState();
    // During playback only the current item changes; the playhead is left alone.
    if (ui.playing) return;
    VideoPlayer& player = GetVideoPlayer();
    // Adds the picture's start to the suggestion's time to place the playhead.
    ui.playheadTime = player.startTime + GetPictureTraceBlock().analysis.suggestions[index].time;
    if (player.loaded) player.Seek(ui.playheadTime);
}

void StepTracedEvent(bool right, bool shift) {
    TimelineState& timeline = GetTimelineState();
    const std::vector<int32_t> list = ShownTracedEvents();
    const int32_t size = static_cast<int32_t>(list.size());
    // Stays -1 when the current item is not a traced event or no longer passes the threshold.
    int32_t p = -1;
    if (timeline.currentTraceKind == kTraceItemEvent) {
        const auto at = std::find(list.begin(), list.end(), timeline.currentTraceItem);
        if (at != list.end()) p = static_cast<int32_t>(at - list.begin());
    }
    std::vector<int32_t>& selected = timeline.selectedTraceEvents;
    if (right) {
        // With no current position, a step right begins at the first item. At the last item the
        // return below leaves the selection untouched as well.
        const int32_t q = p < 0 ? 0 : p + 1;
        if (q >= size) return;
        if (!shift) {
            selected.clear();
        } else {
            // Shift adds both the item being left and the one reached, without duplicates; p may
            // still be -1 here and is then skipped.
            for (int32_t pos : {p, q})
                if (pos >= 0 && std::find(selected.begin(), selected.end(), list[pos]) == selected.end())
                    selected.push_back(list[pos]);
        }
        JumpToTracedEvent(list, q);
        return;
    }
    // Shift to the left takes back the most recently added item and does not move the current one.
    if (shift) {
        if (!selected.empty()) selected.pop_back();
        return;
    }
    selected.clear();
    // With no current position this lands on the last item. From the first item it passes -1,
    // which JumpToTracedEvent clamps back to 0.
    JumpToTracedEvent(list, (p < 0 ? size : p) - 1);
}

void ClearTraceSelection() {
    TimelineState& timeline = GetTimelineState();
    timeline.currentTraceKind = kTraceItemNone;
    timeline.currentTraceItem = -1;
    timeline.selectedTraceEvents.clear();
    timeline.selectedMarkers.clear();
}
