/*
 * Draws the video area of the main window: the current frame with its overlay buttons, an icon for
 * loading a video, or a progress card while one loads. When the picture is sent out, the mixer
 * panel takes the area instead. DrawVideoArea reads the player and the load thread afresh on each
 * call and picks the helpers to run. The buttons mostly leave requests behind, such as
 * unloadRequested, a posted command or pendingUserVideo. Draw list calls take screen positions, so
 * they add origin, while SetCursorPos takes positions inside the child window.
 */
#include "app/VideoArea.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/DropTarget.h"
#include "app/PictureOutputControl.h"
#include "app/ShellState.h"
#include "core/IconGlyphs.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/events/MixerPanel.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"
#include "video/PictureOutput.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr const char* kSecondDisplayGlyph = "\xEF\x89\xAC";  // U+F26C
constexpr float kButtonInset = 4.0f;
// Width kept free at the right edge for the unload button; the second display button is placed to
// the left of it.
constexpr float kUnloadButtonRoom = 22.0f;
constexpr float kLoadIconScale = 1.5f;
constexpr float kLoadingGlyphGap = 10.0f;
constexpr float kProgressTrackMax = 220.0f;
constexpr float kProgressTrackShare = 0.45f;
constexpr float kProgressTrackHeight = 4.0f;
constexpr float kChipInset = 8.0f;
constexpr float kChipPad = 6.0f;

// The base font's slot, or the toolkit's current font in a context without ours.

// A frame the playhead's picture would show, or its stand-in in the well colour.
void DrawPicture(ImDrawList* dl, const VideoPlayer& player, const ImVec2& origin, float width, float height,
                 float playhead) {
    const ThemePalette& theme = GetThemePalette();
    // Without a decoded frame height the area's own ratio is used, which avoids a division by zero
    // and fills the area.
    const float aspect = player.frameHeight > 0
                             ? static_cast<float>(player.frameWidth) / static_cast<float>(player.frameHeight)
                             : width / height;
    const ImVec2 size = FitPictureToArea(aspect, width, height);
    // Half of the unused space goes on each side: a 16:9 frame in an 800 x 600 area becomes 800 x
    // 450 and starts 75 below the top.
    const ImVec2 min(origin.x + (width - size.x) * 0.5f, origin.y + (height - size.y) * 0.5f);
    const ImVec2 max(min.x + size.x, min.y + size.y);
    // Outside the clip's time span the texture still holds some frame, so a plain rectangle of the
    // same size is drawn in its place.
    if (PlayheadInsidePicture(playhead, player.startTime, player.duration))
        dl->AddImage(player.frameTexture, min, max);
    else
        dl->AddRectFilled(min, max, theme.videoBg);

    ImFont* small = FontOr(GetFontSet().fontSmall);
    char facts[96];
    // The size shown is that of the source, whereas the aspect above comes from the decoded frame.
    // A line longer than the buffer is cut.
    std::snprintf(facts, sizeof facts, "%d\xC3\x97%d, %.1f fps, %.1fs", player.sourceWidth, player.sourceHeight,
                  player.fps, player.duration);
    dl->AddText(small, small->FontSize, ImVec2(origin.x + 6.0f, origin.y + height - 16.0f),
                ColorWithAlpha(theme.textDim, 60), facts);
}

// At the picture's top left while its decoder drops frames to keep up with
// the playhead: the picture is behind and moves in steps.
void DrawDroppingFramesChip(ImDrawList* dl, const ImVec2& origin) {
    const ThemePalette& theme = GetThemePalette();
    ImFont* small = FontOr(GetFontSet().fontSmall);
    // FLT_MAX as the width limit keeps the text on one line.
    const ImVec2 size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, kDroppingFramesText);
    const ImVec2 min(origin.x + kChipInset, origin.y + kChipInset);
    // The box is one kChipPad wider than the text on each side, and half of one taller above and
    // below, matching the text offset used next.
    dl->AddRectFilled(min, ImVec2(min.x + size.x + 2.0f * kChipPad, min.y + size.y + kChipPad),
                      ColorWithAlpha(kBlack, 150), 4.0f);
    dl->AddText(small, small->FontSize, ImVec2(min.x + kChipPad, min.y + 0.5f * kChipPad), theme.warning,
                kDroppingFramesText);
}

// A small button over the picture in black, hover and press in the given colour.
bool OverlayButton(const char* label, uint32_t hoverColour, int hoverAlpha, int pressAlpha) {
    const ThemePalette& theme = GetThemePalette();
    ImGui::PushStyleColor(ImGuiCol_Button, ColorWithAlpha(kBlack, 76));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(hoverColour, hoverAlpha));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColorWithAlpha(hoverColour, pressAlpha));
    ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(theme.text, 153));
    const bool pressed = ImGui::SmallButton(label);
    // Must equal the number of pushes above; otherwise the colours would leak into later widgets
    // or the style stack would underflow.
    ImGui::PopStyleColor(4);
    return pressed;
}

void DrawPictureButtons(ProjectContext& ctx, VideoPlayer& player, float width) {
    const ThemePalette& theme = GetThemePalette();
    ImGui::SetCursorPos(ImVec2(width - kUnloadButtonRoom, kButtonInset));
    if (OverlayButton("\xC3\x97##unloadvideo", theme.danger, 153, 204)) {
        // Both the interface's and the mixer's playing flags go down before the unload is
        // requested, so neither keeps running on a picture that is about to go. The exchange
        // serves as a plain store here; its old value isn't used.
        GetUIState().playing = false;
        ctx.mixer.playing.exchange(false);
        player.unloadRequested = true;
    }
    if (ImGui::IsItemHovered()) WrappedTooltip("Unload video");

    // The unload button is already drawn at this point, so it remains when no picture output is
    // available.
    if (!IsPictureOutputAvailable()) return;
    const float glyphWidth = ImGui::CalcTextSize(kSecondDisplayGlyph).x;
    // Works out the width SmallButton will take, text plus horizontal padding on both sides,
    // because the position must be known before the button is drawn. With a glyph of 14 and a
    // padding of 4 it is 22, so the button starts 48 left of the right edge.
    const float buttonWidth = 2.0f * ImGui::GetStyle().FramePadding.x + glyphWidth;
    ImGui::SetCursorPos(ImVec2(width - kUnloadButtonRoom - kButtonInset - buttonWidth, kButtonInset));
    // The part from ## on isn't displayed; it gives the button its ID.
    const std::string label = std::string(kSecondDisplayGlyph) + "##picturesend";
    if (OverlayButton(label.c_str(), theme.accent, 110, 170)) PostCommand(Command::PictureExternal);
    if (ImGui::IsItemHovered()) WrappedTooltip("Picture out (V)");
}

// The large film glyph that opens the video dialog.
void DrawLoadIcon(ImDrawList* dl, const ImVec2& origin, float width, float height) {
    const ThemePalette& theme = GetThemePalette();
    ImFont* large = FontOr(GetFontSet().fontLarge);
    const float size = large->FontSize * kLoadIconScale;
    const ImVec2 glyph = large->CalcTextSizeA(size, FLT_MAX, 0.0f, kGlyphFilm);
    // Relative to the child window, as SetCursorPos needs it; the draw call below adds origin to
    // reach the same spot on screen.
    const ImVec2 at((width - glyph.x) * 0.5f, (height - glyph.y) * 0.5f);
    ImGui::SetCursorPos(at);
    // The invisible button takes the mouse and the glyph is drawn separately, since its colour
    // depends on the button's state in this frame.
    const bool clicked = ImGui::InvisibleButton("##loadVideoIcon", glyph);
    uint32_t colour = ColorWithAlpha(theme.textDim, 80);
    // Tested before hover because a pressed button is usually hovered too; the pressed colour has
    // to win.
    if (ImGui::IsItemActive())
        colour = theme.text;
    else if (ImGui::IsItemHovered())
        colour = ColorWithAlpha(theme.text, 200);
    dl->AddText(large, size, ImVec2(origin.x + at.x, origin.y + at.y), colour, kGlyphFilm);
    if (ImGui::IsItemHovered()) WrappedTooltip("Load video");
    if (clicked) {
        std::string path = ShowVideoOpenDialog();
        // An empty path, as when no file was chosen, leaves an already pending video in place.
        if (!path.empty()) GetUIState().pendingUserVideo = std::move(path);
    }
}

// The card over the area while a picture loads: title, progress and file name.
void DrawLoadingCard(ImDrawList* dl, const ImVec2& origin, float width, float height, bool frameShown) {
    const ThemePalette& theme = GetThemePalette();
    // Darkens the old picture so that the card stays readable; over the empty well this isn't
    // needed.
    if (frameShown) dl->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), ColorWithAlpha(kBlack, 170));

    ImFont* body = FontOr(GetFontSet().fontBody);
    const float fontSize = body->FontSize;
    const char* title = "Loading picture";
    const float glyphWidth = body->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, kGlyphFilm).x;
    const ImVec2 titleSize = body->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, title);
    // Glyph, gap and title are measured as one line and centred together, not each for itself.
    const float lineWidth = glyphWidth + kLoadingGlyphGap + titleSize.x;
    const float lineX = origin.x + (width - lineWidth) * 0.5f;
    const float lineY = origin.y + height * 0.5f - titleSize.y;
    dl->AddText(body, fontSize, ImVec2(lineX, lineY), ColorWithAlpha(theme.textDim, 120), kGlyphFilm);
    dl->AddText(body, fontSize, ImVec2(lineX + glyphWidth + kLoadingGlyphGap, lineY), theme.text, title);

    const float progress = std::clamp(VideoLoadProgress(), 0.0f, 1.0f);
    // The track takes 45 % of the width up to 220: an area 400 wide gives 180, and one 600 wide
    // would give 270 and is held at 220.
    const float track = std::min(kProgressTrackMax, width * kProgressTrackShare);
    // The 40 stands for the room of the percentage to the right of the track, so that bar and
    // number are centred as a pair.
    const ImVec2 trackMin(origin.x + (width - track - 40.0f) * 0.5f, origin.y + height * 0.5f + 20.0f);
    dl->AddRectFilled(trackMin, ImVec2(trackMin.x + track, trackMin.y + kProgressTrackHeight),
                      ColorWithAlpha(theme.textDim, 40), 2.0f);
    // A fill of half a unit or less is left out, so no speck shows at the very start.
    if (track * progress > 0.5f)
        dl->AddRectFilled(trackMin, ImVec2(trackMin.x + track * progress, trackMin.y + kProgressTrackHeight),
                          ColorWithAlpha(theme.accent, 200), 2.0f);
    ImFont* small = FontOr(GetFontSet().fontSmall);
    char percent[16];
    // Adding 0.5 rounds to the nearest whole number: 0.456 shows as 46%.
    std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(progress * 100.0f + 0.5f));
    dl->AddText(small, small->FontSize, ImVec2(trackMin.x + track + 8.0f, origin.y + height * 0.5f + 16.0f),
                theme.textDim, percent);

    const std::string name = FileNameFromPath(GetVideoLoadThread().path);
    if (name.empty()) return;
    const float wrapRight = width - 6.0f;
    // Measured with the wrap width that leaves 6 free on both sides, so a long name counts as
    // several lines and isn't wider than the area.
    const ImVec2 nameSize = body->CalcTextSizeA(fontSize, FLT_MAX, wrapRight - 6.0f, name.c_str());
    // A short name is centred and a long one starts at 6. In a width of 400, a name 100 wide
    // starts at 150 and has 244 left before wrapping, so drawing breaks no line that the measuring
    // kept whole.
    const float nameX = std::max(6.0f, (width - nameSize.x) * 0.5f);
    dl->AddText(body, fontSize, ImVec2(origin.x + nameX, origin.y + height * 0.5f + 36.0f),
                ColorWithAlpha(theme.textDim, 110), name.c_str(), nullptr, wrapRight - nameX);
}

// The chip at the bottom left while the picture's soundtrack is read.
void DrawSoundtrackChip(ImDrawList* dl, const ImVec2& origin, float height, float progress) {
    const ThemePalette& theme = GetThemePalette();
    ImFont* small = FontOr(GetFontSet().fontSmall);
    char text[64];
    // The progress is clamped before rounding, so the text stays between 0% and 100%.
    std::snprintf(text, sizeof text, "%s  Reading soundtrack %d%%", kGlyphSpeaker,
                  static_cast<int>(std::clamp(progress, 0.0f, 1.0f) * 100.0f + 0.5f));
    const ImVec2 size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, text);
    const float bottom = origin.y + height;
    // Built upwards from the area's bottom: the box ends 8 above it and is 6 taller than the text,
    // which sits 3 below the box's top.
    const ImVec2 min(origin.x + 8.0f, bottom - size.y - 14.0f);
    dl->AddRectFilled(min, ImVec2(min.x + size.x + 12.0f, bottom - 8.0f), ColorWithAlpha(kBlack, 150), 4.0f);
    dl->AddText(small, small->FontSize, ImVec2(origin.x + 14.0f, min.y + 3.0f), ColorWithAlpha(theme.text, 220),
                text);
}

}  // namespace

// Largest size of the given aspect that fits the area. An aspect that is zero, negative or NaN, or
// an area without height, gives the area unchanged and keeps both divisions off zero.
ImVec2 FitPictureToArea(float aspect, float areaWidth, float areaHeight) {
    if (!(aspect > 0.0f) || !(areaHeight > 0.0f)) return ImVec2(areaWidth, areaHeight);
    // A picture wider than the area is limited by the width, any other by the height: in 400 x
    // 300, aspect 2 gives 400 x 200 and aspect 1 gives 300 x 300.
    if (aspect > areaWidth / areaHeight) return ImVec2(areaWidth, areaWidth / aspect);
    return ImVec2(areaHeight * aspect, areaHeight);
}

bool PlayheadInsidePicture(float playhead, float start, double duration) {
    // Both ends count as inside: with start 10 and duration 5, 10 and 15 show the picture and 15.1
    // doesn't. The sum is made in double so that the end isn't rounded to float.
    return playhead >= start && static_cast<double>(playhead) <= static_cast<double>(start) + duration;
}

void DrawVideoArea(ProjectContext& ctx, const UILayout& layout) {
    UIState& ui = GetUIState();
    const float width = layout.videoWidth;
    const float height = layout.videoHeight;
    if (ui.pictureOut) {
        DrawMixerPanel(ctx, ImGui::GetWindowDrawList(), layout, width, true);
        // Returns before BeginChild, so no EndChild is owed on this path.
        return;
    }
    const ThemePalette& theme = GetThemePalette();
    ImGui::BeginChild("##video_area", ImVec2(width, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 far(origin.x + width, origin.y + height);
    dl->AddRectFilled(origin, far, theme.videoBg);
    dl->AddRectFilled(ImVec2(far.x - 1.0f, origin.y), far, theme.border);
    if (GetDropHover().hasVideo) DrawFocusRing(dl, origin, far, false);

    VideoPlayer& player = GetVideoPlayer();
    // Kept apart from player.loaded, since a new picture can load while the old one is still
    // shown; the card then goes over the old frame.
    const bool loading = GetVideoLoadThread().state.load() == VideoLoadRunning;
    const bool frameShown = player.loaded && player.frameTexture != nullptr;
    if (frameShown) {
        // A still picture follows the playhead; playing, the transport clock keeps it in step.
        if (!ui.playing) player.Seek(ui.playheadTime);
        DrawPicture(dl, player, origin, width, height, ui.playheadTime);
        if (player.DroppingFrames()) DrawDroppingFramesChip(dl, origin);
        DrawPictureButtons(ctx, player, width);
    } else if (!player.loaded && !loading) {
        // Offered only with nothing loaded and nothing loading. A loaded player that has no
        // texture yet shows just the empty well.
        DrawLoadIcon(dl, origin, width, height);
    }
    if (loading) {
        // Comes after the picture so that it covers it, and takes the place of the soundtrack chip
        // while loading.
        DrawLoadingCard(dl, origin, width, height, frameShown);
    } else if (frameShown) {
        const float soundtrack = player.ReferenceAudioProgress();
        // A negative progress means that there is nothing to report, so no chip appears; 0 is a
        // valid start and shows 0%.
        if (soundtrack >= 0.0f) DrawSoundtrackChip(dl, origin, height, soundtrack);
    }

    // The buttons have moved the cursor, so it goes back to the corner and a dummy of full size
    // gives the child the same content extent in each state.
    ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
    ImGui::Dummy(ImVec2(width, height));
    ImGui::EndChild();
    // Zero spacing puts whatever is drawn next directly against the right edge of the area.
    ImGui::SameLine(0.0f, 0.0f);
}
