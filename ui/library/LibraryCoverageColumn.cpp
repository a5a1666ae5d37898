// The spectral coverage column and the band profiles on the cards.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "ui/ThemePalette.h"
#include "ui/library/LibraryTabParts.h"
#include "ui/library/LibraryTabState.h"
#include "ui/widgets/SmallWidgets.h"

namespace {

constexpr const char* kBandWords[kBandCount] = {"Sub", "Low", "Mid", "High", "Air"};
constexpr const char* kBandLetters[kBandCount] = {"S", "L", "M", "H", "A"};
constexpr float kLabelSlack = 2.0f;
constexpr float kMinVisibleBar = 2.0f;
constexpr float kBarTopEm = 1.6f;
constexpr float kBarMinHeightEm = 1.5f;
constexpr float kBelowBarsEm = 4.2f;
constexpr float kLabelGapEm = 0.15f;
constexpr float kCountsGapEm = 1.3f;
constexpr float kBarRounding = 2.0f;
constexpr int kBarAlpha = 200;
constexpr int kEmptyBarAlpha = 40;
constexpr int kProfileActiveAlpha = 180;
constexpr int kProfileInactiveAlpha = 80;

float Widest(const char* const (&labels)[kBandCount]) {
    float widest = 0.0f;
    for (const char* label : labels) widest = std::max(widest, ImGui::CalcTextSize(label).x);
    return widest;
}

}  // namespace

// Adds a plain "s" for every n but 1, so 0 gives "0 files"; the word has to form its plural that
// way.
std::string Counted(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The stride is a bar plus its gap, since a label centred on its bar may reach into the gap. The
// widest label decides for all bands: with a stride of 20, words are used if none is wider than 18
// px, then letters on the same test, then nothing.
CoverageLabels ChooseCoverageLabels(float stride) {
    const float room = stride - kLabelSlack;
    if (Widest(kBandWords) <= room) return kCoverageWords;
    if (Widest(kBandLetters) <= room) return kCoverageLetters;
    return kCoverageNoLabels;
}

// With a library present, a share above zero gets at least 2 px, so a small one does not vanish:
// 0.004 of 300 px is 1.2 and becomes 2. A zero share stays at zero, and DrawCoverageColumn skips
// that bar.
float CoverageBarHeight(float share, float fullHeight, bool anyLibrary) {
    const float h = share * fullHeight;
    return anyLibrary && share > 0.0f ? std::max(kMinVisibleBar, h) : h;
}

void DrawCoverageColumn(ImDrawList* dl, const LibraryTabState& state, bool anyLibrary, float width, float titleY,
                        float panelHeight, float footerHeight) {
    const ThemePalette& p = GetThemePalette();
    const float e = ImGui::GetFontSize();
    const ImVec2 origin = ImGui::GetWindowPos();
    const float left = origin.x + 16.0f;
    const char* title = "SPECTRAL COVERAGE";
    const std::string heading = ImGui::CalcTextSize(title).x <= width ? std::string(title)
                                                                         : EllipsizeToWidth("COVERAGE", width);
    dl->AddText(ImVec2(left, origin.y + titleY), p.accent, heading.c_str());

    // The 4.2 em kept from the bars are 1.6 above them, 0.15 and 1.3 down to the counts line, and
    // 1.15 for that line and a little air above the footer. In a short panel the bars still get
    // 1.5 em.
    const float fullHeight = std::max(kBarMinHeightEm * e, panelHeight - titleY - footerHeight - kBelowBarsEm * e);
    const float bottom = origin.y + titleY + kBarTopEm * e + fullHeight;
    const float gap = std::max(1.5f, 0.03f * width);
    // Five bars and four gaps fill the width: 100 px gives gaps of 3, bars of 17.6 and a stride of
    // 20.6.
    const float barWidth = std::max(4.0f, (width - 4 * gap) / kBandCount);
    const float stride = barWidth + gap;
    for (int b = 0; b < kBandCount; ++b) {
        const float x = left + b * stride;
        const float h = CoverageBarHeight(state.coverage.shares[b], fullHeight, anyLibrary);
        const uint32_t colour = ColorWithAlpha(WeightToColor(0.1f + 0.2f * b), anyLibrary ? kBarAlpha : kEmptyBarAlpha);
        if (h > 0.0f) dl->AddRectFilled(ImVec2(x, bottom - h), ImVec2(x + barWidth, bottom), colour, kBarRounding);
    }
    const float labelTop = bottom + kLabelGapEm * e;
    const CoverageLabels labels = ChooseCoverageLabels(stride);
    if (labels != kCoverageNoLabels)
        for (int b = 0; b < kBandCount; ++b) {
            const char* label = labels == kCoverageWords ? kBandWords[b] : kBandLetters[b];
            const float x = left + b * stride + (barWidth - ImGui::CalcTextSize(label).x) * 0.5f;
            dl->AddText(ImVec2(x, labelTop), p.textSecondary, label);
        }
    // Without a library the heading and any labels that fit are still drawn, but no counts.
    if (!anyLibrary) return;
    const LibraryCoverage& c = state.coverage;
    std::string counts = Counted(c.fileCount, "file") + ", " + Counted(c.libraryCount, "palette");
    // A line that is too wide first loses the palette count, and is shortened further only if the
    // file count alone does not fit.
    if (ImGui::CalcTextSize(counts.c_str()).x > width) counts = Counted(c.fileCount, "file");
    counts = EllipsizeToWidth(counts, width);
    dl->AddText(ImVec2(left, labelTop + kCountsGapEm * e), p.textSecondary, counts.c_str());
}

void DrawBandProfile(ImDrawList* dl, const float shares[kBandCount], float left, float middleY, bool active) {
    const float bottom = middleY + kProfileBottomBelowMiddle;
    for (int b = 0; b < kBandCount; ++b) {
        const float x = left + kProfileBarStep * b;
        // Unlike the coverage bars, these keep a minimum height even for a zero share, so every
        // band stays visible on the card.
        const float h = std::max(kProfileBarMinHeight, shares[b] * kProfileBarMaxHeight);
        const uint32_t colour =
            ColorWithAlpha(WeightToColor(0.25f * b), active ? kProfileActiveAlpha : kProfileInactiveAlpha);
        dl->AddRectFilled(ImVec2(x, bottom - h), ImVec2(x + kProfileBarWidth, bottom), colour, 1.0f);
    }
}
