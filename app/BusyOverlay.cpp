/*
 * Draws the card that reports busy work, in one of three places: a window over the frozen frame, a
 * see-through window over the live interface for builds, or the foreground list while the card
 * fades out. All three go through DrawBusyCard, which asks the small functions above it for
 * progress, text and width, draws at full strength and then scales the alpha of what it added.
 * What must last between frames, such as the width and the flash and fade-out times, is kept in
 * the shared BusyWorkState. A visible live card arms the fade-out, which DrawBuildOverlay plays
 * once the work is no longer busy.
 */
#include "app/BusyOverlay.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "ui/AppState.h"
#include "app/BuildJob.h"
#include "app/Theme.h"
#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"
#include "library/LibraryCollection.h"
#include "ui/UIState.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"

namespace {

constexpr float kMinTextWidth = 190.0f;
constexpr float kRingColumn = 102.0f;      // ring area left of the text
constexpr float kCancelColumn = 102.0f;
constexpr float kRightPadding = 20.0f;
constexpr float kTextGap = 5.0f;
constexpr float kMinTextHeight = 64.0f;
constexpr float kVerticalPadding = 40.0f;
constexpr float kCardRounding = 10.0f;
constexpr float kRingOffset = 52.0f;
constexpr float kRingRadius = 32.0f;
constexpr float kCancelWidth = 84.0f;
constexpr int kDimAlpha = 0x50;
constexpr float kFlashAlpha = 150.0f;
constexpr float kFlashThickness = 1.5f;
constexpr double kEstimateAfterSeconds = 3.0;
constexpr float kEstimateMinProgress = 0.05f;
constexpr float kEstimateMaxProgress = 0.999f;

constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings;

// The palette has no modal-dim or bright-text slot: the darkest surface and
// the toolkit text stand for them.
uint32_t ModalDimColor() { return GetThemePalette().deepBg; }
uint32_t TextColor() { return GetThemePalette().text; }
// Setting the alpha bits makes the card opaque whatever alpha the palette colour carries.
uint32_t CardColor() { return GetThemePalette().cardBg | IM_COL32_A_MASK; }

// The widest line of a text split at line feeds; carriage returns take no room.
ImVec2 TitleSize(std::string_view title) {
    float width = 0.0f;
    int lines = 0;
    size_t start = 0;
    // The test includes the end position, so an empty title still counts as one line, and "A"
    // followed by a line feed counts as two.
    while (start <= title.size()) {
        size_t end = title.find('\n', start);
        if (end == std::string_view::npos) end = title.size();
        std::string line(title.substr(start, end - start));
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        width = std::max(width, ImGui::CalcTextSize(line.c_str()).x);
        ++lines;
        start = end + 1;
    }
    return ImVec2(width, static_cast<float>(lines) * ImGui::GetTextLineHeight());
}

}  // namespace

float BusyCardFadeIn(double elapsed) {
    if (elapsed < kBusyCardDelaySeconds) return 0.0f;
    // At 0.575 s the alpha is 0.075 / 0.15 = 0.5, and from 0.65 s on it stays at 1.
    return static_cast<float>(std::clamp((elapsed - kBusyCardDelaySeconds) / kBusyCardFadeInSeconds, 0.0, 1.0));
}

// The first source that knows wins: the job's own progress, then events built out of events
// planned, then the library's progress. A job that is done or no longer live shows a full ring
// without asking them.
float BusyCardProgress(const BusyWorkState& bw, bool live, float libraryProgress) {
    if (!live || bw.doneAt != 0.0) return 1.0f;
    float progress = bw.progress.load();
    if (progress >= 0.0f) return std::min(progress, 1.0f);
    if (bw.eventsToBuild >= 1) {
        // The test above keeps the divisor at 1 or more. Three of four events give 0.75, and a
        // count beyond the plan is capped at 1.
        float ratio = static_cast<float>(bw.eventsBuilt.load()) / static_cast<float>(bw.eventsToBuild);
        return std::isnan(ratio) || ratio < 0.0f ? 0.0f : std::min(ratio, 1.0f);
    }
    if (libraryProgress >= 0.0f) return std::min(libraryProgress, 1.0f);
    return -1.0f;
}

std::string RemainingTimeText(float progress, double elapsed) {
    // Too little progress or time gives a wild estimate, so none is shown. The lower bound also
    // rejects indeterminate progress and keeps the division below away from zero.
    if (progress < kEstimateMinProgress || progress >= kEstimateMaxProgress || elapsed < kEstimateAfterSeconds)
        return {};
    // Assumes the rest goes at the average speed so far: 0.25 done after 10 s leaves 0.75 * 10 /
    // 0.25 = 30 s. Seconds round up to steps of five, so 12 s shows as 15, and 61 s shows as 2
    // min.
    double remaining = (1.0 - progress) * elapsed / progress;
    char text[32];
    if (remaining < 60.0)
        std::snprintf(text, sizeof text, "%d s left", std::max(5, static_cast<int>(std::ceil(remaining / 5.0)) * 5));
    else
        std::snprintf(text, sizeof text, "%d min left", static_cast<int>(std::ceil(remaining / 60.0)));
    return text;
}

std::string BusyCardDetail(const BusyWorkState& bw, float progress, bool live, double elapsed, int clips) {
    std::string detail;
    char text[96];
    // A known event count takes precedence over the percentage. Once the job is over, the count
    // shows the full total, whatever the counter last held.
    if (bw.eventsToBuild > 0) {
        int total = bw.eventsToBuild;
        int n = live ? std::min(bw.eventsBuilt.load(), total) : total;
        std::snprintf(text, sizeof text, "Event %d of %d, %d clip%s", n, total, clips, clips == 1 ? "" : "s");
        detail = text;
    } else if (progress >= 0.0f) {
        std::snprintf(text, sizeof text, "%d%%", static_cast<int>(std::lround(progress * 100.0f)));
        detail = text;
    }
    if (live) {
        std::string remaining = RemainingTimeText(progress, elapsed);
        if (!remaining.empty()) detail += (detail.empty() ? "" : ", ") + remaining;
    }
    return detail;
}

float BusyCardWidth(BusyWorkState& bw, float titleWidth, float detailWidth, float displayWidth) {
    // A title 250 wide on a cancellable job needs 250 + 102 + 102 + 20 = 474. On a display 400
    // wide the limit is the larger of 320 and 340, so the card gets 340.
    float width = std::max({kMinTextWidth, titleWidth, detailWidth}) + kRingColumn +
                  (bw.cancellable ? kCancelColumn : 0.0f) + kRightPadding;
    width = std::min(width, std::max(displayWidth - kBusyCardMargin, kBusyCardMinWidth));
    // The start time identifies the job: a new one drops the kept width. Within a job the card can
    // only grow, so it doesn't jitter as the detail text changes length.
    if (bw.cardWidthJob != bw.startTime) {
        bw.cardWidthJob = bw.startTime;
        bw.cardWidth = 0.0f;
    }
    bw.cardWidth = std::max(bw.cardWidth, width);
    return std::round(bw.cardWidth);
}

void DrawBusyCard(ImDrawList* dl, const ImVec2& size, float alpha, bool live) {
    BusyWorkState& bw = GetBusyWork();
    const double now = InterfaceClockNow();
    const double elapsed = now - bw.startTime;
    const float progress = BusyCardProgress(bw, live, GetLibraryCollection().paletteProgress.load());
    // Asked for before the early return, so frames keep coming during the delay and the card can
    // appear in an idle window.
    RequestRedraw();
    if (alpha <= 0.0f) return;
    // Reached only with a visible card, so a job that ends within the delay doesn't arm a fade-out
    // for a card nobody saw.
    if (live) {
        bw.cardFadeOutPending = true;
        bw.cardFadeOutStart = -1.0;
    }
    // Marks where this card's vertices begin, so the fade at the end leaves earlier content of the
    // list alone.
    const int firstVertex = dl->VtxBuffer.Size;
    dl->AddRectFilled(ImVec2(0, 0), size, ColorWithAlpha(ModalDimColor(), kDimAlpha));

    const std::string detail = BusyCardDetail(bw, progress, live, elapsed, GetBuildJob().clipsMade.load());
    const ImVec2 title = TitleSize(bw.busyText);
    const ImVec2 detailSize = detail.empty() ? ImVec2(0, 0) : ImGui::CalcTextSize(detail.c_str());
    const float width = BusyCardWidth(bw, title.x, detailSize.x, size.x);
    // A title and a detail line each 17 high make 39 with the gap, so the minimum of 64, the
    // ring's diameter, applies and the card is 104 high.
    const float height = std::round(std::max(title.y + kTextGap + detailSize.y, kMinTextHeight) + kVerticalPadding);
    const ImVec2 min(std::round((size.x - width) * 0.5f), std::round((size.y - height) * 0.5f));
    const ImVec2 max(min.x + width, min.y + height);
    DrawCard(dl, min, max, CardColor(), kCardRounding, false);

    // A click beside the card makes its outline flash. The hit test ignores the window's clipping,
    // so just the card's rectangle counts.
    if (live && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsMouseHoveringRect(min, max, false))
        bw.cardFlashStart = now;
    // Falls from 1 to 0 over 0.45 s; halfway through, the outline's alpha is 0.5 * 150 = 75.
    const double flash = 1.0 - (now - bw.cardFlashStart) / kBusyCardFlashSeconds;
    if (flash > 0.0)
        dl->AddRect(min, max, ColorWithAlpha(TextColor(), static_cast<int>(flash * kFlashAlpha)), kCardRounding, 0,
                    kFlashThickness);

    const float centreY = (min.y + max.y) * 0.5f;
    // The whole card fades by its vertices below, so the ring draws at full alpha.
    DrawProgressRing(dl, ImVec2(min.x + kRingOffset, centreY), kRingRadius, progress, 1.0f);

    const float textX = std::round(min.x + kRingColumn);
    // Takes the same columns off again that BusyCardWidth added, so a card 474 wide with a cancel
    // column leaves 250 for text.
    const float available = max.x - kRightPadding - (bw.cancellable ? kCancelColumn : 0.0f) - textX;
    const float block = detail.empty() ? title.y : title.y + kTextGap + detailSize.y;
    const float titleY = centreY - block * 0.5f;
    const std::string shownTitle = EllipsizeToWidth(bw.busyText, available);
    dl->AddText(ImVec2(textX, titleY), TextColor(), shownTitle.c_str());
    if (!detail.empty())
        dl->AddText(ImVec2(textX, titleY + title.y + kTextGap), TextColor(),
                    EllipsizeToWidth(detail, available).c_str());

    // The button goes once a cancel is requested or the job is done, but its column stays
    // reserved, so the text doesn't shift.
    if (live && bw.cancellable && bw.doneAt == 0.0 && !bw.cancelRequested.load()) {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float buttonHeight = ImGui::GetFontSize() + style.FramePadding.y * 2.0f;
        ImGui::SetCursorScreenPos(ImVec2(max.x - kRightPadding - kCancelWidth, std::round(centreY - buttonHeight * 0.5f)));
        WidgetSkinScope skin(CardColor());
        if (ImGui::Button("Cancel##busy", ImVec2(kCancelWidth, buttonHeight))) bw.cancelRequested.store(true);
    }

    if (alpha < 0.999f) {
        for (int i = firstVertex; i < dl->VtxBuffer.Size; ++i) {
            // Only the alpha byte changes: at a card alpha of 0.5, a vertex alpha of 200 becomes
            // 100.
            ImU32& col = dl->VtxBuffer[i].col;
            const float a = static_cast<float>((col >> IM_COL32_A_SHIFT) & 0xFF) * alpha;
            col = (col & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
        }
    }
}

void DrawModalBusyOverlay() {
    BusyWorkState& bw = GetBusyWork();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGuiWindowFlags flags = kOverlayFlags;
    // Input reaches the card only while there is something to cancel.
    if (!bw.cancellable || bw.done.load()) flags |= ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNav;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##busy", nullptr, flags);
    // The frozen frame; its rows run bottom to top.
    if (bw.snapshotTexture)
        ImGui::GetWindowDrawList()->AddImage(bw.snapshotTexture, ImVec2(0, 0), display, ImVec2(0, 1), ImVec2(1, 0));
    DrawBusyCard(ImGui::GetWindowDrawList(), display, BusyCardFadeIn(InterfaceClockNow() - bw.startTime), true);
    ImGui::End();
    ImGui::PopStyleVar();
}

void DrawBuildOverlay() {
    BusyWorkState& bw = GetBusyWork();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const double now = InterfaceClockNow();
    if (bw.busy.load() && bw.buildJob) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(display);
        ImGui::SetNextWindowBgAlpha(0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##liveblock", nullptr,
                     kOverlayFlags | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav |
                         ImGuiWindowFlags_NoFocusOnAppearing);
        // Other windows stay in use during a build, so this one is raised each frame to keep the
        // card on top of them.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        DrawBusyCard(ImGui::GetWindowDrawList(), display, BusyCardFadeIn(now - bw.startTime), true);
        ImGui::End();
        ImGui::PopStyleVar();
        return;
    }
    // New busy work holds a pending fade-out back, so two cards never show at once.
    if (!bw.cardFadeOutPending || bw.busy.load()) return;
    // A negative start means the fade hasn't begun. Its first frame draws at full alpha, and 0.09
    // s later the alpha is 0.7.
    if (bw.cardFadeOutStart < 0.0) bw.cardFadeOutStart = now;
    const double a = (now - bw.cardFadeOutStart) / kBusyCardFadeOutSeconds;
    if (a >= 1.0) {
        bw.cardFadeOutPending = false;
        bw.cardFadeOutStart = -1.0;
        return;
    }
    DrawBusyCard(ImGui::GetForegroundDrawList(), display, static_cast<float>(1.0 - a), false);
}
