// The scene menu and the background chooser of a scene.
#include <algorithm>
#include <cfloat>
#include <vector>

#include <imgui.h>

#include "build/Recipes.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/timeline/SceneEdits.h"
#include "ui/timeline/SceneLane.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
// Must match kSceneMenuPopup in SceneLane.cpp, where the popup is opened.
constexpr const char* kSceneMenuId = "##sceneCtx";
constexpr const char* kChooserId = "##sceneRecipe";
constexpr float kChooserWidthShare = 0.28f;
constexpr float kChooserMinWidth = 220.0f;
constexpr float kChooserWidthUnits = 17.0f;
constexpr float kChooserHeightShare = 0.5f;
constexpr float kChooserGap = 2.0f;
// Repeats the lane offset of SceneLane.cpp. If only one of them changes, the chooser no longer
// sits right below the lane.
constexpr float kLaneOffset = 25.0f;
constexpr int kRowAlpha = 220;
constexpr int kRemoveAlpha = 140;
constexpr int kCloseAlpha = 120, kCloseHoverAlpha = 40;
constexpr int kHeadingAlpha = 120;
constexpr int kEmptyFillRow = 100, kEmptyBedRow = 101;
// A recipe's row number is this base plus its index in the full list, so recipe 3 is 1003 as a
// fill and 2003 as a bed. The two ranges stay apart for up to 1000 recipes.
constexpr int kFillRecipeRows = 1000, kBedRecipeRows = 2000;

bool ValidScene(const ProjectModel& model, int s) { return s >= 0 && static_cast<size_t>(s) < model.scenes.size(); }

// A cross drawn as a selectable of the glyph's width, right-aligned on the line.
bool CrossButton(const char* id, int alpha, const char* tooltip) {
    const ThemePalette& p = GetThemePalette();
    const float width = ImGui::CalcTextSize(kGlyphCross).x;
    // SameLine takes zero as "right after the previous item", so in a window narrower than the
    // glyph the cross follows the text instead of getting a negative offset.
    ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - width));
    ImGui::PushStyleColor(ImGuiCol_Text, ColorWithAlpha(p.textDim, alpha));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ColorWithAlpha(p.textDim, kCloseHoverAlpha));
    // All crosses share the same glyph as their label, so the ID has to come from the caller.
    ImGui::PushID(id);
    const bool clicked = ImGui::Selectable(kGlyphCross, false, ImGuiSelectableFlags_None, ImVec2(width, 0.0f));
    ImGui::PopID();
    ImGui::PopStyleColor(2);
    if (ImGui::IsItemHovered()) WrappedTooltip(tooltip);
    return clicked;
}

void RecipeRows(ProjectContext& ctx, int scene, int32_t shape, const char* heading, int firstRow) {
    const std::vector<EventPreset>& recipes = GetRecipeList();
    // Checked first so that a shape without recipes shows no heading either.
    const bool any = std::any_of(recipes.begin(), recipes.end(), [&](const EventPreset& r) { return r.shape == shape; });
    if (!any) return;
    ImGui::Spacing();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ColorWithAlpha(GetThemePalette().textDim, kHeadingAlpha)), "%s",
                       heading);
    for (size_t i = 0; i < recipes.size(); ++i) {
        if (recipes[i].shape != shape) continue;
        if (IconSelectable(ShapeGlyph(shape), recipes[i].name, false, firstRow + static_cast<int>(i)))
            PlaceRecipeAsSceneBackground(ctx, scene, recipes[i]);
    }
}

// Call only between BeginPopup and EndPopup, because CloseCurrentPopup acts on the popup being
// built. Both fields are reset so that the same scene can be chosen again.
void CloseChooser(UIState& ui) {
    ui.backgroundScene = -1;
    ui.backgroundPopupOpenedFor = -1;
    ImGui::CloseCurrentPopup();
}
}  // namespace

void DrawSceneMenu(ProjectContext& ctx, TimelineFrame& f) {
    UIState& ui = *f.ui;
    ProjectModel& model = *f.model;
    const PopupStyleScope style;
    // ImGui wants EndPopup only after a BeginPopup that returned true, so a closed menu leaves
    // here.
    if (!ImGui::BeginPopup(kSceneMenuId)) return;
    const SceneMenuItems items = SceneMenuState(ui, model);
    if (ImGui::MenuItem("New Scene from Work Area", nullptr, false, items.newFromWorkArea))
        CreateSceneFromRange(ctx, ui, model, ui.workAreaIn, ui.workAreaOut, FixedTextView(ui.sceneKeywords), true);
    if (ImGui::MenuItem("Split Scene at Playhead", nullptr, false, items.split)) SplitSelectedScene(ctx, ui, model);
    if (ImGui::MenuItem("Rename", nullptr, false, items.rename)) StartSceneRename(ui, model, ui.selectedScene, false);
    if (ImGui::MenuItem("Set Background\xE2\x80\xA6", nullptr, false, items.background))
        ui.backgroundScene = ui.selectedScene;
    ImGui::Separator();
    {
        const ListRowStyleScope danger;
        if (ImGui::MenuItem("Delete Scene", nullptr, false, items.remove)) {
            RemoveSceneAndBackgrounds(ctx, ui, ui.selectedScene);
            // The deletion happens in the middle of frame f, so its layers are clamped before
            // anything else uses them.
            f.ClampDrawableLayers();
        }
    }
    ImGui::EndPopup();
}

void DrawSceneBackgroundChooser(ProjectContext& ctx, TimelineFrame& f) {
    UIState& ui = *f.ui;
    ProjectModel& model = *f.model;
    const int scene = ui.backgroundScene;
    // Covers both an idle chooser, where the index is -1, and a scene that was deleted while its
    // chooser was open.
    if (!ValidScene(model, scene)) {
        ui.backgroundScene = -1;
        ui.backgroundPopupOpenedFor = -1;
        return;
    }
    // Opens the popup once per request. Calling OpenPopup every frame would bring the chooser
    // straight back after a click outside had closed it.
    if (scene != ui.backgroundPopupOpenedFor) {
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const float x = std::max(f.laneX, f.TimeToX(model.scenes[scene].inTime));
        // The width follows the font but is capped by a share of the display. At 1920 px with a 16
        // px font it is min(537.6, max(220, 272)) = 272; at 800 px the share of 224 wins.
        const float width =
            std::min(kChooserWidthShare * display.x, std::max(kChooserMinWidth, kChooserWidthUnits * ImGui::GetFontSize()));
        ImGui::SetNextWindowPos(ImVec2(x, f.y0 + kLaneOffset + f.sceneLaneHeight + kChooserGap), ImGuiCond_Appearing);
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, kChooserHeightShare * display.y));
        ImGui::OpenPopup(kChooserId);
        ui.backgroundPopupOpenedFor = scene;
    }
    const PopupStyleScope style;
    // A false result means the popup was dismissed, for example by a click outside. Clearing the
    // state lets the next request open it again.
    if (!ImGui::BeginPopup(kChooserId, ImGuiWindowFlags_AlwaysAutoResize)) {
        ui.backgroundScene = -1;
        ui.backgroundPopupOpenedFor = -1;
        return;
    }
    const ThemePalette& p = GetThemePalette();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(p.textDim), "Background - %s", model.scenes[scene].name);
    // Comes before BeginDisabled, so the chooser can still be closed while other work is running.
    bool close = CrossButton("##closescenerec", kCloseAlpha, "Done");
    // Read once, so the rows and the removal at the end follow the same answer throughout the
    // frame.
    const bool busy = IsBusyOrExporting();
    ImGui::BeginDisabled(busy);
    int removal = -1, rows = 0;
    for (size_t i = 0; i < model.events.size(); ++i) {
        const SyncEvent& e = model.events[i];
        // Of all events, only fills linked to this scene are its backgrounds.
        if (!e.sceneFill || e.sceneLink != scene) continue;
        ++rows;
        // Each row's cross uses the same ID string, so the event index tells them apart.
        ImGui::PushID(static_cast<int>(i));
        const char* label = e.presetName[0] != '\0' ? e.presetName : EventShortLabel(model, e);
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(ColorWithAlpha(p.text, kRowAlpha)), "%s  %s",
                           ShapeGlyph(e.shape), label);
        if (CrossButton("##rmbg", kRemoveAlpha, "Remove background")) removal = static_cast<int>(i);
        ImGui::PopID();
    }
    if (rows > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
    }
    if (IconSelectable(ShapeGlyph(ShapeFill), "Empty Fill", false, kEmptyFillRow))
        AddEmptySceneBackground(ctx, scene, ShapeFill);
    if (IconSelectable(ShapeGlyph(ShapeBed), "Empty Bed", false, kEmptyBedRow)) AddEmptySceneBackground(ctx, scene, ShapeBed);
    RecipeRows(ctx, scene, ShapeFill, "FILL RECIPES", kFillRecipeRows);
    RecipeRows(ctx, scene, ShapeBed, "BED RECIPES", kBedRecipeRows);
    ImGui::EndDisabled();
    // The row is only noted in the loop and passed on here as an index into model.events, so the
    // list does not change while it is being walked.
    if (removal >= 0 && !busy) ui.pendingBackgroundRemoval = removal;
    // Escape takes the same way out as the cross, so that the chooser's state is reset along with
    // the popup.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) close = true;
    if (close) CloseChooser(ui);
    ImGui::EndPopup();
}
