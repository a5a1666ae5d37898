#pragma once
// The settings page below its Audio section: Picture, Workflow, Delivered
// files, Export Variations, Demo Content and Updates.
struct UILayout;

// Draws the six sections inside the page's scrolling child, each after its
// section break. valueWidth is the page's width for value combos.
void DrawSettingsLowerSections(const UILayout& layout, float valueWidth);
