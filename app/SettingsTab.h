#pragma once

struct ProjectContext;
// The Settings tab: a page of sections applied the moment a control changes
// and saved to the preferences at once.
struct UILayout;

void DrawSettingsTab(ProjectContext& ctx, const UILayout& layout);
