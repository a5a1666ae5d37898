#pragma once

struct ProjectContext;
// The Library tab panel; it takes the audio files dropped over it.
struct ImDrawList;
struct UILayout;

// The scan card's progress bar: the track's width, which the fill covers by progress.
inline constexpr float kScanProgressBarWidth = 80.0f;

void DrawLibraryTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);
