/*
 * Builds project events from traced picture events and imported markers and hands each import over
 * as a single TraceImport. Both import functions read the shared timeline state and the trace
 * block, choose their items and turn each into a SyncEvent through TracedEvent or MarkerEvent.
 * Those two set the item's own timing first, then placement and keywords, then the curves, then
 * the recipe, so the order of their steps decides which setting wins. ChooseTraceRecipe fills the
 * state those steps read, so it has to run before an import that should use the recipe.
 */
#include "ui/timeline/TraceImport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "build/RecipeEvents.h"
#include "build/Recipes.h"
#include "conform/PictureTrace.h"
#include "core/EventCurves.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/TextUtil.h"
#include "edits/TraceImportEdits.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TraceCandidates.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kPictureFolderPrefix = "Picture:";
constexpr float kLoudnessWindow = 0.15f;
constexpr float kMinNormaliser = 0.001f;
constexpr float kMinPictureGain = 0.1f;
constexpr float kFlatCurveFloor = 0.001f;
constexpr float kNewEventWeightCentre = 0.5f;

// The loaded recipe of that name, else the chosen one; null for neither.
const EventPreset* RecipeFor(const char* name) {
    // The result points into the recipe list, so it must not be kept across a change of that list.
    // A name that matches no loaded recipe falls through to the chosen one, just as an empty name
    // does.
    const std::vector<EventPreset>& recipes = GetRecipeList();
    if (name[0])
        for (const EventPreset& r : recipes)
            if (std::strncmp(r.name, name, sizeof r.name) == 0) return &r;
    const int chosen = GetTimelineState().traceRecipeIndex;
    return chosen >= 0 && chosen < static_cast<int>(recipes.size()) ? &recipes[chosen] : nullptr;
}

// Both ends count as inside. A negative end, or an out point not after the in point, means no work
// area is set and every time passes: with in 4 and out 4, a time of 9 is accepted. t is timeline
// time.
bool InsideWorkArea(float t) {
    const UIState& ui = GetUIState();
    const float in = ui.workAreaIn, out = ui.workAreaOut;
    return in < 0.0f || out < 0.0f || out <= in || (t >= in && t <= out);
}

// The largest frame composite within 0.15 s of t; 1.0 without frames.
float LocalLoudness(float t) {
    // t and the frame times are seconds of the picture, not of the timeline. When frames exist but
    // none lies within the window, the result is 0, the case ImportLoudness replaces for picked
    // items.
    const std::vector<TraceFrame>& frames = GetPictureTraceBlock().analysis.frames;
    if (frames.empty()) return 1.0f;
    float loudest = 0.0f;
    for (const TraceFrame& fr : frames)
        if (std::fabs(fr.time - t) <= kLoudnessWindow) loudest = std::max(loudest, fr.composite);
    return loudest;
}

std::string PictureFolderName(const ProjectModel& model) {
    // The set counts a folder once however many events it holds: ten events that all sit in
    // "Picture: Import 1" lead to "Picture: Import 2".
    std::set<std::string> names;
    for (const SyncEvent& e : model.events) {
        const std::string_view folder = FixedTextView(e.folder);
        if (folder.substr(0, std::strlen(kPictureFolderPrefix)) == kPictureFolderPrefix) names.emplace(folder);
    }
    return "Picture: Import " + std::to_string(names.size() + 1);
}

std::string MarkerFolderName(const std::string& path) {
    if (path.empty()) return "Markers";
    std::string name = FileNameFromPath(path);
    // Cuts at the last dot only, so "take.v2.csv" gives "Markers: take.v2"; a name without a dot
    // is kept whole.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return "Markers: " + name;
}

// The sync point as a fraction of the length, as ResetShapeCurves takes it. An event without
// length counts as synced at its middle, which avoids a division by zero.
float SyncRatio(const SyncEvent& e) { return e.duration > 0.0f ? e.syncOffset / e.duration : 0.5f; }

// An empty filter and a negative group stand for no choice and leave the event's own values alone.
void ApplyChosenPlacement(SyncEvent& e) {
    const TimelineState& timeline = GetTimelineState();
    if (!timeline.traceRecipeLibFilter.empty()) SetFixedText(e.libFilter, timeline.traceRecipeLibFilter);
    if (timeline.traceRecipeGroupOverride >= 0) e.groupOverride = timeline.traceRecipeGroupOverride;
}

// The time is put back after the preset, so the item stays at its traced or marked moment whatever
// the preset holds. With no recipe found the event is left as it was.
void ApplyRecipeKeepingTime(SyncEvent& e, const char* recipeName) {
    if (const EventPreset* recipe = RecipeFor(recipeName)) {
        const float time = e.time;
        ApplyEventPreset(e, *recipe);
        e.time = time;
    }
}

struct PictureImport {
    int32_t mode = 0;          // 0 Spot, 1 Bloom
    float normaliser = 1.0f;
    bool picked = false;       // picked items: no loudness of 0, no recipe keywords
    std::string folder;
};

// A traced event's loudness for its gain; a picked one without any counts as 1.
float ImportLoudness(float time, bool picked) {
    const float loudness = LocalLoudness(time);
    return picked && !(loudness > 0.0f) ? 1.0f : loudness;
}

// What the loudest chosen event divides by, so it imports at unity gain.
float ImportNormaliser(const std::vector<const TraceSuggestion*>& chosen, bool picked) {
    // Loudnesses of 0.2 and 0.8 give 0.8, hence gains of 0.25 and 1. An empty list or a largest
    // value below 0.001 gives 1, so TracedEvent never divides by almost nothing. The picked flag
    // must be the one TracedEvent gets, since a silent picked item counts as 1 in both places.
    float largest = 0.0f;
    for (const TraceSuggestion* e : chosen) largest = std::max(largest, ImportLoudness(e->time, picked));
    return largest < kMinNormaliser ? 1.0f : largest;
}

// The item's own keywords, else (unless picked by hand) the chosen recipe's.
template <size_t N>
void ApplyImportKeywords(SyncEvent& e, const char (&own)[N], bool picked) {
    const std::string& chosenKeywords = GetTimelineState().traceRecipeKeywords;
    if (own[0])
        CopyFixedText(e.keywords, own);
    else if (!picked && !chosenKeywords.empty())
        SetFixedText(e.keywords, chosenKeywords);
}

SyncEvent TracedEvent(const TraceSuggestion& traced, const PictureImport& how) {
    // Traced times count from the start of the picture, so its timeline start is added for the
    // event, while the loudness and curve lookups below keep the raw time.
    SyncEvent e = MakeShapeEvent(GetVideoPlayer().startTime + traced.time, how.mode, kNewEventWeightCentre);
    SetFixedText(e.folder, how.folder);
    e.duration = traced.suggestedDuration;
    e.syncOffset = traced.suggestedSyncOffset;
    e.gain = 1.0f;
    if (how.mode == ShapeSpot) {
        // With a normaliser of 0.8, a loudness of 0.4 gives gain 0.5; one of 0.04 would give 0.05
        // and is raised to 0.1, so quiet events stay audible. Bloom events keep gain 1.
        e.gain = std::max(ImportLoudness(traced.time, how.picked) / how.normaliser, kMinPictureGain);
        float curve[kCurvePoints];
        const float start = std::max(traced.time - traced.suggestedSyncOffset, 0.0f);
        SampleTraceCurve(start, start + traced.suggestedDuration, curve, kCurvePoints);
        const float peak = *std::max_element(curve, curve + kCurvePoints);
        // The curve is scaled to a peak of 1, because the level is already in the gain: with a
        // peak of 0.4, a sample of 0.2 becomes 0.5. A peak of 0.001 or less is too flat to scale,
        // and the event goes without a trace gain.
        if (peak > kFlatCurveFloor) {
            e.hasTraceGain = true;
            for (int i = 0; i < kCurvePoints; ++i) e.traceGain[i] = curve[i] / peak;
        }
    }
    e.weightCenter = traced.suggestedWeightCenter;
    e.spread = traced.suggestedSpread;
    ApplyChosenPlacement(e);
    ApplyImportKeywords(e, traced.keywords, how.picked);
    // Reads the weight centre, spread and sync ratio, so it must come after they are set.
    ResetShapeCurves(how.mode, e.weightCenter, e.spread, e.weight, e.intensity, SyncRatio(e));
    // Has to follow ResetShapeCurves, which works on the same intensity array; the other way round
    // the traced curve could be lost.
    if (how.mode == ShapeBloom && traced.hasCurve) std::copy_n(traced.intensityCurve, kCurvePoints, e.intensity.begin());
    ApplyRecipeKeepingTime(e, traced.presetName);
    return e;
}

// A negative gain, spread or sync position means the marker gives none: the gain becomes 1 and the
// other two stay as MakeShapeEvent left them. In Bloom mode the marker's own shape is overridden;
// in Spot mode it is kept.
SyncEvent MarkerEvent(const ImportedMarker& m, int32_t mode, bool picked, const std::string& folder) {
    const int32_t shape = mode == ShapeBloom ? ShapeBloom : m.shape;
    SyncEvent e = MakeShapeEvent(m.time, shape, kNewEventWeightCentre);
    SetFixedText(e.folder, folder);
    e.duration = m.duration;
    e.gain = m.gain < 0.0f ? 1.0f : m.gain;
    e.weightCenter = m.weightCenter;
    if (m.spread >= 0.0f) e.spread = m.spread;
    if (m.syncPosition >= 0.0f) e.syncOffset = e.duration * m.syncPosition;
    ApplyChosenPlacement(e);
    ApplyImportKeywords(e, m.keywords, picked);
    ResetShapeCurves(shape, e.weightCenter, e.spread, e.weight, e.intensity, SyncRatio(e));
    ApplyRecipeKeepingTime(e, m.recipe);
    // For a region, the marker time is where the event starts, not its sync point. A duration of 2
    // with sync offset 0.5 has ratio 0.25; a region of 8 then gets offset 2 and time m.time + 2,
    // so the start stays on the marker. This comes after the recipe so that the region's length
    // wins.
    if (m.regionLength > 0.0f) {
        const float r = e.duration > 0.0f ? e.syncOffset / e.duration : 0.0f;
        e.duration = m.regionLength;
        e.syncOffset = r * e.duration;
        e.time = m.time + e.syncOffset;
    }
    return e;
}

// The imported scenes in time order, each running to the next, the last to
// projectLength; the list is taken.
std::vector<SceneMarker> TakeMarkerScenes(float projectLength) {
    std::vector<SceneMarker> made;
    std::vector<ImportedScene>& scenes = GetTimelineState().importedScenes;
    // The end times below come from the next entry, so the order must be settled first. Scenes at
    // 10 and 0 in a project of 30 become 0 to 10 and 10 to 30.
    std::stable_sort(scenes.begin(), scenes.end(),
                     [](const ImportedScene& a, const ImportedScene& b) { return a.time < b.time; });
    for (size_t i = 0; i < scenes.size(); ++i) {
        SceneMarker scene;
        SetFixedText(scene.name, FixedTextView(scenes[i].name));
        SetFixedText(scene.keywords, FixedTextView(scenes[i].text));
        scene.inTime = scenes[i].time;
        scene.outTime = i + 1 < scenes.size() ? scenes[i + 1].time : projectLength;
        made.push_back(scene);
    }
    scenes.clear();
    return made;
}

// The import made, after which the saved view no longer applies.
void FinishImport(ProjectContext& ctx, TraceImport import) {
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model, ImportTraceItems(ctx, std::move(import)));
    TimelineState& timeline = GetTimelineState();
    // A negative value marks the saved view as absent, so the old view and length are not brought
    // back over the imported events.
    timeline.savedViewStart = timeline.savedViewSpan = timeline.savedLength = -1.0f;
}

int32_t ImportMode() { return GetTimelineState().traceRecipeNotSpot ? ShapeBloom : ShapeSpot; }
}  // namespace

void SampleTraceCurve(float start, float end, float* out, int count) {
    const std::vector<TraceFrame>& frames = GetPictureTraceBlock().analysis.frames;
    const int n = static_cast<int>(frames.size());
    if (n < 2) {
        std::fill(out, out + count, 1.0f);
        return;
    }
    // Takes the spacing of the first two frames as that of all. For start 2, end 4 and count 5 the
    // times are 2, 2.5, 3, 3.5 and 4; at 0.04 s a frame, 2.5 falls on 62.5 and reads frame 62,
    // without interpolation.
    const float d = frames[1].time - frames[0].time;
    const float span = std::max(end - start, 0.001f);
    for (int i = 0; i < count; ++i) {
        const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) * span + start : start;
        const float k = d != 0.0f ? t / d : 0.0f;
        // Clamped as a float before the cast, because converting an out-of-range or non-finite
        // float to int is undefined. Times beyond the trace repeat its first or last frame.
        const int frame = std::isfinite(k) ? static_cast<int>(std::clamp(k, 0.0f, static_cast<float>(n - 1))) : 0;
        out[i] = frames[frame].composite;
    }
}

void ImportTraceCandidates(ProjectContext& ctx) {
    const ProjectModel& model = ctx.model;
    TimelineState& timeline = GetTimelineState();
    const TraceSources sources = CurrentTraceSources();
    const int32_t mode = ImportMode();
    TraceImport import;
    if (sources.pictureUsed) {
        // The chosen pointers refer to this local copy, so it must outlive the loop that builds
        // the events.
        const std::vector<TraceSuggestion> traced = GetPictureTraceBlock().analysis.suggestions;
        const float offset = GetVideoPlayer().startTime;
        std::vector<const TraceSuggestion*> chosen;
        for (const TraceSuggestion& e : traced)
            if (e.accepted && TracedEventPasses(e) && InsideWorkArea(offset + e.time)) chosen.push_back(&e);
        PictureImport how;
        how.mode = mode;
        how.folder = PictureFolderName(model);
        if (mode == ShapeSpot) how.normaliser = ImportNormaliser(chosen, false);
        for (const TraceSuggestion* e : chosen) import.events.push_back(TracedEvent(*e, how));
    }
    if (sources.markersUsed) {
        const std::string folder = MarkerFolderName(timeline.importedSource);
        // Marker times are already timeline times and get no picture offset. The threshold does
        // not apply to markers.
        for (const ImportedMarker& m : std::vector<ImportedMarker>(timeline.importedMarkers))
            if (m.include && InsideWorkArea(m.time)) import.events.push_back(MarkerEvent(m, mode, false, folder));
        import.scenes = TakeMarkerScenes(model.totalDuration);
    }
    FinishImport(ctx, std::move(import));
    // Cleared only now, since TracedEvent and MarkerEvent read it through ApplyImportKeywords.
    timeline.traceRecipeKeywords.clear();
}

void ImportPickedTraceItems(ProjectContext& ctx) {
    const ProjectModel& model = ctx.model;
    TimelineState& timeline = GetTimelineState();
    // The sets drop indices picked twice and put the rest in index order, so an item yields one
    // event at most.
    const std::set<int32_t> pickedEvents(timeline.applyTraceEvents.begin(), timeline.applyTraceEvents.end());
    const std::set<int32_t> pickedMarkers(timeline.applyMarkers.begin(), timeline.applyMarkers.end());
    const int32_t mode = ImportMode();
    TraceImport import;
    if (PictureTraceLoaded()) {
        const std::vector<TraceSuggestion> traced = GetPictureTraceBlock().analysis.suggestions;
        std::vector<const TraceSuggestion*> chosen;
        // The picks are stored indices, so each is checked against the present list before use; an
        // item switched off is skipped.
        for (int32_t i : pickedEvents)
            if (i >= 0 && i < static_cast<int32_t>(traced.size()) && traced[i].accepted) chosen.push_back(&traced[i]);
        PictureImport how;
        how.mode = mode;
        how.picked = true;
        how.folder = PictureFolderName(model);
        if (mode == ShapeSpot) how.normaliser = ImportNormaliser(chosen, true);
        for (const TraceSuggestion* e : chosen) import.events.push_back(TracedEvent(*e, how));
    }
    if (!timeline.importedMarkers.empty()) {
        const std::string folder = MarkerFolderName(timeline.importedSource);
        const std::vector<ImportedMarker> markers = timeline.importedMarkers;
        for (int32_t i : pickedMarkers)
            if (i >= 0 && i < static_cast<int32_t>(markers.size()) && markers[i].include)
                import.events.push_back(MarkerEvent(markers[i], mode, true, folder));
    }
    FinishImport(ctx, std::move(import));
}

void ChooseTraceRecipe(int index) {
    TimelineState& timeline = GetTimelineState();
    const std::vector<EventPreset>& recipes = GetRecipeList();
    if (index < 0 || index >= static_cast<int>(recipes.size())) {
        timeline.traceRecipeIndex = -1;
        timeline.traceRecipeLibFilter.clear();
        timeline.traceRecipeKeywords.clear();
        timeline.traceRecipeGroupOverride = -1;
        return;
    }
    const EventPreset& r = recipes[index];
    timeline.traceRecipeIndex = index;
    timeline.traceRecipeKeywords = std::string(FixedTextView(r.keywords));
    timeline.traceRecipeWeightCenter = r.weightCenter;
    timeline.traceRecipeNotSpot = r.shape != ShapeSpot;
    timeline.traceRecipeLibFilter = std::string(FixedTextView(r.libFilter));
    timeline.traceRecipeGroupOverride = r.groupOverride;
    // Goes by present, not used, so a source that is switched off gets the new weight centre too
    // and is in step when it is switched on again.
    const TraceSources sources = CurrentTraceSources();
    if (sources.picturePresent)
        for (TraceSuggestion& e : GetPictureTraceBlock().analysis.suggestions)
            if (e.accepted && TracedEventPasses(e)) e.suggestedWeightCenter = r.weightCenter;
    if (sources.markersPresent)
        for (ImportedMarker& m : timeline.importedMarkers)
            if (m.include) m.weightCenter = r.weightCenter;
}
