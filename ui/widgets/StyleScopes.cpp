/*
 * Changes the toolkit's style, its font or the frame skin for as long as a scope object lives.
 * Constructors push colours and variables through small helpers that count the pushes, and PopAll
 * takes off that number. Fonts are tracked by a flag of their own, because a missing font is not
 * pushed. The skin scopes push nothing: they save shared skin variables and put the old values
 * back. Since these are stacks or saved values, scopes must end in the reverse order of their
 * creation.
 */
#include "ui/widgets/StyleScopes.h"

#include <imgui.h>

#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"

namespace {

// The counter must be the one for colours: PopAll pops colours and variables from separate stacks
// by these numbers.
void Colour(ImGuiCol role, uint32_t colour, int* count) {
    ImGui::PushStyleColor(role, colour);
    ++*count;
}

void Var(ImGuiStyleVar var, float value, int* count) {
    ImGui::PushStyleVar(var, value);
    ++*count;
}

void Var(ImGuiStyleVar var, ImVec2 value, int* count) {
    ImGui::PushStyleVar(var, value);
    ++*count;
}

constexpr float kAccentButtonRounding = 3.0f;

}  // namespace

// Setting the counters to zero makes a second call pop nothing, as after the explicit call in
// PopupStyleScope's destructor.
void StylePushes::PopAll() {
    if (colours_ > 0) ImGui::PopStyleColor(colours_);
    if (vars_ > 0) ImGui::PopStyleVar(vars_);
    colours_ = vars_ = 0;
}

ComboStyleScope::ComboStyleScope() {
    const ThemePalette& p = GetThemePalette();
    Var(ImGuiStyleVar_WindowPadding, ImVec2(10, 8), &vars_);
    Var(ImGuiStyleVar_PopupRounding, 6.0f, &vars_);
    Var(ImGuiStyleVar_FramePadding, ImVec2(10, 4), &vars_);
    Colour(ImGuiCol_PopupBg, PopupFill(), &colours_);
    Colour(ImGuiCol_Button, p.frameBg, &colours_);
    Colour(ImGuiCol_ButtonHovered, p.frameBgHovered, &colours_);
}

// Row text and hovered fill take the theme's danger colours; the fill of a selected or pressed row
// is left as it was.
ListRowStyleScope::ListRowStyleScope() {
    const ThemePalette& p = GetThemePalette();
    Colour(ImGuiCol_Text, p.dangerText, &colours_);
    Colour(ImGuiCol_HeaderHovered, p.dangerBg, &colours_);
}

// The hover fill is at about half strength (0x80) and the label at about 70 percent (0xB3).
DimTextButtonStyleScope::DimTextButtonStyleScope() {
    const ThemePalette& p = GetThemePalette();
    Colour(ImGuiCol_ButtonHovered, ColorWithAlpha(p.textDim, 0x80), &colours_);
    Colour(ImGuiCol_Text, ColorWithAlpha(p.textSecondary, 0xB3), &colours_);
}

NoDropHighlightScope::NoDropHighlightScope() { Colour(ImGuiCol_DragDropTarget, kTransparentColor, &colours_); }

RaisedButtonStyleScope::RaisedButtonStyleScope() {
    const ThemePalette& p = GetThemePalette();
    // Read before the push below, so it is the surrounding style's value; a padding of 8 by 4
    // becomes 4 by 4.
    const float pad = ImGui::GetStyle().FramePadding.y;
    Var(ImGuiStyleVar_FramePadding, ImVec2(pad, pad), &vars_);
    Var(ImGuiStyleVar_FrameRounding, 3.0f, &vars_);
    Colour(ImGuiCol_Button, p.frameBgHovered, &colours_);
    Colour(ImGuiCol_ButtonHovered, p.frameBgActive, &colours_);
    Colour(ImGuiCol_ButtonActive, p.frameBgActive, &colours_);
    Colour(ImGuiCol_Text, p.text, &colours_);
}

FlatButtonStyleScope::FlatButtonStyleScope() {
    Colour(ImGuiCol_Button, kTransparentColor, &colours_);
    Colour(ImGuiCol_ButtonHovered, kTransparentColor, &colours_);
    Colour(ImGuiCol_ButtonActive, kTransparentColor, &colours_);
    Colour(ImGuiCol_Text, GetThemePalette().textSecondary, &colours_);
}

PopupStyleScope::PopupStyleScope() {
    // Without a small font the current one stays, and the destructor pops none.
    if (ImFont* font = GetFontSet().fontSmall) {
        ImGui::PushFont(font);
        fontPushed_ = true;
    }
    Var(ImGuiStyleVar_WindowPadding, ImVec2(10, 10), &vars_);
    Var(ImGuiStyleVar_WindowRounding, 6.0f, &vars_);
    Var(ImGuiStyleVar_PopupRounding, 6.0f, &vars_);
    Var(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6), &vars_);
    Var(ImGuiStyleVar_FramePadding, ImVec2(8, 6), &vars_);
    Colour(ImGuiCol_PopupBg, PopupFill(), &colours_);
}

PopupStyleScope::~PopupStyleScope() {
    PopAll();
    if (fontPushed_) ImGui::PopFont();
}

ButtonStyleScope::ButtonStyleScope() {
    const ThemePalette& p = GetThemePalette();
    Colour(ImGuiCol_Button, p.frameBg, &colours_);
    Colour(ImGuiCol_ButtonHovered, p.frameBgHovered, &colours_);
    Colour(ImGuiCol_ButtonActive, p.frameBgActive, &colours_);
}

PrimaryButtonStyleScope::PrimaryButtonStyleScope() {
    const ThemePalette& p = GetThemePalette();
    Colour(ImGuiCol_Button, p.primaryButton, &colours_);
    Colour(ImGuiCol_ButtonHovered, p.primaryButtonHovered, &colours_);
    Colour(ImGuiCol_ButtonActive, p.frameBg, &colours_);
    Colour(ImGuiCol_Text, p.primaryButtonText, &colours_);
    Var(ImGuiStyleVar_FrameRounding, 3.0f, &vars_);
}

// The held colour is not set, so it stays that of the surrounding style.
AccentButtonStyleScope::AccentButtonStyleScope() {
    const ThemePalette& p = GetThemePalette();
    Colour(ImGuiCol_Button, p.accent, &colours_);
    Colour(ImGuiCol_ButtonHovered, p.accentActive, &colours_);
    Colour(ImGuiCol_Text, p.textOnAccent, &colours_);
    Var(ImGuiStyleVar_FrameRounding, kAccentButtonRounding, &vars_);
}

TooltipStyleScope::TooltipStyleScope() {
    const ThemePalette& p = GetThemePalette();
    Var(ImGuiStyleVar_WindowPadding, ImVec2(10, 7), &vars_);
    Var(ImGuiStyleVar_WindowRounding, 5.0f, &vars_);
    Colour(ImGuiCol_PopupBg, PopupFill(), &colours_);
    Colour(ImGuiCol_Text, p.text, &colours_);
    // Tooltips stay in the regular weight whatever the bold setting says.
    const FontSet& fonts = GetFontSet();
    // Slot 0 is read without asking boldFonts; the keyword box takes slot 1 when that is set.
    if (ImFont* font = fonts.regular[fonts.preset][0]) {
        ImGui::PushFont(font);
        fontPushed_ = true;
    }
}

TooltipStyleScope::~TooltipStyleScope() {
    if (fontPushed_) ImGui::PopFont();
}

// The initialisers save the old values before the body replaces them, so nested scopes unwind to
// the outer colour. The hook stays installed afterwards; the enabled flag and the base colour are
// what is put back.
WidgetSkinScope::WidgetSkinScope(uint32_t baseColor) : savedEnabled_(skinEnabled), savedBase_(skinBaseColor) {
    frameHook = &DrawSkinnedFrame;
    skinEnabled = true;
    skinBaseColor = baseColor;
}

WidgetSkinScope::~WidgetSkinScope() {
    skinEnabled = savedEnabled_;
    skinBaseColor = savedBase_;
}

SkinColorScope::SkinColorScope(uint32_t baseColor) : savedBase_(skinBaseColor) { skinBaseColor = baseColor; }

SkinColorScope::~SkinColorScope() { skinBaseColor = savedBase_; }

SkinFlagScope::SkinFlagScope(bool toggled) : savedToggled_(skinToggled) { skinToggled = toggled; }

SkinFlagScope::~SkinFlagScope() { skinToggled = savedToggled_; }
