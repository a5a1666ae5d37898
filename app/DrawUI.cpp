/*
 * Runs one interface frame, from queued services to the drawn window. DrawUI wraps DrawUIFrame so
 * that the overlay backgrounds are treated on the early return for busy work as well as at the
 * normal end. gLayout is the state that links frames: DrawWindowContent recomputes it after the
 * title bar and passes it to the panels, while a busy frame and callers of GetUILayout read what
 * the last drawn frame left. Before the first drawn frame it holds its default values.
 */
#include "app/DrawUI.h"

#include <imgui.h>

#include <cmath>
#include <string>

#include "ui/AppState.h"
#include "app/BackgroundResults.h"
#include "app/BuildJob.h"
#include "app/BusyDriver.h"
#include "app/BusyOverlay.h"
#include "app/CommandInput.h"
#include "app/InterfaceActivity.h"
#include "app/FrameLoop.h"
#include "app/AudioOutputFrame.h"
#include "app/FrameServices.h"
#include "app/FrameUpkeep.h"
#include "app/LauncherOverlay.h"
#include "app/MainMenu.h"
#include "app/MainWindowHooks.h"
#include "app/ProjectCommands.h"
#include "app/PictureRateQuestion.h"
#include "app/ProjectFrame.h"
#include "app/ShellState.h"
#include "app/StartupSteps.h"
#include "app/TabPanels.h"
#include "app/Theme.h"
#include "app/TitleBar.h"
#include "app/TransportBar.h"
#include "app/TransportClock.h"
#include "app/UpdateCheck.h"
#include "app/VideoArea.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "library/LibraryCollection.h"
#include "library/WaveformOverview.h"
#include "platform/PlatformHooks.h"
#include "project/ProjectSession.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/events/EqPlot.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/library/MaterialPreview.h"
#include "ui/timeline/TimelineView.h"
#include "ui/widgets/KeywordAutoComplete.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {

// NoBringToFrontOnFocus keeps a click in the host window from raising it above floating windows,
// and NoSavedSettings keeps it out of the toolkit's settings file.
constexpr ImGuiWindowFlags kHostFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
// Frame padding and item spacing follow the font: 8 and 4 at the 18-unit base.
constexpr float kStyleBaseFont = 18.0f;
constexpr float kFramePaddingAtBase = 8.0f;
constexpr float kItemSpacingAtBase = 4.0f;
constexpr double kMillisecondsPerSecond = 1000.0;

UILayout gLayout;

UILayoutInputs LayoutInputs(float fontSize) {
    const ImGuiIO& io = ImGui::GetIO();
    const VideoPlayer& player = GetVideoPlayer();
    UILayoutInputs in;
    in.displayWidth = io.DisplaySize.x;
    in.displayHeight = io.DisplaySize.y;
    in.fontSize = fontSize;
    in.captionButtons = static_cast<bool>(GetPlatformHooks().drawCaptionButtons);
    // A loaded video still counts as not ready until it has a frame texture to show.
    in.videoReady = player.loaded && player.frameTexture != nullptr;
    in.pictureOut = GetUIState().pictureOut;
    in.frameWidth = player.frameWidth;
    in.frameHeight = player.frameHeight;
    return in;
}

double MillisecondsSince(double start) { return (InterfaceClockNow() - start) * kMillisecondsPerSecond; }

// The window content: one borderless host window over the display holding
// the title bar, the video area with the tab panel beside it, the transport
// bar and the timeline; then the overlays drawn above it.
void DrawWindowContent(ProjectContext& ctx, double frameStart) {
    const double contentStart = InterfaceClockNow();
    // Charges the time from frameStart, which is the frame's services and commands, to its own
    // figure before the window is drawn.
    AddFrameStat(GetFrameStats(), FrameStatPre, MillisecondsSince(frameStart));
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float fontSize = ImGui::GetFontSize();

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    // The window takes its padding at Begin, so the zero value is popped straight after and does
    // not reach windows opened later.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##main", nullptr, kHostFlags);
    ImGui::PopStyleVar();
    ImGuiStyle& style = ImGui::GetStyle();
    // Rounded to whole units: a font size of 27 gives 12 and 6, and 20 gives 9 and 4 from 8.89 and
    // 4.44.
    const ImVec2 spacing(std::round(fontSize * kFramePaddingAtBase / kStyleBaseFont),
                         std::round(fontSize * kItemSpacingAtBase / kStyleBaseFont));
    // Written into the style itself, not pushed, so the values also carry over to the overlays
    // drawn after this window.
    style.FramePadding = spacing;
    style.ItemSpacing = spacing;
    ImDrawList* drawList = ImGui::GetWindowDrawList();

    const UILayoutInputs inputs = LayoutInputs(fontSize);
    // The layout is not yet computed for this frame, so the height comes from TitleBarHeight;
    // gLayout.titleHeight would still be last frame's.
    DrawTitleBar(ctx, TitleBarHeight(fontSize, inputs.captionButtons), fontSize);
    gLayout = ComputeUILayout(inputs);
    ImGui::SetCursorPos(ImVec2(0, gLayout.titleHeight));
    DrawVideoArea(ctx, gLayout);
    UpdateDropZones(ctx, gLayout);
    DrawTabPanel(ctx, drawList, gLayout);
    ImGui::SetCursorPos(ImVec2(0, gLayout.titleHeight + gLayout.videoHeight));
    DrawTransportBar(ctx, gLayout);

    AddFrameStat(GetFrameStats(), FrameStatPanels, MillisecondsSince(contentStart));
    const double timelineStart = InterfaceClockNow();
    ImGui::SetCursorPos(ImVec2(0, display.y - gLayout.timelineHeight));
    DrawTimeline(ctx, drawList, gLayout);
    AddFrameStat(GetFrameStats(), FrameStatTimeline, MillisecondsSince(timelineStart));
    ImGui::End();

    DrawLauncherCard(ctx);
    DrawRecoveryQuestion(ctx);
    DrawPictureRateQuestion(GetUIState());
    DrawSaveChangesQuestion();
    DrawAboutOverlay();
    DrawMainMenu(ctx);
    DrawBuildOverlay();
    DrawLiveNotes(ctx);
}

}  // namespace

// Returns a reference to the live layout, so a caller that keeps it sees the values change with
// the next drawn frame.
const UILayout& GetUILayout() { return gLayout; }

namespace {
void DrawUIFrame(ProjectContext& ctx);
}  // namespace

void DrawUI(ProjectContext& ctx) {
    DrawUIFrame(ctx);
    MakeOverlayBackgroundsOpaque();
}

namespace {

void DrawUIFrame(ProjectContext& ctx) {
    ShellState& shell = GetShellState();
    UIState& ui = GetUIState();
    ImGuiIO& io = ImGui::GetIO();
    LibraryCollection& collection = GetLibraryCollection();
    DetectFrameChanges(ctx, shell.frameHadNonMoveInput);

    ApplyQueuedWaveformOverviews();
    UpdateInterfaceActivity();
    InstallFrameSkinHook();
    // Taken after the first few steps, so their time is not in the frame figures.
    const double frameStart = InterfaceClockNow();

    BeginKeywordListFrame();
    TrackMaterialPanelFocus();
    // A null id with both flags asks for any popup at any level. It runs before this frame's
    // content is drawn, so it reports popups left open by earlier frames.
    ui.anyPopupOpen = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    ApplyImGuiStyle();
    ui.displayWidth = io.DisplaySize.x;
    ui.displayHeight = io.DisplaySize.y;

    // Start-up steps, the launcher decision and the queued library scans.
    StepStartupFrame(ctx, collection);

    StepPictureAndDropResults(ctx);
    StepBedSweep(ctx);
    RemovePendingBackground(ctx);
    StepEventRenderServices(ctx);
    StepWorkRequests(ctx);
    StepCacheAndConformServices(ctx);
    StepBuildRequests(ctx);

    const double now = InterfaceClockNow();
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true);
    // While this returns true, command input, the opening of a handed-over project and the window
    // content are skipped; the drop zones use the layout of the last drawn frame.
    if (DriveBusyWork(ctx, now, escape)) {
        // Files dropped over the frozen picture still land where the pointer is.
        UpdateDropZones(ctx, gLayout);
        DrawModalBusyOverlay();
        return;
    }
    StepAfterBusyWork(ctx, collection, now);
    StepEngineUpkeep(ctx, io.DeltaTime);
    ReleaseEqTapWhenHidden(ctx);
    StepCodecWarning();

    RunCommandInput(ctx);
    ApplyUpdateCheckResult();

    // A handed-over project opens once the later start-up steps have run and nothing long runs.
    if (!shell.pendingOpenPath.empty() && ui.startupStepsB && !IsBusyOrExporting()) {
        // Moving leaves a string in an unspecified state, so it is cleared too; otherwise the same
        // open request could be made again next frame.
        std::string path = std::move(shell.pendingOpenPath);
        shell.pendingOpenPath.clear();
        RequestOpenProject(ctx, path);
    }

    DrawWindowContent(ctx, frameStart);
    WakeAudioOutputForSound(ctx);
}

}  // namespace
