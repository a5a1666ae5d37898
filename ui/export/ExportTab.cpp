/*
 * Draws the Export tab and writes the user's choices straight into the preferences, apart from EQ,
 * which belongs to the project and goes through an edit. DrawExportTab opens a panel, measures one
 * shared column for the controls, and draws the session, WAV and reverb sections in a child window
 * above a fixed footer. The footer holds the button and the replace prompt, and its state lives in
 * ExportTabState between frames. A press or a confirmed replace is collected while drawing and
 * passed to StartExportFromTab once the footer's widgets are done.
 */
#include "ui/export/ExportTab.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "core/LayerUpkeep.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/Timecode.h"
#include "delivery/ExportRequest.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/SpeakerLayout.h"
#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"
#include "project/Prefs.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/export/BackgroundExport.h"
#include "ui/export/ExportStart.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"
#include "edits/ProjectSettingsEdits.h"

namespace {

constexpr ImGuiWindowFlags kExportPanelFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
constexpr const char* kExportGlyph = "\xEE\x82\x9A";  // U+E09A
constexpr float kExportInset = 16.0f;
constexpr float kExportHeaderY = 10.0f;
constexpr float kExportContentY = 30.0f;
constexpr float kExportContentTrim = 32.0f;
constexpr float kExportFooterExtra = 24.0f;
constexpr float kSectionGap = 2.0f;
constexpr float kSessionRowGap = 4.0f;
constexpr float kComboEms = 10.0f;
constexpr float kComboMinWidth = 140.0f;
constexpr float kHandleEms = 4.0f;
constexpr float kHandleMinWidth = 48.0f;
constexpr float kHandleMin = 0.1f, kHandleMax = 10.0f, kHandleStep = 0.1f;
constexpr float kWavComboMaxWidth = 180.0f;
constexpr float kWavComboRightGap = 8.0f;
constexpr float kPromptGap = 12.0f;
constexpr int kUntickedAlpha = 0x60;
constexpr int kChannelsAlpha = 178;
constexpr const char* kWetStemWithMixLine = "Written with Mix and Stems, so the stems add up to the mix";
constexpr const char* kStemsWithoutReverbLine = "The stems leave out the reverb: they do not add up to the mix";
constexpr int kFooterLineAlpha = 0x1E;
constexpr int kWavLayoutCount = 4;
constexpr int kLufsChoiceCount = 5;
// The position is the value the Format row works with: 0 sets neither preference flag, 1 the
// REAPER flag, 2 the PTX flag. Reordering the names means changing DrawSessionSection too.
constexpr const char* kSessionFormats[] = {"AAF", "REAPER", "Pro Tools"};
constexpr const char* kTrackChoices[] = {"Multi-mono", "Multichannel"};
constexpr const char* kChannelChoices[] = {"Conform to layout", "Keep source channels"};
// The chosen index is stored as the layout preference and later passed on as a layout code, so the
// order has to follow those codes.
constexpr const char* kWavLayouts[kWavLayoutCount] = {"Stereo", "5.1", "7.1.4", "AmbiX"};
constexpr const char* kLufsChoices[kLufsChoiceCount] = {"Off", "-14 LUFS (streaming)", "-16 LUFS", "-18 LUFS",
                                                        "-23 LUFS (EBU R128)"};
constexpr const char* kAmbiXChannels = "W Y Z X (ACN / SN3D)";

// Unticked boxes of an enabled section fade, so the chosen parts stand out.
bool ExportCheckbox(const char* label, bool* value) {
    // Read before the checkbox runs, since a click changes the value. Testing the value again
    // afterwards would leave the pushes and pops of style colours unbalanced on the frame of the
    // click.
    const bool dim = !*value;
    if (dim) {
        const uint32_t faded = ColorWithAlpha(GetThemePalette().textSecondary, kUntickedAlpha);
        ImGui::PushStyleColor(ImGuiCol_Text, faded);
        ImGui::PushStyleColor(ImGuiCol_CheckMark, faded);
    }
    const bool changed = ImGui::Checkbox(label, value);
    if (dim) ImGui::PopStyleColor(2);
    return changed;
}

// Leaves the cursor on the same line at controlX, so the next widget drawn becomes this row's
// control. The frame padding call lines the plain text up with the framed widget beside it.
void RowLabel(const char* text, float controlX) {
    ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().textSecondary);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::SameLine(controlX);
}

// Writes the new index in place and returns true just on the frame the choice changes, which is
// when callers store it or react to it.
bool ExportCombo(const char* id, int* index, const char* const* items, int count, float width) {
    ComboStyleScope style;
    ImGui::SetNextItemWidth(width);
    return ImGui::Combo(id, index, items, count);
}

std::string SpeakerRoleList(int layoutCode) {
    const SpeakerLayout layout = MakeSpeakerLayout(layoutCode);
    // Ambisonic channels are components of a sound field and not speakers, so a fixed list stands
    // in for the role names.
    if (layout.ambisonic) return kAmbiXChannels;
    std::string list;
    for (int32_t role : layout.roles) {
        if (!list.empty()) list += ' ';
        list += ChannelRoleName(role);
    }
    return list;
}

// Overwrites the layout hash kept with the plan, so a plan made before a change in the Tracks or
// Channels row is not taken as current.
void InvalidateDeliveryPlan() { GetDeliveryPlanState().deliveryLayoutHash = -1; }

void DrawWorkArea(const ProjectModel& model, float panelRight) {
    const UIState& ui = GetUIState();
    if (!(ui.workAreaIn >= 0.0f && ui.workAreaOut >= 0.0f && ui.workAreaIn < ui.workAreaOut)) return;
    // A floor of 1 keeps a project whose frame rate is still zero from reaching the timecode
    // conversion with it.
    const double fps = std::max(model.fps, 1.0f);
    char in[32], out[32];
    // Times on the timeline count from zero, so the project's start is added first: a work area
    // starting at 12 s in a project that starts at 3600 s is formatted from 3612 s, one hour and
    // twelve seconds. A negative sum is shown as zero.
    FormatSecondsAsTimecode(std::max(0.0, double(ui.workAreaIn) + model.startTC), fps, model.dropFrame, in, sizeof in);
    FormatSecondsAsTimecode(std::max(0.0, double(ui.workAreaOut) + model.startTC), fps, model.dropFrame, out,
                            sizeof out);
    // Room for two strings of up to 31 characters, the three between them and the terminator, 66
    // bytes at most.
    char text[80];
    std::snprintf(text, sizeof text, "%s - %s", in, out);
    // Right-aligned by subtracting the measured width: in a panel 400 wide, a text of 150 starts
    // at 400 - 16 - 150 = 234.
    ImGui::SetCursorPos(ImVec2(panelRight - kExportInset - ImGui::CalcTextSize(text).x, kExportHeaderY));
    ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().textSecondary);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    // Refers to the item drawn last, so nothing may be drawn between the text and this test.
    if (ImGui::IsItemHovered()) WrappedTooltip("Work area");
}

// Events a conform parked past the picture's end are left out of a whole
// session's delivery: one line says so while no work area is set.
void DrawParkedEventsLine(const ProjectModel& model) {
    const UIState& ui = GetUIState();
    // The same test decides in BuildExportRequest whether a work area is sent, so the line gives
    // way exactly when the export is limited to one.
    if (ui.workAreaIn >= 0.0f && ui.workAreaIn < ui.workAreaOut) return;
    int beyond = 0;
    SessionDeliveryEnd(model, &beyond);
    // Without a picture the end is the project's own, and events at or after it are no sign of a
    // conform, so nothing is said.
    if (beyond < 1 || !GetVideoPlayer().loaded) return;
    ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().warning);
    ImGui::Text("%d event%s past the picture's end will not be delivered", beyond, beyond == 1 ? "" : "s");
    ImGui::PopStyleColor();
}

void DrawSessionSection(ProjectContext& ctx, Preferences& prefs, float controlX, float fontSize) {
    // Drawn before the disabled block begins, since otherwise an unticked section could never be
    // ticked again.
    ExportCheckbox("Session", &prefs.exportFormatAAF);
    ImGui::BeginDisabled(!prefs.exportFormatAAF);
    const float comboWidth = std::max(kComboMinWidth, kComboEms * fontSize);
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    RowLabel("Format", controlX);
    int format = prefs.exportSessionREAPER ? 1 : prefs.exportSessionPTX ? 2 : 0;
    if (ExportCombo("##sessionformat", &format, kSessionFormats, 3, comboWidth)) {
        // Both flags are written on a change, so picking one format always clears the other and
        // AAF leaves both off.
        prefs.exportSessionREAPER = format == 1;
        prefs.exportSessionPTX = format == 2;
    }
    ImGui::Dummy(ImVec2(0.0f, kSessionRowGap));
    RowLabel("Tracks", controlX);
    // REAPER tracks always carry every channel; the stored choice stays for the other formats.
    int tracks = (prefs.exportSessionREAPER || prefs.exportAAFMultichannelTracks) ? 1 : 0;
    // A disabled combo reports no change, so the forced "Multichannel" shown for REAPER is never
    // written to the stored choice.
    ImGui::BeginDisabled(prefs.exportSessionREAPER);
    if (ExportCombo("##aaftracklayout", &tracks, kTrackChoices, 2, comboWidth)) {
        prefs.exportAAFMultichannelTracks = tracks == 1;
        InvalidateDeliveryPlan();
    }
    ImGui::EndDisabled();
    ImGui::Dummy(ImVec2(0.0f, kSessionRowGap));
    RowLabel("Channels", controlX);
    int channels = prefs.exportAAFSourceChannels ? 1 : 0;
    if (ExportCombo("##aafchannelmode", &channels, kChannelChoices, 2, comboWidth)) {
        prefs.exportAAFSourceChannels = channels == 1;
        InvalidateDeliveryPlan();
    }
    ImGui::Dummy(ImVec2(0.0f, kSessionRowGap));
    RowLabel("Handles", controlX);
    // With full source the request ignores this length, so the field is greyed but keeps its
    // value.
    ImGui::BeginDisabled(prefs.handleFullSource);
    ImGui::SetNextItemWidth(std::max(kHandleMinWidth, kHandleEms * fontSize));
    // AlwaysClamp applies the range to typed values too: entering 25 gives 10.0, where dragging
    // alone would be limited without it.
    ImGui::DragFloat("##hdl", &prefs.handleDuration, kHandleStep, kHandleMin, kHandleMax, "%.1fs",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ExportCheckbox("Full source", &prefs.handleFullSource);
    ImGui::Dummy(ImVec2(0.0f, kSessionRowGap));
    RowLabel("Include", controlX);
    ExportCheckbox("Clip gain", &prefs.exportAAFVolAuto);
    ImGui::SameLine();
    ExportCheckbox("Markers", &prefs.exportAAFMarkers);
    ImGui::SameLine();
    bool eq = ctx.model.exportEQ;
    // Works on a local copy, so the checkbox does not touch the model; the change goes through
    // SetExportEq and its result is applied like other edits.
    if (ExportCheckbox("EQ", &eq)) ApplyEditResult(GetUIState(), ctx.model, SetExportEq(ctx, eq));
    ImGui::EndDisabled();
}

void DrawWavSection(Preferences& prefs, float controlX) {
    ExportCheckbox("WAV Bounce", &prefs.exportFormatWAV);
    ImGui::BeginDisabled(!prefs.exportFormatWAV);
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    RowLabel("Bounce", controlX);
    ExportCheckbox("Mix", &prefs.exportWavMixdown);
    ImGui::SameLine();
    ExportCheckbox("Stems", &prefs.exportWavStems);
    ImGui::SameLine();
    ExportCheckbox("Tracks", &prefs.exportWavTracks);
    ImGui::SameLine();
    ExportCheckbox("Clips", &prefs.exportWavClips);
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    RowLabel("Layout", controlX);
    // Measured after the label, when the cursor is already in the control column, so it is the
    // space really left: 150 gives 142, and 188 or more gives the full 180. The Normalize row
    // reuses it because it starts at the same place.
    const float wavWidth = std::min(kWavComboMaxWidth, ImGui::GetContentRegionAvail().x - kWavComboRightGap);
    if (ExportCombo("##wavlayout", &prefs.exportWavLayout, kWavLayouts, kWavLayoutCount, wavWidth)) {
        prefs.exportWavLayout = std::clamp(prefs.exportWavLayout, 0, kWavLayoutCount - 1);
    }
    // The order of channels is spelled out for the wider layouts, where it is not obvious; the
    // line follows the stored layout and so changes along with the combo.
    if (prefs.exportWavLayout != kLayoutCodeStereo) {
        ImGui::SetCursorPosX(controlX);
        ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(GetThemePalette().textSecondary, kChannelsAlpha));
        ImGui::Text("Channels: %s", SpeakerRoleList(prefs.exportWavLayout).c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0.0f, kSectionGap));
    RowLabel("Normalize", controlX);
    if (ExportCombo("##wavlufs", &prefs.exportWavLUFSIndex, kLufsChoices, kLufsChoiceCount, wavWidth)) {
        prefs.exportWavLUFSIndex = std::clamp(prefs.exportWavLUFSIndex, 0, kLufsChoiceCount - 1);
        SavePrefs();
    }
    ImGui::EndDisabled();
}

// The wet stem's box, and one line on whether the stems add up to the mix.
void DrawWetStemRow(Preferences& prefs, float controlX) {
    const bool wav = prefs.exportFormatWAV;
    // Mix and Stems together require the wet stem, because the stems could not add up to the mix
    // without it. Both count only while WAV itself is on.
    const bool forced = wav && prefs.exportWavMixdown && prefs.exportWavStems;
    bool shown = WavWritesWetStem(prefs.exportReverbStem, forced, forced);
    ImGui::BeginDisabled(forced);
    // When forced, the box is drawn from the local value and is disabled, so the stored preference
    // survives and shows again once Mix or Stems is unticked.
    ExportCheckbox("Wet stem", forced ? &shown : &prefs.exportReverbStem);
    ImGui::EndDisabled();
    // At most one line is shown. The forced case comes first; the warning needs stems without a
    // wet stem while the reverb is on, since with no reverb nothing is missing from them.
    const char* line = nullptr;
    if (forced)
        line = kWetStemWithMixLine;
    else if (wav && prefs.exportWavStems && !prefs.exportReverbStem && prefs.reverbEnabled)
        line = kStemsWithoutReverbLine;
    if (line == nullptr) return;
    ImGui::SetCursorPosX(controlX);
    ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(GetThemePalette().textSecondary, kChannelsAlpha));
    ImGui::TextUnformatted(line);
    ImGui::PopStyleColor();
}

void DrawExportFooter(ProjectContext& ctx, float panelWidth, float footerTop, float footerHeight) {
    const ThemePalette& p = GetThemePalette();
    // The draw list takes screen coordinates, so the window's origin is added for the line, while
    // the cursor positions below are relative to the window.
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(origin.x + kExportInset, origin.y + footerTop),
                                        ImVec2(origin.x + panelWidth - kExportInset, origin.y + footerTop),
                                        ColorWithAlpha(p.textSecondary, kFooterLineAlpha));
    ExportTabState& tab = GetExportTabState();
    // Asked once, before the confirmation is looked at, so the confirmed replace and the button
    // follow the same answer within a frame.
    const bool enabled = ExportButtonEnabled(ctx);
    // A confirmed replace starts now only if the button still allows it;
    // otherwise the confirmation is dropped and the prompt stays.
    bool start = false;
    if (tab.replaceConfirmed) {
        if (enabled) start = true;
        else tab.replaceConfirmed = false;
    }
    const float frameHeight = ImGui::GetFrameHeight();
    // Centres the button in the footer: the footer is 24 taller than a frame, which leaves 12
    // above and 12 below.
    ImGui::SetCursorPos(ImVec2(kExportInset, footerTop + (footerHeight - frameHeight) * 0.5f));
    // ImGui takes the identity from the "###" part alone, so the button stays the same widget
    // while its text changes with the format or to "Exporting".
    const std::string label = std::string(kExportGlyph) + ExportButtonLabel() + "###export_button";
    {
        PrimaryButtonStyleScope primary;
        ImGui::BeginDisabled(!enabled);
        if (ImGui::Button(label.c_str())) start = true;
        ImGui::EndDisabled();
    }
    if (!tab.pendingReplacePath.empty()) {
        ImGui::SameLine(0.0f, kPromptGap);
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, p.warning);
        ImGui::Text("Replace %s?", tab.pendingReplaceName.c_str());
        ImGui::PopStyleColor();
        ImGui::SameLine();
        // Noted here and served on the next frame, because the check for a confirmation has
        // already run in this one.
        if (ImGui::Button("Replace##exrep")) tab.replaceConfirmed = true;
        ImGui::SameLine();
        // An empty path is what hides the prompt, so clearing it is enough; no export is started.
        if (ImGui::Button("Keep##exkeep")) tab.pendingReplacePath.clear();
    }
    // Left to the end because the call can change the prompt's path and name, which the widgets
    // above read. Pressing Export while a prompt is open counts as a new, unconfirmed start and
    // asks for a destination again.
    if (start) StartExportFromTab(ctx);
}

} // namespace

void DrawExportTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout) {
    (void)drawList;
    const ThemePalette& p = GetThemePalette();
    Preferences& prefs = GetPreferences();
    ProjectModel* model = (&ctx.model);
    if (model) UpdateProcessingFlag(*model);
    WidgetSkinScope skin(0);
    ImFont* body = GetFontSet().fontBody;
    // Pushed before any text is measured, since the column and footer sizes depend on the current
    // font. The pop at the end repeats the same test to stay in balance.
    if (body) ImGui::PushFont(body);
    const float panelWidth = layout.panelWidth, panelHeight = layout.videoHeight;
    ImGui::BeginChild("##export_panel", ImVec2(panelWidth, panelHeight), false, kExportPanelFlags);
    const ImVec2 panelMin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(panelMin, ImVec2(panelMin.x + panelWidth, panelMin.y + panelHeight),
                                              p.panelBg);
    ImGui::SetCursorPos(ImVec2(kExportInset, kExportHeaderY));
    ImGui::PushStyleColor(ImGuiCol_Text, p.accent);
    ImGui::TextUnformatted("EXPORT");
    ImGui::PopStyleColor();
    if (model) DrawWorkArea(*model, panelWidth);

    const float footerHeight = ImGui::GetFrameHeight() + kExportFooterExtra;
    // Kept at 1 or more because ImGui reads a child size of zero or less as relative to the space
    // available, which would let the content run over the footer in a very low panel.
    const float contentHeight = std::max(1.0f, panelHeight - kExportContentY - footerHeight);
    ImGui::SetCursorPos(ImVec2(kExportInset, kExportContentY));
    ImGui::BeginChild("##exp_content", ImVec2(std::max(1.0f, panelWidth - kExportContentTrim), contentHeight), false);
    float widest = 0.0f;
    // The widest of these labels sets the column for the sections below. A new row label that is
    // wider has to be added here, or its control would be drawn over it.
    for (const char* text : {"Normalize", "Placement", "Bounce", "Include", "Handles"}) {
        widest = std::max(widest, ImGui::CalcTextSize(text).x);
    }
    // Relative to the content child, and so valid for rows drawn inside it; the footer, drawn in
    // the outer panel, does not use it.
    const float controlX = ImGui::GetCursorPosX() + widest + ImGui::GetStyle().ItemSpacing.x;
    const float contentWidth = ImGui::GetContentRegionAvail().x;
    if (model) DrawParkedEventsLine(*model);
    DrawSessionSection(ctx, prefs, controlX, layout.fontSize);
    DrawSectionDivider(contentWidth);
    DrawWavSection(prefs, controlX);
    DrawSectionDivider(contentWidth);
    // The wet stem needs something to export and the reverb switched on. This nests with the
    // disabling inside DrawWetStemRow, so either condition is enough to grey the box.
    ImGui::BeginDisabled(!((prefs.exportFormatAAF || prefs.exportFormatWAV) && prefs.reverbEnabled));
    RowLabel("Reverb", controlX);
    DrawWetStemRow(prefs, controlX);
    ImGui::EndDisabled();
    ImGui::EndChild();

    // Called after the content child has ended, so its positions count from the panel and the
    // footer stays in place while the content scrolls.
    DrawExportFooter(ctx, panelWidth, panelHeight - footerHeight, footerHeight);
    ImGui::EndChild();
    if (body) ImGui::PopFont();
}
