/*
 * Draws the lower sections of the settings panel anew each frame, with widgets that read and write
 * the shared Preferences directly. DrawSettingsLowerSections sets the order and works out the
 * widths the sections share. A changed value counts in memory at once; drag fields reach the file
 * when the drag ends, and the auto-save controls only restart the session's timer. Style and font
 * changes are closed in the frame that opened them, by scope objects or matching calls. The text
 * and choice helpers at the end draw nothing and depend only on their arguments.
 */
#include "app/SettingsSections.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <imgui.h>

#include "app/DemoContent.h"
#include "app/UpdateCheck.h"
#include "build/RecipeFiles.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "engine/AudioOutput.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/Version.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/widgets/StyleScopes.h"
#include "video/PictureOutput.h"

namespace {

constexpr int kAvSyncLimitMs = 500;
constexpr int kPictureOffsetLimitMs = 250;
constexpr int kNormalizeFloorDb = -24;
constexpr float kOffsetDragSpeed = 0.5f;
constexpr float kNormalizeDragSpeed = 0.05f;
constexpr float kFieldWidthInFonts = 5.0f;
constexpr double kExportHistoryRefreshSeconds = 60.0;
constexpr float kDemoToastSeconds = 3.0f;
// Sizes use binary units, so the MB and GB shown count in steps of 1024.
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

ImVec4 Colour(uint32_t c) { return ImGui::ColorConvertU32ToFloat4(c); }

// The text goes through "%s", so a percent sign in a display name or an error message is printed,
// not read as a format.
void DimText(const char* text) { ImGui::TextColored(Colour(GetThemePalette().textDim), "%s", text); }

void DimWrappedText(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, Colour(GetThemePalette().textDim));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// The small font for a block, when it is loaded.
class SmallFontScope {
public:
    // The font is remembered, so the destructor pops exactly when the constructor pushed, even if
    // the font set changes in between.
    SmallFontScope() : font_(GetFontSet().fontSmall) {
        if (font_) ImGui::PushFont(font_);
    }
    ~SmallFontScope() {
        if (font_) ImGui::PopFont();
    }
    // A copy would pop the same font a second time.
    SmallFontScope(const SmallFontScope&) = delete;
    SmallFontScope& operator=(const SmallFontScope&) = delete;

private:
    ImFont* font_;
};

void Space(float px) { ImGui::Dummy(ImVec2(0.0f, px)); }

// Hands the new preferences to the hook, if one is installed. The toggles that need this call it
// just before they save.
void SetChangedPreferenceOwners() {
    PrefsHooks& hooks = GetPrefsHooks();
    if (hooks.setCompanionSwitches) hooks.setCompanionSwitches(GetPreferences());
}

// A whole-millisecond drag field over a float preference; saves when the
// drag ends with a change.
void OffsetDrag(const char* id, float& value, int limit, float fieldWidth) {
    // The field shows the rounded value, 12.4 as 12, but the stored fraction stays until the user
    // changes the field.
    int shown = static_cast<int>(std::lround(value));
    ImGui::SetNextItemWidth(fieldWidth);
    // The clamp is needed because a number typed into a drag field can lie outside the limits
    // given to the widget.
    if (ImGui::DragInt(id, &shown, kOffsetDragSpeed, -limit, limit, "%d ms"))
        value = static_cast<float>(std::clamp(shown, -limit, limit));
    // Asks about the item drawn last, so it must stay right after the DragInt. It gives one save
    // per edit instead of one per frame of dragging.
    if (ImGui::IsItemDeactivatedAfterEdit()) SavePrefs();
}

void SaveIfChanged(bool changed) {
    if (changed) SavePrefs();
}

void DrawPictureSection(float fieldWidth) {
    Preferences& prefs = GetPreferences();
    ImGui::TextUnformatted("Video Sync Offset");
    ImGui::SameLine();
    OffsetDrag("##avsync", prefs.avSyncOffsetMs, kAvSyncLimitMs, fieldWidth);
    ImGui::SameLine();
    const AudioOutput* out = GetAudioOutput();
    char line[160];
    // With no audio output the line reads 0 ms.
    std::snprintf(line, sizeof line, "Automatic Compensation: %.0f ms",
                  out ? AutomaticCompensationMs(out->latencyFrames, out->streamRate) : 0.0f);
    DimText(line);

    PictureOutputStatus status;
    ReadPictureOutputStatus(status);
    const bool pictureOut = GetUIState().pictureOut;
    // The rest of the section needs a second display, or picture output already on, so the
    // controls stay reachable if the display goes away while it runs.
    if (!HasSecondaryDisplay() && !pictureOut) return;
    ImGui::TextUnformatted("Picture Output");
    ImGui::SameLine();
    // A radio button also reports a click when it is already chosen; the second test avoids a
    // needless save.
    if (ImGui::RadioButton("Native##pq", prefs.pictureQuality == 0) && prefs.pictureQuality != 0) {
        prefs.pictureQuality = 0;
        SavePrefs();
    }
    ImGui::SameLine();
    if (ImGui::RadioButton("Draft##pq", prefs.pictureQuality == 1) && prefs.pictureQuality != 1) {
        prefs.pictureQuality = 1;
        SavePrefs();
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("   Display Offset");
    ImGui::SameLine();
    OffsetDrag("##pictureoffset", prefs.pictureOutputOffsetMs, kPictureOffsetLimitMs, fieldWidth);
    if (pictureOut) {
        // Cut off at the buffer's size if the display name is long.
        std::snprintf(line, sizeof line, "%s, %dx%d, %.2f Hz", status.displayName.c_str(), status.width,
                      status.height, status.refreshRate);
        DimText(line);
        if (!status.error.empty()) DimText(status.error.c_str());
    } else {
        DimText("V sends the picture to the other display");
    }
}

void DrawWorkflowSection(float fieldWidth, float contentWidth) {
    Preferences& prefs = GetPreferences();
    SaveIfChanged(ImGui::Checkbox("Follow selection##af", &prefs.audioFocusLatched));
    SaveIfChanged(ImGui::Checkbox("Import Chains as groups##chain", &prefs.chainsImportAsGroup));
    if (ImGui::Checkbox("Extend short sources##extshort", &prefs.extendShortSources)) {
        SetChangedPreferenceOwners();
        SavePrefs();
    }
    // The timer restarts on every change; the file keeps the old value until
    // the next save.
    if (ImGui::Checkbox("Auto-save##as", &prefs.autoSaveEnabled)) GetProjectSession().autoSaveTimer = 0.0;
    ImGui::SameLine();
    // Reads the value the checkbox may just have changed, so the interval greys out in the same
    // frame.
    ImGui::BeginDisabled(!prefs.autoSaveEnabled);
    {
        ComboStyleScope comboStyle;
        // A stored interval that matches no choice is shown as the fallback one; the preference
        // itself changes only when the user picks.
        const int selected = AutoSaveChoiceIndex(prefs.autoSaveInterval);
        ImGui::SetNextItemWidth(fieldWidth);
        // Applies to the next window opened, so it has to come before BeginCombo.
        LimitSettingsComboPopup(fieldWidth, contentWidth);
        if (ImGui::BeginCombo("##asint", kAutoSaveChoiceLabels[selected])) {
            for (int i = 0; i < kAutoSaveChoiceCount; ++i) {
                if (ImGui::Selectable(kAutoSaveChoiceLabels[i], i == selected)) {
                    prefs.autoSaveInterval = static_cast<float>(kAutoSaveChoiceSeconds[i]);
                    GetProjectSession().autoSaveTimer = 0.0;
                }
                if (i == selected) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::EndDisabled();
}

// Shows the export count and size, and opens the ledger folder when the line is clicked.
void DrawExportHistoryLine() {
    ExportHistoryCache& cache = GetExportHistoryCache();
    const double now = InterfaceClockNow();
    // The listing is reused for a minute, so the records are not read again on every frame.
    if (now - cache.refreshedAt > kExportHistoryRefreshSeconds) {
        cache.stats = ListLedgerRecords();
        cache.refreshedAt = now;
    }
    if (!cache.stats.exists) return;
    DimText(ExportHistoryText(cache.stats.recordCount, cache.stats.totalBytes).c_str());
    // The hover test refers to the text line drawn just above.
    if (!ImGui::IsItemHovered()) return;
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return;
    const std::string folder = LedgerFolder();
    const auto& reveal = GetPlatformHooks().revealInExplorer;
    // A click does nothing when there is no folder or the platform offers no way to reveal it.
    if (!folder.empty() && reveal) reveal(folder);
}

void DrawDeliverySection() {
    Preferences& prefs = GetPreferences();
    if (ImGui::Checkbox("Confidential delivery##confd", &prefs.confidentialDelivery)) {
        SetChangedPreferenceOwners();
        SavePrefs();
    }
    // Confidential delivery greys out the two source options without changing their stored values,
    // so they return as they were when it is switched off.
    ImGui::BeginDisabled(prefs.confidentialDelivery);
    SaveIfChanged(ImGui::Checkbox("Source record in delivery folder##prov", &prefs.writeProvenanceFile));
    SaveIfChanged(ImGui::Checkbox("Source stamp in filenames##ptok", &prefs.embedPrintToken));
    ImGui::EndDisabled();
    DrawExportHistoryLine();
}

void DrawVariationsSection(float fieldWidth, float valueWidth, float contentWidth) {
    Preferences& prefs = GetPreferences();
    static constexpr const char* kStyles[] = {"Simple", "UCS-tagged"};
    // A stored value other than 1 counts as Simple, which also keeps the index inside the two
    // labels.
    const int style = prefs.varNameStyle == 1 ? 1 : 0;
    {
        ComboStyleScope comboStyle;
        ImGui::SetNextItemWidth(valueWidth);
        LimitSettingsComboPopup(valueWidth, contentWidth);
        if (ImGui::BeginCombo("Filename style##var", kStyles[style])) {
            for (int i = 0; i < 2; ++i) {
                if (ImGui::Selectable(kStyles[i], i == style)) {
                    prefs.varNameStyle = i;
                    SavePrefs();
                }
                if (i == style) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    }
    SaveIfChanged(ImGui::Checkbox("Normalize takes to##var", &prefs.varNormalize));
    ImGui::SameLine();
    ImGui::BeginDisabled(!prefs.varNormalize);
    int db = prefs.varNormalizeDb;
    ImGui::SetNextItemWidth(fieldWidth);
    // Clamped again for typed values: -30 is stored as -24, and 6 as 0.
    if (ImGui::DragInt("##vardb", &db, kNormalizeDragSpeed, kNormalizeFloorDb, 0, "%d dBFS"))
        prefs.varNormalizeDb = std::clamp(db, kNormalizeFloorDb, 0);
    if (ImGui::IsItemDeactivatedAfterEdit()) SavePrefs();
    ImGui::EndDisabled();
}

void DrawDemoSection() {
    if (!ImGui::Button("Restore Demo Content")) return;
    // The content is installed before the two lists are reloaded, so both reloads can pick up the
    // restored files.
    InstallDemoContent(true);
    ReloadRecipeList();
    ReloadChainList();
    ShowStatus("Demo content restored");
    GetStatusToast().seconds = kDemoToastSeconds;
}

// The ink of the current font sits this far below the top of a framed
// widget's label.
float LabelBaseline() { return ImGui::GetStyle().FramePadding.y + ImGui::GetFont()->Ascent * ImGui::GetFontSize() / ImGui::GetFont()->FontSize; }

void DrawAvailableUpdate(const std::string& version) {
    const Preferences& prefs = GetPreferences();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::Text("Version %s is available.", version.c_str());
    {
        SmallFontScope small;
        ImGui::PushStyleColor(ImGuiCol_Text, Colour(GetThemePalette().textDim));
        ImGui::Text("You're on %s.", kRunningVersion);
        for (const std::string& note : prefs.update.notes) {
            ImGui::TextUnformatted("  •");
            ImGui::SameLine(0.0f, style.ItemInnerSpacing.x);
            // A wrap position of 0 means the right edge of the content area, so a long note wraps
            // after its bullet.
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(note.c_str());
            ImGui::PopTextWrapPos();
        }
        ImGui::PopStyleColor();
    }
    Space(4.0f);
    {
        PrimaryButtonStyleScope primary;
        if (ImGui::Button("View update")) OpenDownloadsPage();
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Must be read while "View update" is still the last item.
    const float lineTop = ImGui::GetItemRectMin().y;
    // Taken in the normal font, before the small font scope below changes what LabelBaseline
    // measures.
    const float baseline = LabelBaseline();
    ImGui::SameLine();
    {
        SmallFontScope small;
        FlatButtonStyleScope flat;
        // Removes the vertical padding before the next line measures the small font, because
        // LabelBaseline includes that padding.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, 0.0f));
        // Lowers the small button until both labels share a baseline. If the normal baseline lies
        // 17 px below the top of the line and the small one 10 px, the button starts 7 px lower.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, lineTop + baseline - LabelBaseline()));
        if (ImGui::Button("Dismiss")) DismissShownUpdate();
        ImGui::PopStyleVar();
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    Space(4.0f);
}

void DrawUpdatesSection() {
    Preferences& prefs = GetPreferences();
    // Held in a string of its own, so a click on "Dismiss" during the draw cannot change the text
    // being shown.
    const std::string shown = ShownUpdateVersion();
    if (!shown.empty()) {
        DrawAvailableUpdate(shown);
    } else {
        SmallFontScope small;
        // A failed check is reported first. The claim to be on the latest version appears only
        // when the last check did not fail and automatic checks are on.
        if (LastUpdateCheckFailed())
            DimWrappedText(("Couldn't check for updates: " + LastUpdateCheckFailure()).c_str());
        else if (prefs.updateCheckEnabled)
            ImGui::TextColored(Colour(GetThemePalette().textDim), "You're on %s - the latest version.", kRunningVersion);
        else
            DimText("Automatic update checks are off.");
    }
    // Zero or less leaves the line out.
    if (prefs.lastUpdateCheck > 0) {
        SmallFontScope small;
        // If the system clock was set back, the difference is negative and reads as "just now".
        DimText(LastCheckedText(static_cast<int64_t>(std::time(nullptr)) - prefs.lastUpdateCheck).c_str());
    }
    // While a check runs, text takes the button's place, so a second one cannot be started from
    // here.
    if (UpdateCheckRunning())
        DimText("Checking…");
    else if (ImGui::Button("Check now"))
        StartUpdateCheck();
    Space(2.0f);
    SaveIfChanged(ImGui::Checkbox("Check for updates automatically", &prefs.updateCheckEnabled));
}

}  // namespace

// Finds the choice within one second of the interval, both ends included. An interval that fits
// none gives index 2, so the result can always be used on the label table.
int AutoSaveChoiceIndex(float intervalSeconds) {
    for (int i = 0; i < kAutoSaveChoiceCount; ++i)
        if (std::fabs(intervalSeconds - static_cast<float>(kAutoSaveChoiceSeconds[i])) <= 1.0f) return i;
    return 2;
}

// Turns a latency in frames into milliseconds: 512 frames at 48000 Hz give 512 * 1000 / 48000,
// about 10.7. No latency gives 0, and a rate below 1 is replaced by the default project rate,
// which also avoids dividing by zero.
float AutomaticCompensationMs(int latencyFrames, int streamRate) {
    if (latencyFrames < 1) return 0.0f;
    const int rate = streamRate < 1 ? kDefaultProjectRate : streamRate;
    return static_cast<float>(latencyFrames) * 1000.0f / static_cast<float>(rate);
}

// Changes from MB to GB at 1024 MiB: 1536 MiB reads "1.5 GB", while 512 MiB reads "512 MB". Only a
// count of exactly 1 drops the plural s, so 0 reads "0 exports".
std::string ExportHistoryText(int count, uint64_t totalBytes) {
    const char* plural = count == 1 ? "" : "s";
    const double mib = static_cast<double>(totalBytes) / kMiB;
    char text[96];
    if (mib >= 1024.0)
        std::snprintf(text, sizeof text, "Export history: %d export%s, %.1f GB", count, plural,
                      static_cast<double>(totalBytes) / kGiB);
    else
        std::snprintf(text, sizeof text, "Export history: %d export%s, %.0f MB", count, plural, mib);
    return text;
}

// Whole-number division rounds down, so each unit holds until the next is complete: 119 seconds is
// 1 min, 7199 is 1 h and 172799 is still 1 day.
std::string LastCheckedText(int64_t secondsSince) {
    const long long s = secondsSince;
    char text[64];
    if (s <= 59)
        std::snprintf(text, sizeof text, "Last checked just now");
    else if (s <= 3599)
        std::snprintf(text, sizeof text, "Last checked %lld min ago", s / 60);
    else if (s <= 86399)
        std::snprintf(text, sizeof text, "Last checked %lld h ago", s / 3600);
    else
        std::snprintf(text, sizeof text, "Last checked %lld day%s ago", s / 86400, s / 86400 == 1 ? "" : "s");
    return text;
}

ExportHistoryCache& GetExportHistoryCache() {
    // Made on the first call and kept for the whole run, so all callers share one listing and one
    // refresh time.
    static ExportHistoryCache cache;
    return cache;
}

void LimitSettingsComboPopup(float comboWidth, float contentWidth) {
    // The popup may grow from the combo's width to the content's, with no limit on height. The max
    // keeps the upper bound from falling below the lower one: a combo of 200 in content of 180
    // gives 200 for both.
    ImGui::SetNextWindowSizeConstraints(ImVec2(comboWidth, 0.0f), ImVec2(std::max(comboWidth, contentWidth), FLT_MAX));
}

void DrawSettingsSectionBreak(const char* title) {
    Space(6.0f);
    ImGui::Separator();
    Space(4.0f);
    DimText(title);
    Space(4.0f);
}

void DrawSettingsLowerSections(const UILayout& layout, float valueWidth) {
    // Scales with the font: at size 16 the number fields are 80 px wide.
    const float fieldWidth = kFieldWidthInFonts * layout.fontSize;
    const float contentWidth = layout.panelWidth - 32.0f;
    DrawSettingsSectionBreak("Picture");
    DrawPictureSection(fieldWidth);
    DrawSettingsSectionBreak("Workflow");
    DrawWorkflowSection(fieldWidth, contentWidth);
    DrawSettingsSectionBreak("Delivered files");
    DrawDeliverySection();
    DrawSettingsSectionBreak("Export Variations");
    DrawVariationsSection(fieldWidth, valueWidth, contentWidth);
    DrawSettingsSectionBreak("Demo Content");
    DrawDemoSection();
    DrawSettingsSectionBreak("Updates");
    DrawUpdatesSection();
}
