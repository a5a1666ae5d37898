/*
 * Draws a button with a popup of library checkboxes and keeps the choice as comma-joined text in
 * the caller's buffer. Drawing copies that text once at the start; the icon colour, tooltip and
 * ticks read the copy, while a click writes the buffer and makes the draw call return true. A tick
 * in the popup is turned into new text by the plain helper functions, which split the filter,
 * rebuild it from the listed names and make the row labels without touching the interface.
 */
#include "ui/library/PaletteFilter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "core/TextUtil.h"
#include "library/LibraryCollection.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"

namespace {
constexpr const char* kPaletteGlyph = "\xEE\x94\x9E";  // U+E51E
constexpr float kPopupWidthEm = 16.0f;
constexpr float kPopupMinWidth = 200.0f;
constexpr float kPopupMaxHeightShare = 0.45f;
constexpr float kHeaderButtonGap = 4.0f;
constexpr float kButtonRounding = 3.0f;
constexpr size_t kThousandFiles = 1000;

// Libraries that are switched off or whose folder is missing get no row, so they do not count when
// deciding whether everything is ticked.
bool Listed(const SFXLibrary& library) { return library.enabled && !library.folderMissing; }

// The buffer takes at most filterSize - 1 bytes of text plus the terminator, so 64 bytes hold 63
// of text. A size of zero or less writes nothing at all.
void WriteFilter(char* filter, int filterSize, const std::string& text) {
    if (filterSize <= 0) return;
    const size_t n = Utf8CutLength(text, static_cast<size_t>(filterSize) - 1);
    std::memcpy(filter, text.data(), n);
    filter[n] = '\0';
}

// The pop count must match the two pushes, or the colours leak into whatever is drawn next.
bool SmallTextButton(const char* label, uint32_t colour) {
    ImGui::PushStyleColor(ImGuiCol_Button, kTransparentColor);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const bool clicked = ImGui::SmallButton(label);
    ImGui::PopStyleColor(2);
    return clicked;
}
}  // namespace

std::vector<std::string> PaletteFilterItems(const std::string& filter) {
    std::vector<std::string> items;
    size_t start = 0;
    // The loop also runs with start equal to size(), which handles the tail; start then becomes
    // size() + 1 and the loop ends. " Foley ,,Rain" gives "Foley" and "Rain".
    while (start <= filter.size()) {
        size_t end = filter.find(',', start);
        if (end == std::string::npos) end = filter.size();
        std::string item = filter.substr(start, end - start);
        const size_t first = item.find_first_not_of(' ');
        if (first != std::string::npos) items.push_back(item.substr(first, item.find_last_not_of(' ') - first + 1));
        start = end + 1;
    }
    return items;
}

std::string ToggledPaletteFilter(const std::vector<std::string>& listed, const std::string& filter, size_t toggled,
                                 bool ticked) {
    const std::vector<std::string> items = PaletteFilterItems(filter);
    const bool all = filter.empty();
    std::string out;
    size_t included = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        // The toggled row takes its new state and the others keep their old one. With A, B and C
        // listed and an empty filter, unticking B gives "A,C"; ticking it again includes three of
        // three and gives "".
        const bool keep = i == toggled ? ticked
                                       : all || std::find(items.begin(), items.end(), listed[i]) != items.end();
        if (!keep) continue;
        if (included++ > 0) out += ',';
        out += listed[i];
    }
    return included == listed.size() ? std::string() : out;
}

std::string PaletteRowLabel(const std::string& name, size_t fileCount) {
    char count[32];
    // 999 files show as "999", 1000 as "1.0k" and 1234 as "1.2k".
    if (fileCount >= kThousandFiles)
        std::snprintf(count, sizeof count, "%.1fk", static_cast<double>(fileCount) / 1000.0);
    else
        std::snprintf(count, sizeof count, "%zu", fileCount);
    return name + "  (" + count + ")";
}

bool DrawPaletteFilter(const char* id, char* filter, int filterSize, const LibraryCollection& libraries,
                       float buttonSize, int idBase) {
    const ThemePalette& p = GetThemePalette();
    bool changed = false;
    const std::string atStart = filter;
    {
        const float pad = ImGui::GetStyle().FramePadding.y;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, pad));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kButtonRounding);
        ImGui::PushStyleColor(ImGuiCol_Button, p.frameBgHovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, p.frameBgActive);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, p.frameBgActive);
        ImGui::PushStyleColor(ImGuiCol_Text, atStart.empty() ? p.text : p.accent);
        const std::string label = std::string(kPaletteGlyph) + id;
        const bool clicked = buttonSize > 0.0f ? ImGui::Button(label.c_str(), ImVec2(buttonSize, buttonSize))
                                               : ImGui::SmallButton(label.c_str());
        ImGui::PopStyleColor(4);
        ImGui::PopStyleVar(2);
        // ImGui identifies a popup by the id stack as well as its name, so this call has to stay
        // at the same id level as BeginPopup below.
        if (clicked) ImGui::OpenPopup(id);
        if (ImGui::IsItemHovered()) {
            if (atStart.empty())
                WrappedTooltip("Palettes");
            else
                WrappedTooltipF("Palettes: %s", atStart.c_str());
            // A right click on the button chooses all palettes without opening the popup.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                WriteFilter(filter, filterSize, "");
                changed = true;
            }
        }
    }

    const float e = ImGui::GetFontSize();
    const float width = std::max(kPopupWidthEm * e, kPopupMinWidth);
    // The limits apply to the next window begun, so they are set after the tooltip and directly
    // before the popup. At a 12 px font the width is 200 rather than 192; at 14 px it is 224.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f),
                                        ImVec2(width, kPopupMaxHeightShare * ImGui::GetIO().DisplaySize.y));
    PopupStyleScope style;
    // With the popup closed the right click above may still have changed the filter, so changed is
    // returned rather than false.
    if (!ImGui::BeginPopup(id)) return changed;
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(p.text), "Palettes");
    const float allWidth = ImGui::CalcTextSize("All").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    const float noneWidth = ImGui::CalcTextSize("None").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - allWidth - kHeaderButtonGap - noneWidth);
    if (SmallTextButton("All", p.textSecondary)) {
        WriteFilter(filter, filterSize, "");
        changed = true;
    }
    ImGui::SameLine(0.0f, kHeaderButtonGap);
    if (SmallTextButton("None", p.textSecondary)) {
        WriteFilter(filter, filterSize, kNoPalettesFilter);
        changed = true;
    }
    ImGui::Separator();

    std::vector<std::string> listed;
    std::vector<size_t> counts;
    for (const SFXLibrary& library : libraries.libraries)
        if (Listed(library)) {
            listed.push_back(library.name);
            counts.push_back(library.files.size());
        }
    if (listed.empty()) ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(p.textSecondary), "No palettes loaded");
    const std::vector<std::string> items = PaletteFilterItems(atStart);
    for (size_t i = 0; i < listed.size(); ++i) {
        ImGui::PushID(idBase + static_cast<int>(i));
        // An empty filter ticks every row. The "~none~" text goes through the same search as a
        // plain item and leaves the rows it does not match unticked.
        bool ticked = atStart.empty() || std::find(items.begin(), items.end(), listed[i]) != items.end();
        if (ImGui::Checkbox(PaletteRowLabel(listed[i], counts[i]).c_str(), &ticked)) {
            WriteFilter(filter, filterSize, ToggledPaletteFilter(listed, filter, i, ticked));
            changed = true;
        }
        ImGui::PopID();
    }
    ImGui::EndPopup();
    return changed;
}
