// The Trace tab: the picture and marker sources as cards with their states
// and actions, the summary of what an import would make, and the footer that
// imports them with an optional recipe. Its upkeep starts the picture read,
// keeps the timeline long enough for the sources and serves the trace lane's
// import of picked items.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "build/RecipePreview.h"
#include "build/Recipes.h"
#include "conform/PictureTrace.h"
#include "conform/trace/PictureTraceRun.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "platform/FileDialogHooks.h"
#include "project/ProjectSession.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TimelineView.h"
#include "ui/timeline/TraceCandidates.h"
#include "ui/timeline/TraceImport.h"
#include "ui/timeline/TraceMarkerFile.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
// Everything inside is placed by hand to fit the window, so the scroll bar and the wheel are both
// off.
constexpr ImGuiWindowFlags kFixedChild = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
constexpr float kInset = 16.0f;
constexpr float kHeaderY = 10.0f;
constexpr float kContentTop = 32.0f;
constexpr float kCardGap = 12.0f;
constexpr float kCardPad = 16.0f;
// The row of cards keeps this width even when the window less its two 16 px insets is narrower, so
// below 192 px it runs past the right inset.
constexpr float kMinRowWidth = 160.0f;
constexpr float kActionMaxWidth = 190.0f;
constexpr const char* kTraceFailedNote = "The picture could not be read for tracing.";
constexpr float kTraceFailedNoteSeconds = 6.0f;
constexpr const char* kGlyphMarker = "\xEF\x80\xAE";    // U+F02E
constexpr const char* kGlyphImport = "\xEF\x81\xA3";    // U+F063
constexpr const char* kGlyphRecipe = "\xEF\x9A\x82";    // U+F682
constexpr const char* kGlyphPlay = "\xEF\x81\x8B";      // U+F04B
constexpr const char* kGlyphStop = "\xEF\x81\x8D";      // U+F04D

// What one card shows, built afresh by PictureCard or MarkerCard for each draw, so that
// DrawTraceSourceCard can treat both sources alike. The strings are copies: a callback that clears
// the source in the middle of the draw leaves the card's own text intact. The const char* fields
// are borrowed and must outlive the draw.
struct TraceSourceCard {
    std::string title;
    const char* icon = "";
    uint32_t colour = 0;
    // Becomes part of the ImGui ids of the card's buttons, so the two cards need different values
    // or their buttons would clash.
    const char* id = "";
    bool hasData = false, running = false, inUse = false, toggleShown = false;
    std::string headline, second, third, action;
    bool actionEnabled = false;
    // Below zero means no bar. From zero up, the bar and its percentage take the place of the
    // second line.
    float progress = -1.0f;
    const char* clearTooltip = "Clear";
    // Each may be left empty. The drawing code tests them before calling, because calling an empty
    // std::function throws.
    std::function<void()> toggle, clear, act;
};

// F, Hs and B are the sizes of base, heading and big, and FH is the ImGui frame height. They
// travel together so that measuring, card height and footer all work from the same numbers.
struct TabFonts {
    ImFont* base;
    ImFont* heading;
    ImFont* big;
    float F, Hs, B, FH;
};

// A missing display font falls back to the large one, and a missing large one to the current font.
// Since base is whatever font is current, this has to be called after the tab has pushed its small
// font.
TabFonts Fonts() {
    const FontSet& set = GetFontSet();
    TabFonts f;
    f.base = ImGui::GetFont();
    f.heading = set.fontLarge ? set.fontLarge : f.base;
    f.big = set.fontDisplay ? set.fontDisplay : f.heading;
    f.F = ImGui::GetFontSize();
    f.Hs = set.fontLarge ? set.fontLarge->FontSize : f.F;
    f.B = set.fontDisplay ? set.fontDisplay->FontSize : f.Hs;
    f.FH = ImGui::GetFrameHeight();
    return f;
}

// Adds a plain "s" for every count but 1, so 0 gives "0 events" and 1 gives "1 event". It suits
// only words that form their plural that way.
std::string Plural(int n, const char* word) {
    char text[96];
    std::snprintf(text, sizeof text, "%d %s%s", n, word, n == 1 ? "" : "s");
    return text;
}

// The text, or its beginning and "..." when wider than width in the font.
std::string FitTextWithDots(ImFont* font, float size, const std::string& text, float width) {
    if (font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str()).x <= width) return text;
    std::string cut = text;
    // Shortens from the end and measures again with the dots added. Bytes of the form 10xxxxxx
    // continue a UTF-8 character, so they are dropped together with their lead byte and the cut
    // never lands inside a character.
    while (!cut.empty()) {
        do cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
        if (!cut.empty()) cut.pop_back();
        cut = text.substr(0, cut.size());
        if (font->CalcTextSizeA(size, FLT_MAX, 0.0f, (cut + "...").c_str()).x <= width) return cut + "...";
    }
    // Reached when not even the dots fit, so the result can still be wider than asked for.
    return "...";
}

// A finished std::thread stays joinable until it is joined, and Upkeep starts no run while one is
// joinable. Testing running first keeps the interface from waiting on a read that is still under
// way.
void JoinFinishedAnalysis() {
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    if (!trace.running.load() && !GetBusyWork().busy.load() && trace.thread.joinable()) trace.thread.join();
}

void ClearPictureSource() {
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    bool& blocked = GetUIState().traceAutoStartBlocked;
    // During a run the card's cross means Stop: it raises the cancel flag and returns, leaving the
    // data alone because the run still owns it. Clearing what is there takes another click after
    // the run has ended.
    if (trace.running.load()) {  // Stop
        trace.cancelRequested.store(true);
        blocked = true;
        return;
    }
    StopTraceAnalysis();
    trace.cancelRequested.store(false);
    ClearPictureTraceData();
    // Without the block, Upkeep would find a loaded video with no trace and start reading again in
    // the next frame.
    blocked = true;
    TimelineState& timeline = GetTimelineState();
    // Selections, the band's base and a waiting import refer to events that are now gone, so they
    // go with them.
    timeline.selectedTraceEvents.clear();
    timeline.bandBaseTraceEvents.clear();
    timeline.applyTraceEvents.clear();
    timeline.applyRequested = false;
    timeline.currentTraceKind = kTraceItemNone;
    timeline.currentTraceItem = -1;
    // A filter on the picture alone would leave the markers hidden with no picture left to show.
    if (timeline.traceSourceFilter == kTracePictureOnly) timeline.traceSourceFilter = kTraceSourcesBoth;
}

// The marker counterpart of ClearPictureSource. It has no run to stop, so it clears at once, again
// dropping the selections and the waiting import that point into the lists.
void ClearMarkerSource(ProjectContext& ctx) {
    TimelineState& timeline = GetTimelineState();
    timeline.importedMarkers.clear();
    timeline.importedScenes.clear();
    timeline.importedSource.clear();
    timeline.selectedMarkers.clear();
    timeline.bandBaseMarkers.clear();
    timeline.applyMarkers.clear();
    timeline.applyRequested = false;
    timeline.currentTraceKind = kTraceItemNone;
    timeline.currentTraceItem = -1;
    if (timeline.traceSourceFilter == kTraceMarkersOnly) timeline.traceSourceFilter = kTraceSourcesBoth;
    RestoreSavedView(ctx);
}

void ChooseVideo() {
    std::string path = ShowVideoOpenDialog();
    // Only the path is left here for other code to load. A cancelled dialog gives an empty path
    // and leaves an earlier request standing.
    if (!path.empty()) GetUIState().pendingUserVideo = std::move(path);
}

void ReadPicture() {
    if (!GetVideoPlayer().loaded) {
        ChooseVideo();
        return;
    }
    // Nothing is started here. Lifting the block and clearing the trace lets Upkeep start the run
    // in a later frame, once its other conditions hold.
    GetUIState().traceAutoStartBlocked = false;
    ClearPictureTraceData();
}

// Picks one of four states in order: reading, not read yet, read without events, read with events.
// The order matters, since a run in progress must win over whatever the trace record says.
TraceSourceCard PictureCard(const TraceSources& s) {
    TraceSourceCard card;
    card.title = "Picture";
    card.icon = kGlyphFilm;
    card.colour = GetThemePalette().timelineOrange;
    card.id = "Pic";
    card.hasData = s.picturePresent;
    card.running = TraceAnalysisRunning();
    card.inUse = s.pictureUsed || card.running;
    // Switching a source off makes sense only when there is another to fall back on, so the toggle
    // needs both.
    card.toggleShown = s.picturePresent && s.markersPresent && !card.running;
    card.actionEnabled = true;
    card.clear = ClearPictureSource;
    // The lambda holds its own copy of the sources. With both in use a click leaves the markers
    // alone, and a further click brings both back. When the picture is the only one in use the
    // click does nothing, so one source stays in use.
    card.toggle = [s] {
        TimelineState& timeline = GetTimelineState();
        if (!s.pictureUsed)
            timeline.traceSourceFilter = kTraceSourcesBoth;
        else if (s.markersUsed)
            timeline.traceSourceFilter = kTraceMarkersOnly;
    };
    const VideoPlayer& player = GetVideoPlayer();
    const std::string glyph = std::string(kGlyphFilm) + "  ";
    if (card.running) {
        card.headline = "Reading picture";
        // The worker thread writes this value while it is read here, hence the atomic load. The
        // clamp keeps both the bar and the time below within the picture's length: 0.25 of a 120
        // second video gives 30 seconds.
        card.progress = std::clamp(GetTraceAnalysisThread().progress.load(), 0.0f, 1.0f);
        if (player.loaded && player.duration > 0.0)
            card.third = FormatClockTime(card.progress * static_cast<float>(player.duration)) + " of " +
                         FormatClockTime(static_cast<float>(player.duration));
        card.clearTooltip = "Stop";
    } else if (!s.picturePresent) {
        card.headline = "Read the picture.";
        card.second = "Trace measures light and motion";
        card.third = "and marks its transients as events.";
        card.action = glyph + (player.loaded ? "Read" : "Load a Video");
        card.act = ReadPicture;
    } else if (GetPictureTraceBlock().analysis.suggestions.empty()) {
        card.headline = "No clear events found.";
        card.second = "The picture may be too still.";
        card.action = glyph + "Load Another Video";
        card.act = ChooseVideo;
    } else {
        card.headline = Plural(static_cast<int>(ShownTracedEvents().size()), "event");
        card.second = "Drag the line on the timeline";
        card.third = "to adjust.";
    }
    return card;
}

// Has two states, without markers and with them. The callbacks keep a reference to ctx, so the
// card must not outlive the frame's context.
TraceSourceCard MarkerCard(ProjectContext& ctx, const TraceSources& s) {
    const TimelineState& timeline = GetTimelineState();
    TraceSourceCard card;
    card.title = "Markers";
    card.icon = kGlyphMarker;
    card.colour = GetThemePalette().timelineYellow;
    card.id = "Mk";
    card.hasData = s.markersPresent;
    card.inUse = s.markersUsed;
    card.toggleShown = s.picturePresent && s.markersPresent;
    // Without an open-file hook ImportMarkersFromDialog would return at once, so the button is
    // shown disabled instead.
    card.actionEnabled = static_cast<bool>(GetOpenFileDialogHook());
    card.clear = [&ctx] { ClearMarkerSource(ctx); };
    card.toggle = [s] {
        TimelineState& t = GetTimelineState();
        if (!s.markersUsed)
            t.traceSourceFilter = kTraceSourcesBoth;
        else if (s.pictureUsed)
            t.traceSourceFilter = kTracePictureOnly;
    };
    if (!s.markersPresent) {
        card.headline = "Import markers.";
        card.second = "Pro Tools: Session Info as Text (.txt)";
        card.third = "REAPER: project (.rpp) or markers (.csv)";
        card.action = std::string(kGlyphMarker) + "  Choose File\xE2\x80\xA6";
        card.act = [&ctx] { ImportMarkersFromDialog(ctx); };
        return card;
    }
    card.headline = Plural(static_cast<int>(timeline.importedMarkers.size()), "marker");
    if (!timeline.importedScenes.empty()) card.second = Plural(static_cast<int>(timeline.importedScenes.size()), "scene");
    // A recipe whose first character is the terminating zero counts as none.
    int withRecipes = 0;
    for (const ImportedMarker& m : timeline.importedMarkers)
        if (m.recipe[0]) ++withRecipes;
    // Joins the scene count when there is one: 3 scenes and 2 such markers give "3 scenes, 2 with
    // recipes", and without scenes just "2 with recipes".
    if (withRecipes > 0)
        card.second += (card.second.empty() ? "" : ", ") + std::to_string(withRecipes) + " with recipes";
    // Both kinds of separator are accepted, so "a/b.txt" and "a\b.txt" each show "b.txt". A path
    // without one is shown whole.
    const size_t slash = timeline.importedSource.find_last_of("/\\");
    card.third = slash == std::string::npos ? timeline.importedSource : timeline.importedSource.substr(slash + 1);
    return card;
}

// Computed once in DrawTraceTab and shared by both cards, which keeps them the same size and their
// rows level.
struct CardGeometry {
    float width = 0.0f, height = 0.0f;
    TabFonts fonts{};
};

// Shortens first and centres what is left, so a long text cannot start before left. A text 120 px
// wide in a width of 200 starts 40 px in.
void CenteredLine(ImDrawList* dl, ImFont* font, float size, float left, float width, float y, uint32_t colour,
                  const std::string& text) {
    const std::string fitted = FitTextWithDots(font, size, text, width);
    const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, fitted.c_str()).x;
    dl->AddText(font, size, ImVec2(left + (width - w) * 0.5f, y), colour, fitted.c_str());
}

// Draws with two coordinate systems: the draw list wants screen positions, so origin is added,
// while SetCursorPos wants positions within the window, so cardX is used bare. Both must describe
// the same spot or clicks would miss what is drawn.
void DrawTraceSourceCard(float cardX, const TraceSourceCard& card, const CardGeometry& g) {
    const ThemePalette& p = GetThemePalette();
    const TabFonts& fonts = g.fonts;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 min(origin.x + cardX, origin.y), max(min.x + g.width, min.y + g.height);
    DrawCard(dl, min, max, p.cardBg, 5.0f, false);
    // Dimmed only when the source has data but is filtered out. An empty card stays bright, as it
    // invites an action.
    const bool bright = !card.hasData || card.inUse || card.running;
    const float iconWidth = fonts.base->CalcTextSizeA(fonts.F, FLT_MAX, 0.0f, card.icon).x;
    const float titleWidth = fonts.base->CalcTextSizeA(fonts.F, FLT_MAX, 0.0f, card.title.c_str()).x;
    const ImVec2 title(min.x + kCardPad, min.y + kCardPad);
    dl->AddText(title, bright ? card.colour : ColorWithAlpha(card.colour, 0x5A), card.icon);
    dl->AddText(ImVec2(title.x + iconWidth + 8.0f, title.y), bright ? p.text : ColorWithAlpha(p.textDim, 0x8C),
                card.title.c_str());
    char id[32];
    // An invisible button laid over the icon and title that were just drawn, so the heading itself
    // is the switch.
    if (card.toggleShown) {
        ImGui::SetCursorPos(ImVec2(cardX + kCardPad, kCardPad));
        std::snprintf(id, sizeof id, "##srcTog%s", card.id);
        if (ImGui::InvisibleButton(id, ImVec2(iconWidth + 8.0f + titleWidth, fonts.F + 4.0f)) && card.toggle)
            card.toggle();
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (card.hasData || card.running) {
        ImGui::SetCursorPos(ImVec2(cardX + g.width - kCardPad - fonts.F, kCardPad));
        std::snprintf(id, sizeof id, "%s##srcClr%s", kGlyphCross, card.id);
        ButtonStyleScope solid;
        // Zero vertical padding makes the button as tall as the text, which keeps the cross level
        // with the title.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
        // Runs in the middle of the frame. The sources and counts taken earlier by DrawTraceTab
        // stay as they were until the next frame.
        if (ImGui::Button(id) && card.clear) card.clear();
        ImGui::PopStyleVar();
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            WrappedTooltip(card.clearTooltip);
        }
    }
    const float inner = g.width - 2.0f * kCardPad;
    // The text block is centred between the title row and the action row. With two lines it fills
    // the card height set in DrawTraceTab exactly, so the offset is 0; with one line at a 14 px
    // font, 14 px are spare and the block moves down by 7.
    const float blockTop = kCardPad + fonts.F + kCardGap;
    const float blockBottom = g.height - kCardPad - fonts.FH - kCardGap;
    const bool hasProgress = card.progress >= 0.0f;
    const int lines = (hasProgress || !card.second.empty() ? 1 : 0) + 1;
    const float blockHeight = fonts.Hs + 4.0f + lines * fonts.F;
    const float top = min.y + blockTop + std::max(0.0f, (blockBottom - blockTop - blockHeight) * 0.5f);
    CenteredLine(dl, fonts.heading, fonts.Hs, min.x + kCardPad, inner, top, p.text, card.headline);
    float y = top + fonts.Hs + 4.0f;
    if (hasProgress) {
        char pct[16];
        std::snprintf(pct, sizeof pct, "%d%%", static_cast<int>(card.progress * 100.0f + 0.5f));
        const float textW = fonts.base->CalcTextSizeA(fonts.F, FLT_MAX, 0.0f, pct).x;
        // Takes what the percentage and an 8 px gap leave, within 40 to 200 px. With inner at 300
        // and a 30 px text, 262 is cut to 200, and the 238 px group starts 31 px in.
        const float bar = std::clamp(inner - textW - 8.0f, 40.0f, 200.0f);
        const float left = min.x + kCardPad + (inner - (bar + 8.0f + textW)) * 0.5f;
        dl->AddRectFilled(ImVec2(left, y + 5.0f), ImVec2(left + bar, y + 9.0f), ColorWithAlpha(p.textDim, 0x28), 2.0f);
        const float fill = bar * std::clamp(card.progress, 0.0f, 1.0f);
        // A fill of half a pixel or less is skipped.
        if (fill > 0.5f)
            dl->AddRectFilled(ImVec2(left, y + 5.0f), ImVec2(left + fill, y + 9.0f), ColorWithAlpha(p.accent, 0xC8), 2.0f);
        dl->AddText(ImVec2(left + bar + 8.0f, y), p.textSecondary, pct);
        y += fonts.F;
    } else if (!card.second.empty()) {
        CenteredLine(dl, fonts.base, fonts.F, min.x + kCardPad, inner, y, p.textSecondary, card.second);
        y += fonts.F;
    }
    if (!card.third.empty()) CenteredLine(dl, fonts.base, fonts.F, min.x + kCardPad, inner, y, p.textSecondary, card.third);
    if (!card.action.empty()) {
        const float w = std::min(kActionMaxWidth, inner);
        ImGui::SetCursorPos(ImVec2(cardX + (g.width - w) * 0.5f, g.height - kCardPad - fonts.FH));
        char label[160];
        std::snprintf(label, sizeof label, "%s##srcAct%s", card.action.c_str(), card.id);
        ButtonStyleScope normal;
        ImGui::BeginDisabled(!card.actionEnabled);
        if (ImGui::Button(label, ImVec2(w, fonts.FH)) && card.act) card.act();
        ImGui::EndDisabled();
    }
}

// Collects the lines in a fixed order, then shows as many as the well has room for, so those added
// last are the first to go.
void DrawSummary(float x, float y, float width, float height, const TraceSources& s, const TraceCandidateCount& count,
                 const TabFonts& fonts) {
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 min(origin.x + x, origin.y + y), max(min.x + width, min.y + height);
    ImVec2 innerMin, innerMax;
    DrawRaisedFace(dl, min, max, 4.0f, p.insetBg, false, &innerMin, &innerMax);
    DrawInsetWell(dl, innerMin, innerMax, false);

    TimelineState& timeline = GetTimelineState();
    std::vector<std::string> lines;
    if (s.picturePresent && s.markersPresent) {
        // Sets the picture's candidates beside the full number of imported markers, whether or not
        // each is included.
        char text[96];
        std::snprintf(text, sizeof text, "%d picture, %s", count.picture,
                      Plural(static_cast<int>(timeline.importedMarkers.size()), "marker").c_str());
        lines.emplace_back(text);
    }
    const VideoPlayer& player = GetVideoPlayer();
    if (s.picturePresent && player.loaded)
        lines.push_back(
            PictureSummaryLine(player.currentPath, player.sourceWidth, player.sourceHeight, player.fps, player.duration));
    // Tallying the recipes is done again only when the hash of the candidates' recipes changes;
    // other frames reuse the stored line.
    if (!timeline.recipeLineValid || timeline.recipeLineHash != count.recipeHash) {
        timeline.recipeLine = RecipeSummaryLine(TallyCandidateRecipes());
        timeline.recipeLineHash = count.recipeHash;
        timeline.recipeLineValid = true;
    }
    if (!timeline.recipeLine.empty()) lines.push_back(timeline.recipeLine);
    if (s.markersPresent && !timeline.importedScenes.empty())
        lines.push_back(Plural(static_cast<int>(timeline.importedScenes.size()), "scene"));

    const std::string headline = count.candidates > 0 ? Plural(count.candidates, "event") : "No events traced";
    const float lineStep = 3.0f + fonts.F;
    // With a height of 100, a 24 px headline and a 14 px font, each line takes 17 px and 76 px are
    // available. Three lines end at 75 and fit, a fourth would end at 92.
    int fitting = 0;
    // Lines fit while their bottom stays 12 px above the well's bottom.
    while (fitting < static_cast<int>(lines.size()) && fonts.B + (fitting + 1) * lineStep <= height - 24.0f) ++fitting;
    const float block = fonts.B + fitting * lineStep;
    float top = min.y + std::max(0.0f, (height - block) * 0.5f);
    CenteredLine(dl, fonts.big, fonts.B, min.x, width, top, count.candidates > 0 ? p.text : p.textDim, headline);
    top += fonts.B;
    for (int i = 0; i < fitting; ++i) {
        top += 3.0f;
        CenteredLine(dl, fonts.base, fonts.F, min.x + 12.0f, width - 24.0f, top, p.textSecondary, lines[i]);
        top += fonts.F;
    }
}

// Playing means the position has not yet reached the length, so setting the length to 0 is enough
// to stop.
bool PreviewPlaying(ProjectContext& ctx) {
    const AudioMixerState& mixer = ctx.mixer;
    return mixer.previewPosition.load() < mixer.previewLength.load();
}

void DrawFooter(ProjectContext& ctx, float panelWidth, float panelHeight, const TraceSources& s, const TraceCandidateCount& count,
                const TabFonts& fonts) {
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    // The button row plus 12 px above and below. DrawTraceTab reserves the same height for the
    // footer, so the two must change together.
    const float bandTop = panelHeight - (fonts.FH + 24.0f);
    dl->AddLine(ImVec2(origin.x + kInset, origin.y + bandTop), ImVec2(origin.x + panelWidth - kInset, origin.y + bandTop),
                ColorWithAlpha(p.textDim, 0x1E));
    const float y = panelHeight - fonts.FH - 12.0f;
    char label[96];
    std::snprintf(label, sizeof label, "%s   Import %s", kGlyphImport, Plural(count.included, "event").c_str());
    const float importWidth =
        std::ceil(ImGui::CalcTextSize(label, nullptr, true).x) + 2.0f * ImGui::GetStyle().FramePadding.x;
    ImGui::SetCursorPos(ImVec2(kInset, y));
    {
        PrimaryButtonStyleScope primary;
        // Counts the included candidates, not all of them, and waits while other work or an export
        // is running.
        ImGui::BeginDisabled(count.included < 1 || GetBusyWork().busy.load() || IsExportRunning());
        if (ImGui::Button(label, ImVec2(importWidth, fonts.FH))) ImportTraceCandidates(ctx);
        ImGui::EndDisabled();
    }
    const float comboX = importWidth + kInset + 12.0f;
    // The combo gets what remains after the import button and the square preview button. With a
    // panel of 500, an import button of 140, a frame height of 28 and a spacing of 8, it starts at
    // 168 and is 280 wide, never less than 90.
    const float comboWidth =
        std::max(panelWidth - kInset - comboX - fonts.FH - ImGui::GetStyle().ItemSpacing.x, 90.0f);
    const std::vector<EventPreset>& recipes = GetRecipeList();
    TimelineState& timeline = GetTimelineState();
    const int chosen = timeline.traceRecipeIndex;
    // The stored index may be -1 for none or lie beyond the present list, so it is checked before
    // any use as a subscript.
    const bool valid = chosen >= 0 && chosen < static_cast<int>(recipes.size());
    const std::string preview = std::string(kGlyphRecipe) + " " + (valid ? recipes[chosen].name : "Apply a recipe\xE2\x80\xA6");
    ImGui::SetCursorPos(ImVec2(comboX, y));
    ImGui::SetNextItemWidth(comboWidth);
    {
        ComboStyleScope combo;
        ImGui::BeginDisabled(!s.picturePresent && !s.markersPresent);
        if (ImGui::BeginCombo("##traceRecipe", preview.c_str(), ImGuiComboFlags_HeightLarge)) {
            if (ImGui::Selectable("(none)", chosen < 0)) ChooseTraceRecipe(-1);
            for (int i = 0; i < static_cast<int>(recipes.size()); ++i)
                if (IconSelectable(ShapeGlyph(std::clamp(recipes[i].shape, 0, 6)), recipes[i].name, i == chosen, i))
                    ChooseTraceRecipe(i);
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    const bool playing = PreviewPlaying(ctx);
    // valid has to come first, as it guards the subscript.
    const bool hasPreview = valid && RecipePreviewExists(recipes[chosen]);
    std::snprintf(label, sizeof label, "##pv");
    // Taken before the button, which moves the cursor on. The glyph is then drawn over the
    // unlabelled button by hand, centred and dimmed when there is no preview.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::PushStyleColor(ImGuiCol_Button, p.button);
    const bool clicked = ImGui::Button(label, ImVec2(fonts.FH, fonts.FH));
    ImGui::PopStyleColor();
    const char* glyph = playing ? kGlyphStop : kGlyphPlay;
    const ImVec2 glyphSize = ImGui::CalcTextSize(glyph);
    dl->AddText(ImVec2(at.x + (fonts.FH - glyphSize.x) * 0.5f, at.y + (fonts.FH - glyphSize.y) * 0.5f),
                hasPreview ? p.text : ColorWithAlpha(p.textDim, 0x60), glyph);
    if (ImGui::IsItemHovered()) WrappedTooltip(playing ? "Stop preview" : "Preview recipe");
    if (clicked && hasPreview) {
        AudioMixerState& mixer = ctx.mixer;
        if (playing) {
            mixer.previewLength.store(0);
        } else {
            std::vector<float> samples;
            int rate = 0;
            // A preview that fails to load leaves the mixer untouched.
            if (LoadRecipePreview(recipes[chosen], samples, rate))
                mixer.LoadPreviewBufferMono(samples.data(), samples.size(), rate);
        }
    }
}

// Runs before the tab draws, in an order that matters: join the old run, report a failure, start a
// new run, follow the sources' coming and going, then serve a waiting import.
void Upkeep(ProjectContext& ctx) {
    TimelineState& timeline = GetTimelineState();
    timeline.hoveredTraceIndex = -1;
    // Joining first lets the start condition below hold in this same frame.
    JoinFinishedAnalysis();
    PictureTraceBlock& block = GetPictureTraceBlock();
    const VideoPlayer& player = GetVideoPlayer();
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    // A run that threw would otherwise start again every frame; the next picture or Read tries again.
    if (!trace.running.load() && trace.failed.exchange(false)) {
        // The exchange has already lowered the failed flag, so the note appears once for each
        // failed run.
        GetUIState().traceAutoStartBlocked = true;
        ShowNoteFor(kTraceFailedNote, kTraceFailedNoteSeconds);
    }
    // running first: the record is the run's until it stops.
    if (player.loaded && !trace.running.load() && !block.analysis.present && !GetUIState().traceAutoStartBlocked &&
        !GetBusyWork().busy.load() && !trace.thread.joinable()) {
        // A Stop leaves this flag raised, and the new run must not begin with it. The accumulator
        // is likewise reset before the thread starts, while nothing else is writing to it.
        trace.cancelRequested.store(false);
        ResetTraceAccumulator(static_cast<float>(player.duration), kTraceAnalysisRate);
        StartTraceAnalysis(ctx.model, kTraceAnalysisRate, GetProjectSession().projectPath, player.currentPath);
    }
    const TraceSources s = CurrentTraceSources();
    const bool present = s.picturePresent || s.markersPresent;
    // Compares with the frame before, so each call is made on a change and not in every frame:
    // restore when the last source goes, extend when the first one arrives.
    if (!present && timeline.sourcesWerePresent) RestoreSavedView(ctx);
    if (present && !timeline.sourcesWerePresent) ExtendTimelineForSources(ctx);
    timeline.sourcesWerePresent = present;
    // New markers read while a source was already there cause no such change, so the import raises
    // its own flag.
    if (timeline.markersImported) {
        ExtendTimelineForSources(ctx);
        timeline.markersImported = false;
    }
    // A request made during other work or an export stays raised and is served in the first free
    // frame. It is lowered before the import so that it is served once.
    if (timeline.applyRequested && !GetBusyWork().busy.load() && !IsExportRunning()) {
        timeline.applyRequested = false;
        ImportPickedTraceItems(ctx);
    }
}
}  // namespace

// Upkeep comes first so that the cards show the state it has just brought about. The sources and
// counts are then taken once and handed to every part, which keeps cards, summary and footer in
// agreement within a frame.
void DrawTraceTab(ProjectContext& ctx, ImDrawList*, const UILayout& layout) {
    Upkeep(ctx);
    const FontSet& set = GetFontSet();
    if (set.fontSmall) ImGui::PushFont(set.fontSmall);
    const ThemePalette& p = GetThemePalette();
    const float panelWidth = layout.panelWidth, panelHeight = layout.videoHeight;
    if (ImGui::BeginChild("##analysis_panel", ImVec2(panelWidth, panelHeight), false, kFixedChild)) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetWindowPos();
        dl->AddRectFilled(origin, ImVec2(origin.x + panelWidth, origin.y + panelHeight), p.panelBg);
        dl->AddText(ImVec2(origin.x + kInset, origin.y + kHeaderY), p.textSecondary, "TRACE");
        const TabFonts fonts = Fonts();
        const TraceSources s = CurrentTraceSources();
        const TraceCandidateCount count = CountTraceCandidates();
        const float footer = fonts.FH + 24.0f;
        ImGui::SetCursorPos(ImVec2(0.0f, kContentTop));
        // Kept at 1 or more because ImGui reads a child size of zero or less as relative to the
        // space that remains.
        const float contentHeight = std::max(1.0f, panelHeight - kContentTop - footer);
        if (ImGui::BeginChild("##trace_content", ImVec2(panelWidth, contentHeight), false, kFixedChild)) {
            const float W = ImGui::GetWindowWidth(), H = ImGui::GetWindowHeight();
            const float R = std::max(W - 32.0f, kMinRowWidth);
            CardGeometry g;
            g.fonts = fonts;
            // In a window 500 px wide the row is 468 and each card 228. The second starts at 256
            // and ends at 484, leaving the right inset of 16.
            g.width = (R - kCardGap) / 2.0f;
            // Adds up the rows DrawTraceSourceCard lays out: title, headline, two lines of text
            // and the action button, with their gaps and padding. A new row there needs its height
            // added here.
            g.height = kCardPad + fonts.F + kCardGap + fonts.Hs + 4.0f + 2.0f * fonts.F + kCardGap + fonts.FH + kCardPad;
            DrawTraceSourceCard(kInset, PictureCard(s), g);
            DrawTraceSourceCard(kInset + g.width + kCardGap, MarkerCard(ctx, s), g);
            const float wellTop = g.height + kCardGap;
            // Takes the height left under the cards, but at least room for the headline and one
            // line's worth of text.
            DrawSummary(kInset, wellTop, R, std::max(H - wellTop - kInset, fonts.B + 2.0f + fonts.F), s, count, fonts);
        }
        // ImGui wants EndChild after every BeginChild, even one that returned false, so both calls
        // stand outside their if blocks.
        ImGui::EndChild();
        DrawFooter(ctx, panelWidth, panelHeight, s, count, fonts);
    }
    ImGui::EndChild();
    if (set.fontSmall) ImGui::PopFont();
}
