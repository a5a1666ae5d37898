/*
 * Draws the Settings page: a fixed title above a scrolling body. DrawSettingsTab pushes the small
 * font, measures the row widths once per frame and passes them to the audio rows here and to
 * DrawSettingsLowerSections. The audio rows read the output and the mixer afresh each frame and
 * keep no copy of a setting; a pick goes straight to a call that applies it, and a later frame
 * shows the result. The device refresh timer is the one value kept here between frames.
 */
#include "app/SettingsTab.h"

#include "app/AudioSettings.h"
#include "app/OutputRouting.h"
#include "app/SettingsSections.h"
#include "core/IconGlyphs.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/widgets/StyleScopes.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr float kPageMargin = 16.0f;
constexpr float kTitleTop = 10.0f;
constexpr float kScrollTop = 30.0f;
constexpr float kScrollBottom = 8.0f;
// Names ending in Fonts are multiples of the layout's font size: at size 14 the device combos want
// 22 * 14 = 308.
constexpr float kDeviceWidthFonts = 22.0f;
constexpr float kValueLabelRoom = 140.0f;
constexpr float kSectionGap = 4.0f;
constexpr float kDeviceRefreshSeconds = 3.0f;
constexpr int kGridColumns = 3;
constexpr float kMapWidthFonts = 3.8f;
constexpr float kMinMapWidth = 52.0f;
constexpr float kRoleRoomFonts = 1.5f;

// Time since the device list was last refreshed while the page showed.
float g_deviceRefreshSeconds = 0.0f;

// Widths the rows are laid out with, derived from the layout each frame.
struct SettingsPageWidths {
    float content = 0.0f;  // the scrolling area
    float device = 0.0f;   // the driver and device combos
    float value = 0.0f;    // value combos: the longest monitor format and the arrow
};

// ImGui adds the style's item spacing after the dummy, so the visible gap is larger than height.
void Gap(float height) { ImGui::Dummy(ImVec2(0.0f, height)); }

// The text goes through "%s" because device names and warnings may hold percent signs, which would
// otherwise be read as format codes.
void ColoredText(uint32_t colour, const char* text) {
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "%s", text);
}

// Call it with the page's font already pushed: CalcTextSize measures in the current font, and
// widths taken in another one would not fit the drawn text.
SettingsPageWidths PageWidths(const UILayout& layout) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font = layout.fontSize;
    SettingsPageWidths w;
    w.content = layout.panelWidth - 2.0f * kPageMargin;
    // The combo's label stands to its right, so a narrow panel shrinks the combo until "Device", a
    // margin and the scrollbar still fit beside it.
    w.device = std::min(kDeviceWidthFonts * font,
                        w.content - ImGui::CalcTextSize("Device").x - kPageMargin - style.ScrollbarSize);
    // The sum is padding on both sides, the label text and a square arrow button one frame high.
    // Entry 3 stands for the widest label, so reordering or renaming the formats means choosing
    // the entry again.
    w.value = std::min(w.content - kValueLabelRoom, 2.0f * style.FramePadding.x +
                                                        ImGui::CalcTextSize(kMonitorFormatChoices[3].label).x + font +
                                                        2.0f * style.FramePadding.y);
    return w;
}

void DrawApiCombo(ProjectContext& ctx, AudioOutput* out, const SettingsPageWidths& w) {
    // Covers both a null output and one without a backend; apiKind is read only behind this test,
    // and without a backend no row is marked.
    const bool hasBackend = out && out->backend;
    const char* preview = hasBackend ? AudioApiDisplayName(out->apiKind) : "none";
    ComboStyleScope style;
    ImGui::SetNextItemWidth(w.device);
    // Applies to the next popup only, so it has to come right before its BeginCombo.
    LimitSettingsComboPopup(w.device, w.content);
    // ImGui wants EndCombo only after a BeginCombo that returned true, hence the early return.
    if (!ImGui::BeginCombo("Driver##audioapi", preview)) return;
    for (rt::audio::ApiKind api : kAudioApiChoices) {
        const bool selected = hasBackend && api == out->apiKind;
        if (ImGui::Selectable(AudioApiDisplayName(api), selected)) ChooseAudioApi(ctx, api);
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
}

void DrawDeviceCombo(ProjectContext& ctx, AudioOutput& out, const SettingsPageWidths& w) {
    const int count = static_cast<int>(out.devices.size());
    // An index outside the list, such as 2 with two devices, previews as "Default" instead of
    // reading past the end.
    const bool current = out.deviceIndex >= 0 && out.deviceIndex < count;
    const std::string preview = current ? out.devices[out.deviceIndex].name : std::string("Default");
    ComboStyleScope style;
    ImGui::SetNextItemWidth(w.device);
    LimitSettingsComboPopup(w.device, w.content);
    if (!ImGui::BeginCombo("Device##dev", preview.c_str())) return;
    // The pick waits until the loop is over, because count and the reference d belong to the list
    // as it was before the switch.
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
        const AudioDeviceEntry& d = out.devices[i];
        const std::string label = d.isDefault ? d.name + " (Default)" : d.name;
        // The index keeps two devices of the same name apart; ImGui would otherwise give both rows
        // one ID.
        ImGui::PushID(i);
        if (ImGui::Selectable(label.c_str(), i == out.deviceIndex)) chosen = i;
        ImGui::PopID();
    }
    ImGui::EndCombo();
    if (chosen >= 0) ChooseAudioDevice(ctx, chosen);  // the switch rebuilds the list
}

// The sample rate is shown for information in a combo that is always disabled. The buffer size can
// be picked except with kAudioApiJack, where the stream's own size is shown; other drivers show
// the requested size, which may differ from what the stream runs with.
void DrawRateAndBuffer(AudioOutput& out, const SettingsPageWidths& w) {
    const bool jack = out.apiKind == kAudioApiJack;
    char preview[32];
    {
        std::snprintf(preview, sizeof preview, "%d Hz", out.streamRate);
        ComboStyleScope style;
        ImGui::BeginDisabled();
        ImGui::SetNextItemWidth(w.value);
        if (ImGui::BeginCombo("##audiosr", preview)) ImGui::EndCombo();
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("Sample Rate");

    const int shown = jack ? out.bufferFrames : out.requestedBufferFrames;
    // Below 1 there is no size to show yet, so the preview is a dash.
    if (shown < 1)
        std::snprintf(preview, sizeof preview, "-");
    else
        std::snprintf(preview, sizeof preview, "%d", shown);
    // Zero means nothing was picked this frame; the choice is applied after the combo and its
    // disabled scope are closed.
    int chosen = 0;
    {
        ComboStyleScope style;
        // BeginDisabled(false) still opens a scope, so EndDisabled below must run in both cases.
        ImGui::BeginDisabled(jack);
        ImGui::SetNextItemWidth(w.value);
        LimitSettingsComboPopup(w.value, w.content);
        if (ImGui::BeginCombo("##audiobuf", preview)) {
            for (int frames : kBufferSizeChoices) {
                const std::string label = BufferSizeLabel(frames, out.streamRate);
                if (ImGui::Selectable(label.c_str(), frames == shown)) chosen = frames;
            }
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("Buffer Size");
    if (chosen > 0) ChooseBufferSize(chosen);
}

void DrawJackButtons(ProjectContext& ctx) {
    if (ImGui::Button("Driver Settings\xe2\x80\xa6##asiopanel")) OpenJackDriverPanel();
    ImGui::SameLine();
    if (ImGui::Button("Rescan##asiorescan")) RescanJackDrivers(ctx);
}

// Also works without an output: out may be null and is passed on as it is. The pick is a pointer
// into kMonitorFormatChoices, applied once the popup and its style scope have ended.
void DrawMonitorFormat(ProjectContext& ctx, const AudioOutput* out, const SettingsPageWidths& w) {
    const AudioMixerState& mixer = ctx.mixer;
    const int channels = FormatDeviceChannels(out);
    const MonitorFormatChoice* chosen = nullptr;
    {
        ComboStyleScope style;
        ImGui::SetNextItemWidth(w.value);
        LimitSettingsComboPopup(w.value, w.content);
        if (ImGui::BeginCombo("Format##mon", MonitorFormatPreview(mixer.monitorLayout, mixer.monitorBinaural))) {
            for (const MonitorFormatChoice& c : kMonitorFormatChoices) {
                // The binaural row looks only at the flag, and the others need the flag off, so a
                // layout kept underneath binaural monitoring is not marked as well.
                const bool selected =
                    c.binaural ? mixer.monitorBinaural : !mixer.monitorBinaural && c.layout == mixer.monitorLayout;
                // Formats the device cannot take stay in the list, greyed out and not selectable.
                const ImGuiSelectableFlags flags =
                    MonitorFormatEnabled(c, channels) ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled;
                if (ImGui::Selectable(c.label, selected, flags)) chosen = &c;
            }
            ImGui::EndCombo();
        }
    }
    if (chosen) ChooseMonitorFormat(ctx, *chosen);
}

// Draws one cell per monitor role, three to a row: output combo, test tone button, role name.
// Edits reach the mixer at once through RouteRoleToOutput or ResetRoutingMap, and the finished map
// is stored once at the end.
void DrawRoutingGrid(ProjectContext& ctx, const AudioOutput& out, float fontSize, float contentWidth) {
    const AudioMixerState& mixer = ctx.mixer;
    const int open = out.streamChannels;
    const std::vector<int32_t> roles = RoutingRoles(mixer.monitorLayout, mixer.monitorBinaural);
    // The map is stored per device name and channel count, so the same device opened with another
    // number of channels has its own entry.
    const std::string key = OutputRoutingKey(out.CurrentDeviceName(), open);
    const ThemePalette& pal = GetThemePalette();
    const ImGuiStyle& style = ImGui::GetStyle();

    Gap(3.0f);
    ColoredText(pal.textDim, "Output routing");
    const float mapWidth = std::max(kMapWidthFonts * fontSize, kMinMapWidth);
    const float toneWidth = ImGui::CalcTextSize(kGlyphSpeaker).x + 2.0f * style.FramePadding.x;
    float labelWidth = 0.0f;
    for (int32_t role : roles) labelWidth = std::max(labelWidth, ImGui::CalcTextSize(ChannelRoleName(role)).x);
    // Every cell takes the width of the longest role name, which keeps the columns aligned from
    // row to row.
    const float cellWidth = style.ItemInnerSpacing.x + mapWidth + toneWidth + style.ItemInnerSpacing.x +
                            std::ceil(labelWidth) + kRoleRoomFonts * fontSize;

    bool changed = false;
    const float rowStart = ImGui::GetCursorPosX();
    for (int i = 0; i < static_cast<int>(roles.size()); ++i) {
        // Cells 0, 3 and 6 start a new row; cell 4 gives 4 % 3 = 1 and lands one cell width right
        // of rowStart.
        if (i % kGridColumns != 0) ImGui::SameLine(rowStart + (i % kGridColumns) * cellWidth);
        const int o = RoutedOutput(ctx, i, open);
        // The widgets in each cell share the names "##map" and "##idt"; the index makes their IDs
        // unique.
        ImGui::PushID(i);
        char label[16];
        // Outputs count from 0 inside and from 1 on screen, so output 0 reads "1".
        std::snprintf(label, sizeof label, "%d", o + 1);
        {
            ComboStyleScope comboStyle;
            ImGui::SetNextItemWidth(mapWidth);
            LimitSettingsComboPopup(mapWidth, contentWidth);
            if (ImGui::BeginCombo("##map", label)) {
                for (int j = 0; j < open; ++j) {
                    // The buffer can be reused for the rows because BeginCombo has already drawn
                    // the preview from it.
                    std::snprintf(label, sizeof label, "%d", j + 1);
                    if (ImGui::Selectable(label, j == o)) {
                        // o was read before the popup, so this cell goes on showing the old output
                        // until the next frame.
                        RouteRoleToOutput(ctx, i, j, open);
                        changed = true;
                    }
                }
                ImGui::EndCombo();
            }
        }
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        // The tone belongs to an output, not to a role: two roles sent to the same output would
        // both show their button pressed.
        const bool toneOn = mixer.testToneChannel == o;
        {
            SkinFlagScope pressed(toneOn);
            if (ImGui::SmallButton((std::string(kGlyphSpeaker) + "##idt").c_str())) ToggleTestTone(ctx, o);
        }
        if (ImGui::IsItemHovered()) WrappedTooltip(toneOn ? "Stop test tone" : "Test tone");
        ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
        ImGui::TextUnformatted(ChannelRoleName(roles[i]));
        ImGui::PopID();
    }
    Gap(2.0f);
    if (ImGui::Button("Reset map##rstmap")) {
        ResetRoutingMap(ctx);
        changed = true;
    }
    // Stored under the key taken before the edits, after the loop, so a reset and a single change
    // share one write.
    if (changed) StoreRoutingMap(ctx, key, static_cast<int>(roles.size()));
}

void DrawAudioSection(ProjectContext& ctx, const SettingsPageWidths& w, float fontSize) {
    const ThemePalette& pal = GetThemePalette();
    AudioOutput* out = GetAudioOutput();
    DrawApiCombo(ctx, out, w);

    // Only frames that draw this page add to the timer. The refresh comes before the device combo
    // loops over the list, and the timer restarts even when there is no output to refresh.
    g_deviceRefreshSeconds += ImGui::GetIO().DeltaTime;
    if (g_deviceRefreshSeconds > kDeviceRefreshSeconds) {
        if (out) out->RefreshDevices();
        g_deviceRefreshSeconds = 0.0f;
    }
    const bool jack = out && out->apiKind == kAudioApiJack;
    // An empty list hides the device, rate and buffer rows together; with kAudioApiJack a warning
    // takes their place.
    if (out && !out->devices.empty()) {
        DrawDeviceCombo(ctx, *out, w);
        DrawRateAndBuffer(*out, w);
    } else if (jack) {
        ColoredText(pal.warning, kNoJackDrivers);
    }
    // Kept outside the device test so that Rescan can still be reached when no driver was found.
    if (jack) DrawJackButtons(ctx);
    DrawMonitorFormat(ctx, out, w);
    if (!out) return;
    for (const std::string& warning : DeviceWarnings(*out)) ColoredText(pal.warning, warning.c_str());
    // One or two channels leave no routing to edit, so the grid starts at three.
    if (out->streamChannels > 2) DrawRoutingGrid(ctx, *out, fontSize, w.content);
}

}  // namespace

void DrawSettingsTab(ProjectContext& ctx, const UILayout& layout) {
    const ThemePalette& pal = GetThemePalette();
    WidgetSkinScope skin(0);
    const ImVec2 size(layout.panelWidth, layout.videoHeight);
    // The outer child stays fixed so that the title does not move; only the inner child below
    // scrolls.
    ImGui::BeginChild("##settings_tab", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), pal.panelBg);
    ImFont* small = GetFontSet().fontSmall;
    // Pushed before PageWidths, which measures with it. A missing small font leaves the current
    // one in use, and the pop below makes the same test.
    if (small) ImGui::PushFont(small);

    const SettingsPageWidths widths = PageWidths(layout);
    ImGui::SetCursorPos(ImVec2(kPageMargin, kTitleTop));
    ColoredText(pal.textSecondary, "SETTINGS");
    ImGui::SetCursorPos(ImVec2(kPageMargin, kScrollTop));
    // With a video height of 400 the body is 400 - 30 - 8 = 362 high.
    ImGui::BeginChild("##settingsscroll", ImVec2(widths.content, layout.videoHeight - kScrollTop - kScrollBottom));
    ColoredText(pal.textDim, "Audio");
    Gap(kSectionGap);
    DrawAudioSection(ctx, widths, layout.fontSize);
    DrawSettingsLowerSections(layout, widths.value);
    ImGui::EndChild();

    // ImGui expects the font to be popped in the window that pushed it, so this stays ahead of the
    // outer EndChild.
    if (small) ImGui::PopFont();
    ImGui::EndChild();
}
