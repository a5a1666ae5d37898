#pragma once
// Style scopes: each pushes toolkit style variables, colours and perhaps a
// font when constructed and pops exactly those when destroyed, so the
// toolkit's stacks stay balanced on every way out of a block, an exception
// included. Colours are read from the theme at construction. The last three
// save and restore the frame-skin painter's state instead.
#include <cstdint>

// Pops a fixed number of colours and variables when it ends.
class StylePushes {
public:
    StylePushes(const StylePushes&) = delete;
    StylePushes& operator=(const StylePushes&) = delete;

protected:
    StylePushes() = default;
    ~StylePushes() { PopAll(); }
    // Pops what was counted, once.
    void PopAll();
    int colours_ = 0;
    int vars_ = 0;
};

// Roomier combo box and its popup.
class ComboStyleScope : StylePushes {
public:
    ComboStyleScope();
};

// A destructive menu row (Delete) in the danger colours.
class ListRowStyleScope : StylePushes {
public:
    ListRowStyleScope();
};

// A text button in secondary text with a dim hover.
class DimTextButtonStyleScope : StylePushes {
public:
    DimTextButtonStyleScope();
};

// No toolkit rectangle over a drop zone.
class NoDropHighlightScope : StylePushes {
public:
    NoDropHighlightScope();
};

// Square padding (the vertical padding in force) on a lighter face.
class RaisedButtonStyleScope : StylePushes {
public:
    RaisedButtonStyleScope();
};

// Buttons without a background.
class FlatButtonStyleScope : StylePushes {
public:
    FlatButtonStyleScope();
};

// Popup spacing and the small font (when loaded).
class PopupStyleScope : StylePushes {
public:
    PopupStyleScope();
    ~PopupStyleScope();

private:
    bool fontPushed_ = false;
};

// Buttons in the frame colours.
class ButtonStyleScope : StylePushes {
public:
    ButtonStyleScope();
};

// The primary action's button.
class PrimaryButtonStyleScope : StylePushes {
public:
    PrimaryButtonStyleScope();
};

// Buttons in the accent colours with slightly rounded corners.
class AccentButtonStyleScope : StylePushes {
public:
    AccentButtonStyleScope();
};

// The styled tooltip: its spacing, colours and the regular small font
// whatever the bold setting says.
class TooltipStyleScope : StylePushes {
public:
    TooltipStyleScope();
    ~TooltipStyleScope();

private:
    bool fontPushed_ = false;
};

// Installs the frame-skin painter and skins every widget of the block on a
// surface of baseColor (0 = the panel background).
class WidgetSkinScope {
public:
    explicit WidgetSkinScope(uint32_t baseColor);
    ~WidgetSkinScope();
    WidgetSkinScope(const WidgetSkinScope&) = delete;
    WidgetSkinScope& operator=(const WidgetSkinScope&) = delete;

private:
    bool savedEnabled_;
    uint32_t savedBase_;
};

// Another surface colour for the block's skinned widgets.
class SkinColorScope {
public:
    explicit SkinColorScope(uint32_t baseColor);
    ~SkinColorScope();
    SkinColorScope(const SkinColorScope&) = delete;
    SkinColorScope& operator=(const SkinColorScope&) = delete;

private:
    uint32_t savedBase_;
};

// true draws the block's buttons pressed (toggle buttons that are on).
class SkinFlagScope {
public:
    explicit SkinFlagScope(bool toggled);
    ~SkinFlagScope();
    SkinFlagScope(const SkinFlagScope&) = delete;
    SkinFlagScope& operator=(const SkinFlagScope&) = delete;

private:
    bool savedToggled_;
};
