// The timeline panel: per-frame set-up, the shared geometry and mapping, and
// the lanes in their order.
#include <algorithm>
#include <cmath>
#include <mutex>

#include <imgui.h>

#include "conform/PictureTrace.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/StyleScopes.h"
#include "ui/timeline/DrawMode.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TimelineView.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kLabelFontShare = 0.9f;
constexpr float kMinLabelWidth = 56.0f;
constexpr float kPanelInset = 8.0f;
constexpr float kSceneLaneTop = 25.0f;
constexpr float kEventsLaneGap = 27.0f;  // events lane top = y0 + 27 + S
constexpr float kEventsLaneHeight = 24.0f;
constexpr float kMinSceneLaneHeight = 20.0f;
constexpr float kMinBottomBar = 18.0f;
constexpr float kBottomBarButtonShare = 0.7f;
constexpr float kCurveLaneHeights[] = {24.0f, 64.0f, 120.0f};

bool TraceView(const UIState& ui) {
    if (ui.currentTab != TabTrace) return false;
    return TraceAnalysisRunning() || !GetPictureTraceBlock().analysis.suggestions.empty() ||
           !GetTimelineState().importedMarkers.empty();
}

// How many layers may be drawn while a build appends to the list.
uint32_t DrawableLayerCount(ProjectContext& ctx, const BusyWorkState& bw) {
    const ProjectModel& model = ctx.model;
    const uint32_t count = static_cast<uint32_t>(model.blocks.size());
    // With no build running the whole list counts. During one, a list rebuild is measured by
    // publishedBlockCount and other builds by the mixer's voiceCount, so blocks appended beyond
    // that count are not drawn yet.
    if (!bw.busy.load() || !bw.buildJob) return count;
    const int64_t published = bw.listRebuild ? static_cast<int64_t>(model.publishedBlockCount.load())
                                             : static_cast<int64_t>(ctx.mixer.voiceCount.load());
    // The counter and the list are read separately, so the result is held to the list: 12
    // published against 10 blocks gives 10, and a negative count gives 0.
    return static_cast<uint32_t>(std::clamp<int64_t>(published, 0, count));
}

// Copied at the end of a completed DrawTimeline. Before the first copy its pointers are null, so
// the mapping methods cannot be called on it yet.
TimelineFrame gLastFrame;
// A click anywhere decides whether the timeline has the keyboard; a click in
// a popup drawn over the lanes counts as in them.
void NoteTimelineKeyboard(UIState& ui, const ImVec2& min, const ImVec2& max) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 at = io.MousePos;
    // The right and bottom edges are excluded. timelineClicked changes in a frame with a click and
    // otherwise keeps its value.
    ui.pointerOverTimeline = at.x >= min.x && at.x < max.x && at.y >= min.y && at.y < max.y;
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
        if (ImGui::IsMouseClicked(button)) ui.timelineClicked = ui.pointerOverTimeline;
}

}  // namespace

const TimelineFrame& LastTimelineFrame() { return gLastFrame; }

float TimelineFrame::ViewStart() const { return ui->viewStart; }
float TimelineFrame::ViewSpan() const { return ui->viewEnd - ui->viewStart; }

// With a view of 10 to 20 s, laneX 100 and laneWidth 500, t = 12 lands at 0.2 * 500 + 100 = 200.
// The span must not be zero.
float TimelineFrame::TimeToX(float t) const { return (t - ViewStart()) / ViewSpan() * laneWidth + laneX; }

float TimelineFrame::XToTime(float x) const { return (x - laneX) / laneWidth * ViewSpan() + ViewStart(); }

float TimelineFrame::ClampedTimeAt(float x) const {
    const float t = XToTime(x);
    // std::clamp hands NaN back unchanged, because comparisons with it are false, so it is caught
    // first.
    if (std::isnan(t)) return 0.0f;
    return std::clamp(t, 0.0f, ProjectLength());
}

float TimelineFrame::Fps() const { return ProjectFrameRate(*model); }

float TimelineFrame::ProjectLength() const { return std::max(0.0f, model->totalDuration); }

void TimelineFrame::ClampDrawableLayers() {
    drawableLayers = std::min(drawableLayers, static_cast<uint32_t>(model->blocks.size()));
}

float EdgeAutoScrollTime(TimelineFrame& f, float mouseX, bool* scrolled) {
    constexpr float kEdge = 24.0f;
    // Signed depth into the edge zone in pixels: negative on the left, positive on the right, 0 in
    // the middle, where nothing scrolls.
    float c = 0.0f;
    if (mouseX < f.laneX + kEdge)
        c = mouseX - (f.laneX + kEdge);
    else if (mouseX > f.laneX + f.laneWidth - kEdge)
        c = mouseX - (f.laneX + f.laneWidth - kEdge);
    const float length = f.ProjectLength();
    const float span = f.ViewSpan();
    bool moved = false;
    if (c != 0.0f && span < length) {
        // Speed is in spans per second: 60 px gives 0.5, so a 10 s view moves 5 s per second,
        // while 12 px gives 0.1 and is raised to 0.15. DeltaTime keeps this independent of the
        // frame rate.
        float speed = std::fabs(c) / 120.0f;
        speed = std::isnan(speed) ? 0.15f : std::clamp(speed, 0.15f, 3.0f);
        const float s = span * speed * (c < 0.0f ? -1.0f : 1.0f) * ImGui::GetIO().DeltaTime + f.ViewStart();
        const float start = std::isnan(s) || s < 0.0f ? 0.0f : std::min(s, std::max(0.0f, length - span));
        // At either end of the project the start stops changing, so moved is false and the
        // returned time is snapped again.
        moved = start != f.ViewStart();
        SetTimelineView(*f.ui, start, span);
    }
    if (scrolled) *scrolled = moved;
    // Keeps the mouse one pixel inside the lane, so a pointer far outside still gives a time at
    // the lane's edge. The inner max keeps clamp's upper bound from falling below the lower one on
    // a very narrow lane.
    float x = std::isnan(mouseX) ? f.laneX + 1.0f
                                 : std::clamp(mouseX, f.laneX + 1.0f, std::max(f.laneX + 1.0f, f.laneX + f.laneWidth - 1.0f));
    float t = f.XToTime(x);
    if (!moved) t = SnapToFrame(t, f.Fps());
    return std::isnan(t) || t < 0.0f ? 0.0f : std::min(t, length);
}

void SnapPlayheadToFrame(UIState& ui, const ProjectModel& model) {
    const float t = SnapToFrame(ui.playheadTime, ProjectFrameRate(model));
    ui.playheadTime = std::isnan(t) || t < 0.0f ? 0.0f : std::min(t, std::max(0.0f, model.totalDuration));
}

void SeekPicture(float t) {
    VideoPlayer& player = GetVideoPlayer();
    if (player.loaded) player.Seek(t);
}

float TimelineLabelWidth(ImFont* font, float fontSize, float sceneArmIconWidth) {
    const float scenes = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, "Scenes").x;
    const float whooshes = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, "Whooshes").x;
    // With "Scenes" 40 px wide, the icon 12 and "Whooshes" 52.3, the candidates are 56, 70 and 75,
    // and the column is 75 px.
    return std::max({kMinLabelWidth, scenes + 4.0f + 6.0f + sceneArmIconWidth + 8.0f, std::ceil(whooshes + 22.0f)});
}

float TimelineBottomBarHeight(float frameHeight) {
    return std::max(kMinBottomBar, std::round(kBottomBarButtonShare * frameHeight) + 4.0f);
}

float CurveLaneHeight(int32_t mode) { return kCurveLaneHeights[std::clamp(mode, 0, 2)]; }

TimelineColors TimelineColorsFromTheme() {
    const ThemePalette& p = GetThemePalette();
    TimelineColors c;
    c.panel = p.timelineBg1;
    c.lanes = p.timelineBg2;
    c.eventsLane = p.timelineBg4;
    c.separator = p.border;
    c.text = p.text;
    c.textSecondary = p.textSecondary;
    c.textDim = p.textDim;
    c.accent = p.accent;
    c.workArea = p.timelineVeil;
    c.pictureExtent = p.timelineOrange;
    c.marker = p.timelineYellow;
    c.muted = p.neutralMid;
    c.selectedLabel = p.text;
    c.sceneLink = p.textSecondary;
    c.flagStrong = p.timelineRed;
    c.flagWeak = p.timelineGold;
    c.marquee = p.accent;
    return c;
}

void DrawTimeline(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout) {
    const WidgetSkinScope skin(0);
    UIState& ui = GetUIState();
    ProjectModel* model = (&ctx.model);
    if (!model) return;
    const BusyWorkState& bw = GetBusyWork();

    TimelineFrame f;
    f.drawList = drawList;
    f.model = model;
    f.ui = &ui;
    // Held to the end of the frame; a build thread holding it only hides the layers.
    std::unique_lock<std::recursive_mutex> blocksLock(model->blocksMutex, std::try_to_lock);
    // Without the lock the layer count is 0, so a lane that keeps to it reads no block another
    // thread may be changing. The guard releases the mutex at every return below.
    f.layersHeld = blocksLock.owns_lock();
    f.drawableLayers = f.layersHeld ? DrawableLayerCount(ctx, bw) : 0;
    f.lanesEditable = !IsExportRunning() && (!bw.busy.load() || (bw.buildJob && !bw.listRebuild));
    f.traceView = TraceView(ui);

    const float top = layout.displayHeight - layout.timelineHeight;
    ImGui::SetCursorPos(ImVec2(0.0f, top));
    if (!ImGui::BeginChild("##timeline", ImVec2(layout.displayWidth, layout.timelineHeight), false,
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        // Dear ImGui wants EndChild even when BeginChild returns false. gLastFrame keeps the
        // geometry of the last panel drawn.
        ImGui::EndChild();
        return;
    }
    // The child window has its own draw list, clipped to the panel, so it replaces the one passed
    // in.
    f.drawList = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    NoteTimelineKeyboard(ui, origin, ImVec2(origin.x + layout.displayWidth, origin.y + layout.timelineHeight));
    f.x0 = origin.x;
    f.y0 = origin.y;
    f.width = layout.displayWidth;
    f.height = layout.timelineHeight;

    const FontSet& fonts = GetFontSet();
    f.labelFont = fonts.fontSmall ? fonts.fontSmall : ImGui::GetFont();
    f.labelFontSize = kLabelFontShare * f.labelFont->FontSize;
    const float armWidth = f.labelFont->CalcTextSizeA(f.labelFontSize, FLT_MAX, 0.0f, kGlyphFilm).x;
    f.labelWidth = TimelineLabelWidth(f.labelFont, f.labelFontSize, armWidth);
    f.laneX = f.x0 + kPanelInset + f.labelWidth;
    // For a 1000 px panel and a 74 px label column this is 910, with 8 px left free at the right.
    f.laneWidth = f.width - 2.0f * kPanelInset - f.labelWidth;
    f.sceneLaneHeight = std::max(ImGui::GetFontSize() + 4.0f, kMinSceneLaneHeight);
    f.bottomBarHeight = TimelineBottomBarHeight(ImGui::GetFrameHeight());
    f.eventsTop = f.y0 + kEventsLaneGap + f.sceneLaneHeight;
    const bool expanded = ui.eventsLaneOpen && !f.traceView && !model->events.empty();
    f.eventsExpanded = expanded;
    // For a 300 px panel, an 18 px bottom bar and a 20 px scene lane the height is 300 - 18 - 47 -
    // 2 = 233. A panel too low for that falls back to 24.
    f.eventsHeight = expanded ? std::max(kEventsLaneHeight, f.height - f.bottomBarHeight -
                                                                (kEventsLaneGap + f.sceneLaneHeight) - 2.0f)
                              : kEventsLaneHeight;
    f.curveLaneHeight = CurveLaneHeight(ui.curveLaneMode);

    const int sceneCount = static_cast<int>(model->scenes.size());
    // The scene list may have shrunk since the last frame, so an index past its end is dropped
    // before the lanes are drawn.
    if (ui.selectedScene >= sceneCount) ui.selectedScene = -1;
    TimelineState& timeline = GetTimelineState();
    if (timeline.sceneEditIndex >= sceneCount) timeline.sceneEditIndex = -1;
    CheckDrawMode(ui, *model);

    const TimelineColors colours = TimelineColorsFromTheme();
    f.drawList->AddRectFilled(ImVec2(f.x0, f.y0), ImVec2(f.x0 + f.width, f.y0 + f.height), colours.panel);
    f.drawList->AddRectFilled(ImVec2(f.laneX, f.y0), ImVec2(f.laneX + f.laneWidth, f.y0 + f.height), colours.lanes);

    // Dragging the seek strip can scroll the view. ViewStart and ViewSpan read the UI state live,
    // so the lanes below use the new range at once, while the ruler, already painted, shows it on
    // the next frame.
    DrawRuler(f);
    DrawSeekStrip(f);
    DrawSceneLane(ctx, f);
    f.drawList->AddLine(ImVec2(f.x0 + kPanelInset, f.y0 + kSceneLaneTop + 1.0f + f.sceneLaneHeight),
                        ImVec2(f.laneX + f.laneWidth, f.y0 + kSceneLaneTop + 1.0f + f.sceneLaneHeight),
                        colours.separator);
    DrawEventsLaneHeader(f);
    DrawEventsLane(ctx, f);
    float trackTop = f.eventsTop + f.eventsHeight;
    if (!expanded) {
        trackTop = DrawCurveLanes(ctx, f, trackTop);
        if (f.traceView)
            DrawTraceLane(f, trackTop);
        else
            DrawTrackArea(ctx, f, trackTop);
    }
    // Comes after the lanes so that it paints over them. It also sets zoneHovered, which starts
    // false each frame and which the navigation call below reads, so the two must stay in this
    // order.
    DrawLaneOverlays(ctx, f, trackTop);
    DrawTimelineNavigation(ctx, f);
    ImGui::EndChild();
    gLastFrame = f;
}
