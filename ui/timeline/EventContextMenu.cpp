/*
 * Draws the popup menu for the selected events and carries out the chosen item in the same frame.
 * While the popup is open, the selection is reduced to a set of facts that decide labels, check
 * marks and enabled states, and the items pass those facts on to edit functions whose results are
 * applied to the model and the UI state. Layer builds and the variations export are not run here:
 * they are posted as requests in the UI state. The export's settings are kept in the preferences
 * and saved as they are changed, while its name lives in the UI state.
 */
#include "ui/timeline/EventContextMenu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include <imgui.h>

#include "build/EventSources.h"
#include "build/RecipeEvents.h"
#include "conform/trace/TraceFromSound.h"
#include "conform/update/ApplyUpdate.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/EventBookkeeping.h"
#include "core/EventCurves.h"
#include "core/EventNameWords.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/IconGlyphs.h"
#include "core/Paths.h"
#include "core/ShapeType.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "edits/BounceEdits.h"
#include "edits/EventFlagEdits.h"
#include "edits/RebuildEdits.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"
#include "ledger/ClipRestore.h"
#include "library/ClipEventSource.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/ShapeCommands.h"
#include "ui/timeline/BounceCommand.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/SelectionCommands.h"
#include "ui/timeline/UnbounceToSource.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kFallbackVariationName = "variation";
// The proposed name is cut to one byte less than this, so to 63 bytes.
constexpr size_t kVariationNameSourceBytes = 64;
constexpr int kMinVariations = 1;
constexpr int kMaxVariations = 999;
constexpr float kLabelPad = 16.0f;
constexpr float kCountFieldWidth = 40.0f;
constexpr float kNameFieldSlack = 14.0f;
constexpr float kRowGap = 6.0f;
constexpr float kStepperGap = 2.0f;

// Private Use code points written out as UTF-8 bytes, so they show as icons only in a font that
// holds those glyphs.
constexpr const char* kGlyphShuffle = "\xEF\x81\xB4";    // U+F074
constexpr const char* kGlyphAlloy = "\xEE\x81\xAE";      // U+E06E
constexpr const char* kGlyphBounce = "\xEE\x91\xBA";     // U+E47A
constexpr const char* kGlyphUnbounce = "\xEE\x91\xB7";   // U+E477
constexpr const char* kGlyphVariations = "\xEE\x93\x80"; // U+E4C0

// Values and labels are paired by index, and the order is also the order a click steps through.
// The lengths 3 and 6 are repeated as literals in the lookups and modulo steps below, so a new
// entry must change those too.
constexpr int kSampleRates[] = {44100, 48000, 96000};
constexpr const char* kSampleRateLabels[] = {"44.1 kHz", "48 kHz", "96 kHz"};
constexpr const char* kBitDepthLabels[] = {"24-bit", "16-bit"};
// Each count may appear once only, because SlotOf returns the first match and a second entry with
// the same count could never be shown as chosen.
constexpr int kChannelCounts[] = {1, 2, 6, 8, 12, 4};
constexpr const char* kChannelLabels[] = {"Mono", "Stereo", "5.1", "7.1", "7.1.4", "AmbiX"};
constexpr const char* kReverbLabels[] = {"Dry", "Reverb"};
constexpr const char* kLoopLabels[] = {"One-shot", "Loop"};
// Index of "Stereo" in the channel tables, shown when the stored channel count is not in the
// table.
constexpr int kStereoSlot = 1;

// Returns a temporary string. Calling c_str() on it inside the MenuItem argument is fine because
// the temporary lives until that whole expression ends; a pointer kept beyond it would dangle.
std::string Label(const char* glyph, const char* text) { return std::string(glyph) + "  " + text; }

// Shapes outside this set neither bring up the Alloy item nor count against its check mark.
bool AlloyEligible(int32_t shape) { return shape == ShapeSpot || shape == ShapeBloom || shape == ShapeContour; }

// Returns -1 when the value is not in the table. Each caller has its own fallback for that, so the
// result must not be used as an index unchecked.
int SlotOf(const int* values, int count, int value) {
    for (int i = 0; i < count; ++i)
        if (values[i] == value) return i;
    return -1;
}

// Replaces the pending request as a whole, so no field of an earlier one survives. An empty list
// therefore cancels whatever was pending. The kind is chosen before the move, since the list can't
// be relied on afterwards.
void PostBuildOf(UIState& ui, std::vector<int32_t> events) {
    ui.buildRequest = BuildRequest{};
    ui.buildRequest.kind = events.empty() ? BuildRequestNone : BuildRequestEvents;
    ui.buildRequest.eventIndices = std::move(events);
}

// A mixed selection is locked first: with two of three events locked, allLocked is false and all
// three become locked; choosing the item again then unlocks all three.
void SetLocked(ProjectContext& ctx, const EventMenuFacts& facts) {
    ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy()) return;
    ApplyEditResult(GetUIState(), model, SetEventsLocked(ctx, facts.selected, !facts.allLocked));
}

// Toggles like SetLocked: unless every selected event is a hero already, all of them are made
// heroes.
void SetHero(ProjectContext& ctx, UIState& ui, const EventMenuFacts& facts) {
    ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy()) return;
    ApplyEditResult(ui, model, SetEventsHero(ctx, facts.selected, !facts.allHeroes));
}

// Passes on the whole selection, not just the flagged events.
void MarkOk(ProjectContext& ctx, const EventMenuFacts& facts) {
    ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy()) return;
    ApplyEditResult(GetUIState(), model, ClearConformFlags(ctx, facts.selected));
}

// Traces the loudness shape of the part of the file the Clip plays, makes an event from it at the
// matching place, then mutes the Clip and selects the new event.
void TraceClipIntoNewEvent(ProjectContext& ctx, int clipIdx) {
    ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy()) return;
    // Copied by value, because making the new event can grow model.events and leave a reference
    // into it dangling.
    const SyncEvent clip = model.events[clipIdx];
    const float start = std::max(clip.clipSourceOffset, 0.0f);
    // A Clip without a source duration of its own is traced over the event's duration instead.
    const float length = clip.clipSourceDuration > 0.0f ? clip.clipSourceDuration : clip.duration;
    const TraceFromSoundResult trace = TraceSoundEnvelope(clip.pinnedFile, start, length);
    if (!trace.valid) {
        ShowStatusNoFlash("Nothing to trace in this Clip");
        return;
    }
    // The Clip starts at time minus syncOffset, and the trace's own start is added to that. With
    // time 10, syncOffset 0.5 and trace.start 0.2 the new event is placed at 9.7.
    const int made = TraceSoundIntoNewEvent(ctx, trace, clip.time - clip.syncOffset + trace.start, false, clip.folder);
    // The index is checked again because the call above changed the event list.
    if (made < 0 || !IsValidEventIndex(model, clipIdx)) return;
    model.events[clipIdx].muted = true;
    AudioMixerState& mixer = ctx.mixer;
    {
        // The voices are shared with the audio engine, so they are changed only under its mutex.
        // Muting the cached voices as well as the event makes the two agree without a rebuild of
        // the voices.
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        for (CachedAudio& voice : mixer.voices)
            if (voice.eventIndex == clipIdx) voice.muted = true;
    }
    mixer.editCounter.fetch_add(1);
    SelectOnly(GetUIState(), made);
}

// The name field, the count with its steppers, and the five setting buttons.
void DrawVariationSettings() {
    Preferences& prefs = GetPreferences();
    UIState& ui = GetUIState();
    const ImGuiStyle& style = ImGui::GetStyle();
    // These three pushes are matched by PopStyleVar(3) at the end; a push added here must raise
    // that number, and an early return between them would leave the style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, style.ItemSpacing.y * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));

    // An unknown rate falls back to slot 0. DrawVariationsMenu has normally replaced such a rate
    // with 48000 when the menu opened.
    const int rateSlot = std::max(0, SlotOf(kSampleRates, 3, prefs.varSampleRate));
    const int channelSlot = SlotOf(kChannelCounts, 6, prefs.varChannels);
    // Each button is as wide as its widest label, so the row doesn't shift when a click changes
    // the text.
    const float rateWidth = MaxLabelWidth(kSampleRateLabels, 3);
    const float bitsWidth = std::ceil(ImGui::CalcTextSize(kBitDepthLabels[0]).x) + kLabelPad;
    const float channelWidth = MaxLabelWidth(kChannelLabels, 6);
    const float reverbWidth = MaxLabelWidth(kReverbLabels, 2);
    const float loopWidth = MaxLabelWidth(kLoopLabels, 2);
    // Five buttons have four gaps between them.
    const float rowWidth = rateWidth + bitsWidth + channelWidth + reverbWidth + loopWidth + 4.0f * kRowGap;
    // Measured after the padding push, so the square stepper buttons match the height of the
    // fields beside them.
    const float fh = ImGui::GetFrameHeight();

    // The name field takes what the count field and two steppers leave, so the upper row ends
    // level with the button row. The slack of 14 is the three gaps in between: 6 + 6 + 2.
    ImGui::SetNextItemWidth(std::max(1.0f, rowWidth - kCountFieldWidth - 2.0f * fh - kNameFieldSlack));
    // Returns true on Enter only, not on each keystroke. Enter with an empty name does nothing.
    if (ImGui::InputText("##varName", ui.variationName, sizeof ui.variationName,
                         ImGuiInputTextFlags_EnterReturnsTrue) &&
        ui.variationName[0] != '\0') {
        RequestVariationsExport();
        // A text field doesn't close the menu the way a chosen menu item does, so it is closed
        // explicitly.
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine(0.0f, kRowGap);
    ImGui::SetNextItemWidth(kCountFieldWidth);
    // Edited in a local copy, so an out-of-range number never reaches the preferences. The zero
    // steps turn off ImGui's own plus and minus buttons in favour of the two below.
    int count = prefs.varCount;
    if (ImGui::InputInt("##varCount", &count, 0, 0)) {
        prefs.varCount = ClampVariationCount(count);
        SavePrefs();
    }
    ImGui::SameLine(0.0f, kRowGap);
    if (ImGui::Button("-##varDec", ImVec2(fh, fh))) {
        // Clamping after the step makes the ends stick: 1 - 1 gives 0 and returns to 1, and 999 +
        // 1 returns to 999.
        prefs.varCount = ClampVariationCount(prefs.varCount - 1);
        SavePrefs();
    }
    ImGui::SameLine(0.0f, kStepperGap);
    if (ImGui::Button("+##varInc", ImVec2(fh, fh))) {
        prefs.varCount = ClampVariationCount(prefs.varCount + 1);
        SavePrefs();
    }

    const auto stepButton = [](const char* label, float width) {
        ImGui::PushID(label);
        const bool pressed = ImGui::Button(label, ImVec2(width, 0.0f));
        ImGui::PopID();
        return pressed;
    };
    if (stepButton(kSampleRateLabels[rateSlot], rateWidth)) {
        // The modulo wraps the cycle: from 96000 in slot 2, (2 + 1) % 3 is 0, which gives 44100.
        prefs.varSampleRate = kSampleRates[(rateSlot + 1) % 3];
        SavePrefs();
    }
    ImGui::SameLine(0.0f, kRowGap);
    // Any stored depth other than 16 is shown as 24-bit, and a click then makes it 16.
    if (stepButton(kBitDepthLabels[prefs.varBitDepth == 16 ? 1 : 0], bitsWidth)) {
        prefs.varBitDepth = prefs.varBitDepth == 16 ? 24 : 16;
        SavePrefs();
    }
    ImGui::SameLine(0.0f, kRowGap);
    // The step starts from the slot that is shown, so an unknown stored count appears as Stereo
    // and one click moves it to 5.1, which is 6 channels.
    const int shownChannels = channelSlot < 0 ? kStereoSlot : channelSlot;
    if (stepButton(kChannelLabels[shownChannels], channelWidth)) {
        prefs.varChannels = kChannelCounts[(shownChannels + 1) % 6];
        SavePrefs();
    }
    ImGui::SameLine(0.0f, kRowGap);
    if (stepButton(kReverbLabels[prefs.varReverb ? 1 : 0], reverbWidth)) {
        prefs.varReverb = !prefs.varReverb;
        SavePrefs();
    }
    ImGui::SameLine(0.0f, kRowGap);
    if (stepButton(kLoopLabels[prefs.varLoop ? 1 : 0], loopWidth)) {
        prefs.varLoop = !prefs.varLoop;
        SavePrefs();
    }
    ImGui::PopStyleVar(3);
}

// The submenu with the export item and its settings. The name is proposed once per opening, so
// that what the user types afterwards is kept from frame to frame.
void DrawVariationsMenu(const ProjectModel& model, UIState& ui, bool enabled) {
    // Must be asked before BeginMenu, which is what opens the submenu; asked afterwards, the first
    // frame could not be told from later ones.
    const bool wasOpen = ImGui::IsPopupOpen("Export Variations");
    // EndMenu may be called only when BeginMenu returned true, hence the plain return.
    if (!ImGui::BeginMenu("Export Variations", enabled)) return;
    if (!wasOpen) {
        SetFixedText(ui.variationName, ProposeVariationName(model, ui.selectedEvents));
        Preferences& prefs = GetPreferences();
        // Corrects a stored rate that isn't in the table, in memory only; it reaches the disk with
        // the next SavePrefs.
        if (SlotOf(kSampleRates, 3, prefs.varSampleRate) < 0) prefs.varSampleRate = kSampleRates[1];
    }
    char label[48];
    std::snprintf(label, sizeof label, "Export %d", GetPreferences().varCount);
    if (ImGui::MenuItem(Label(kGlyphVariations, label).c_str(), nullptr, false, ui.variationName[0] != '\0'))
        RequestVariationsExport();
    ImGui::Separator();
    DrawVariationSettings();
    ImGui::EndMenu();
}

// The section item's target: a fill chunk of a selected event's layer.
bool SectionTarget(const ProjectModel& model, const UIState& ui, int& chunkCount) {
    const int layer = ui.layerMenuLayer, chunk = ui.layerMenuChunk;
    // The layer menu's indices are checked before use because they are UI state and the layers may
    // have changed since they were set. chunkCount is left untouched when this check fails.
    if (layer < 0 || layer >= static_cast<int>(model.blocks.size()) || chunk < 0) return false;
    const ResultBlock& b = model.blocks[layer];
    chunkCount = static_cast<int>(b.fillChunks.size());
    // The chunk must exist, the layer must be a fill that doesn't loop, and its event must be part
    // of the selection.
    return b.procMode == ProcFill && !b.fillLoop && chunk < chunkCount && ui.selectedEvents.count(b.eventIdx) > 0;
}

// Draws the items in order and runs a chosen one at once. The result is set by the bounce,
// unbounce and delete items as soon as they are chosen, whether or not the call behind them
// changed anything.
bool DrawItems(ProjectContext& ctx, const char* popupId, ProjectModel& model, UIState& ui) {
    // Gathered once, before any item runs, so all labels and enabled states in this frame describe
    // the same selection.
    const EventMenuFacts facts = GatherEventMenuFacts(model, ui.selectedEvents);
    const bool exporting = IsExportRunning();
    const bool busy = GetBusyWork().busy.load();
    const bool built = model.hasBlocks;
    const bool canEditBuilt = built && !busy && !exporting;
    const bool any = !facts.selected.empty();
    const SyncEvent* single = facts.single >= 0 ? &model.events[facts.single] : nullptr;
    const bool singleClip = single && single->shape == ShapeClip;
    bool changedList = false;

    if (any && facts.fitFlagged && ImGui::MenuItem("Fit to Cut", nullptr, false, !busy && !exporting))
        RequestFitToCut();
    // Hidden rather than greyed out when no selected event carries a flag.
    if (any && facts.flagged > 0) {
        if (ImGui::MenuItem(MarkOkLabel(facts))) MarkOk(ctx, facts);
        ImGui::Separator();
    }
    int chunkCount = 0;
    // Compared as string_view so that the text decides; comparing two const char* values would
    // compare addresses.
    if (std::string_view(popupId) == kTrackAreaEventPopup && SectionTarget(model, ui, chunkCount)) {
        const int layer = ui.layerMenuLayer;
        const bool locked = model.events[model.blocks[layer].eventIdx].locked;
        char text[96];
        // Chunks are counted from 0 but shown from 1: chunk 0 of 5 reads "1 of 5".
        std::snprintf(text, sizeof text, "Try another section here (%d of %d)", ui.layerMenuChunk + 1, chunkCount);
        if (ImGui::MenuItem(Label(kGlyphShuffle, text).c_str(), nullptr, false, canEditBuilt && !locked))
            TryAnotherSectionOfLayer(ctx, layer, ui.layerMenuChunk);
        ImGui::Separator();
    }
    // With an empty selection allLocked keeps its initial true, so the item reads "Unlock".
    if (ImGui::MenuItem(facts.allLocked ? Label(kGlyphUnlocked, "Unlock").c_str() : Label(kGlyphLock, "Lock").c_str()))
        SetLocked(ctx, facts);
    if (ImGui::MenuItem(Label(kGlyphHero, facts.allHeroes ? "Clear Hero" : "Hero").c_str()))
        SetHero(ctx, ui, facts);
    // Clips can be rebuilt without any built layers, since theirs are remade from their files;
    // other events need a built project.
    const bool anyClip = std::any_of(facts.selected.begin(), facts.selected.end(),
                                     [&](int i) { return model.events[i].shape == ShapeClip; });
    if (ImGui::MenuItem(Label(kGlyphRebuild, "Rebuild").c_str(), nullptr, false,
                        (built || anyClip) && !busy && !exporting)) {
        RebuildFromMenu(ctx, ui, facts.selected);
    }
    // Shown only if an eligible shape is selected. The check mark needs all eligible events to be
    // Alloy, so a mixed selection is unchecked and a click turns it on for all.
    if (facts.alloyEligible &&
        ImGui::MenuItem(Label(kGlyphAlloy, "Alloy").c_str(), nullptr, facts.allAlloy, canEditBuilt))
        ToggleAlloyFor(ctx, facts.selected, !facts.allAlloy);
    if (singleClip && !single->pinnedFile.empty() &&
        ImGui::MenuItem(Label(kGlyphTrace, "Trace into New Event").c_str(), nullptr, false, !busy))
        TraceClipIntoNewEvent(ctx, facts.single);
    if (ImGui::MenuItem(Label(kGlyphBounce, "Bounce to Clip").c_str(), nullptr, false, any && built && !busy)) {
        BounceSelection(ctx);
        changedList = true;
    }
    if (singleClip) {
        const int idx = facts.single;
        const bool hasRecipe = !single->bounceSource.empty();  // read first: a restore moves the events
        if (ImGui::MenuItem(Label(kGlyphUnbounce, "Unbounce to Source").c_str(), nullptr, false,
                            ClipHasManifest(*single))) {
            StartRestoreEventsFromClip(ctx, idx);
            changedList = true;
        }
        if (ImGui::MenuItem(Label(kGlyphShuffle, "Unbounce to Recipe").c_str(), nullptr, false, hasRecipe)) {
            UnbounceToRecipe(ctx, idx);
            changedList = true;
        }
    }
    DrawVariationsMenu(model, ui, any && built && !busy);
    ImGui::Separator();
    if (ImGui::MenuItem("Group")) GroupSelection(ctx);
    if (ImGui::MenuItem("Ungroup", nullptr, false, facts.anyGrouped)) UngroupSelection(ctx);
    ImGui::Separator();
    // Popped straight after the item, so only "Delete" gets the warning colour; the deletion waits
    // until the colour stack is balanced again.
    ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().warning);
    const bool remove = ImGui::MenuItem("Delete", nullptr, false, !exporting);
    ImGui::PopStyleColor();
    if (remove) {
        DeleteSelectedEvents(ctx);
        changedList = true;
    }
    return changedList;
}
}  // namespace

// Drops stale indices first and derives everything else from the valid ones. The "all" flags start
// true and are cleared by the first event that differs.
EventMenuFacts GatherEventMenuFacts(const ProjectModel& model, const std::set<int32_t>& selection) {
    EventMenuFacts f;
    for (int idx : selection)
        if (IsValidEventIndex(model, idx)) f.selected.push_back(idx);
    // Counts valid events only: with ten events, the selection {3, 99} still gives single = 3.
    if (f.selected.size() == 1) f.single = f.selected.front();
    for (int idx : f.selected) {
        const SyncEvent& e = model.events[idx];
        // Any set bit counts as flagged, and bit 1 also means fit to cut. Flags of 2 raise the
        // count alone; flags of 3 do both.
        if (e.conformFlags != 0) ++f.flagged;
        if (e.conformFlags & 1) f.fitFlagged = true;
        f.allLocked = f.allLocked && e.locked;
        f.allHeroes = f.allHeroes && e.hero;
        if (AlloyEligible(e.shape)) {
            f.alloyEligible = true;
            f.allAlloy = f.allAlloy && e.alloy;
        }
        if (e.folder[0] != '\0') f.anyGrouped = true;
    }
    return f;
}

// The longer label depends on flagged events, not selected ones: five selected with one flagged
// still reads "Mark OK".
const char* MarkOkLabel(const EventMenuFacts& facts) {
    return facts.flagged > 1 ? "Mark OK (all selected)" : "Mark OK";
}

void RebuildFromMenu(ProjectContext& ctx, UIState& ui, const std::vector<int>& selected) {
    ProjectModel& model = ctx.model;
    EditResult rebuilt = RebuildEventLayers(ctx, selected, ui.playheadTime);
    // The build list is taken out before the result is applied, so that this function alone
    // decides which kind of request is posted. The clear makes the moved-from list reliably empty.
    std::vector<int32_t> build = std::move(rebuilt.build);
    rebuilt.build.clear();
    ApplyEditResult(ui, model, rebuilt);
    // With nothing left to build, a request that is already pending stays as it is.
    if (build.empty()) return;
    // The menu on several events asks a list build, however many are left to build.
    if (selected.size() == 1) {
        ui.buildRequest = BuildRequest{};
        ui.buildRequest.kind = BuildRequestEvent;
        ui.buildRequest.eventIdx = build.front();
    } else {
        PostBuildOf(ui, std::move(build));
    }
}

TriedSectionList& GetSectionRetryMemory() {
    // One list for the whole run, created on first use and handed by reference to each swap, which
    // is how a later try knows the earlier ones.
    static TriedSectionList memory;
    return memory;
}

// Applies the result whether or not a section was found. The status text, if any, is shown in both
// cases, and only the changed flag is returned.
bool TryAnotherSectionOfLayer(ProjectContext& ctx, int layerIdx, int chunk) {
    ProjectModel& model = ctx.model;
    const EditResult swapped =
        SwapInAnotherSection(ctx, layerIdx, chunk, ctx.mixer.sampleRate, GetSectionRetryMemory());
    ApplyEditResult(GetUIState(), model, swapped);
    if (!swapped.status.empty()) ShowStatusNoFlash(swapped.status);
    return swapped.changed;
}

// Order matters here: the edit is applied first so the restored events exist, then their build is
// requested, then they are selected.
void UnbounceToRecipe(ProjectContext& ctx, int eventIdx) {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    EditResult unbounced = UnbounceClipToRecipe(ctx, eventIdx, ui.playheadTime);
    if (!unbounced.changed) return;
    std::vector<int32_t> build = std::move(unbounced.build);
    const std::vector<int> made(unbounced.select.begin(), unbounced.select.end());
    unbounced.build.clear();
    unbounced.select.clear();  // selected once, below, with the tab that shows them
    ApplyEditResult(ui, model, unbounced);
    // The check protects a pending request, because PostBuildOf with an empty list would reset it.
    if (!build.empty()) PostBuildOf(ui, std::move(build));
    SelectReplacementEvents(ui, made);
}

// Works in three steps: drop, trim, then test. The trim must come before the test, as ". " only
// becomes "." and so the fallback once its blank is gone. Leading blanks are kept.
std::string CleanVariationName(std::string_view text) {
    std::string name;
    for (char c : text)
        if (!IsForbiddenFileNameChar(c)) name.push_back(c);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name.empty() || name == "." || name == "..") return kFallbackVariationName;
    return name;
}

std::string ProposeVariationName(const ProjectModel& model, const std::set<int32_t>& selection) {
    // Sources that give no words would only yield a generic category name.
    std::string name;
    if (!CollectSelectionNameWords(model, selection).all.empty())
        name = CutUtf8(NameEventSourceFiles(model, selection), kVariationNameSourceBytes - 1);
    if (name.empty())
        for (int idx : selection)
            if (IsValidEventIndex(model, idx)) {
                name = EventShapeName(model, model.events[idx]);
                break;
            }
    return CleanVariationName(name);
}

int ClampVariationCount(int count) { return std::clamp(count, kMinVariations, kMaxVariations); }

// Reached both from the menu item and from Enter in the name field. The selection is copied, so
// changing it later doesn't alter the request. The count isn't copied: it stays in the
// preferences, which are saved here.
void RequestVariationsExport() {
    UIState& ui = GetUIState();
    const std::string name = CleanVariationName(FixedTextView(ui.variationName));
    ui.variationsEvents = ui.selectedEvents;
    ui.variationsOutputFolder = VariationsFolder(name);
    ui.variationsRequested = true;
    SavePrefs();
}

// Widths are rounded up to whole pixels before comparing: 37.2 and 41.5 become 38 and 42, giving
// 42 + 16 = 58. It needs a current ImGui font, so it can be called only inside a frame.
float MaxLabelWidth(const char* const* labels, int count) {
    float widest = 0.0f;
    for (int i = 0; i < count; ++i)
        if (labels[i]) widest = std::max(widest, std::ceil(ImGui::CalcTextSize(labels[i]).x));
    return widest + kLabelPad;
}

bool DrawEventContextMenu(ProjectContext& ctx, const char* popupId) {
    // Leaves before the popup style is set up, so a closed menu costs almost nothing.
    if (!ImGui::IsPopupOpen(popupId)) return false;
    PopupStyleScope popupStyle;
    if (!ImGui::BeginPopup(popupId)) return false;
    ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    // Read once and kept, so BeginDisabled and EndDisabled stay paired even if the running state
    // changes while the items are drawn.
    const bool exporting = IsExportRunning();
    if (exporting) ImGui::BeginDisabled();
    const bool changed = DrawItems(ctx, popupId, model, ui);
    if (exporting) ImGui::EndDisabled();
    ImGui::EndPopup();
    return changed;
}
