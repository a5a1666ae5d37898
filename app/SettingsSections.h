#pragma once
// The settings page below its Audio section: Picture, Workflow, Delivered
// files, Export Variations, Demo Content and Updates. Every control writes
// its preference at once; the values are read live each frame.
#include <cstdint>
#include <string>

#include "ledger/LedgerStore.h"

struct UILayout;

// Draws the six sections inside the page's scrolling child, each after its
// section break. valueWidth is the page's width for value combos.
void DrawSettingsLowerSections(const UILayout& layout, float valueWidth);

// Between two sections: space, a separator, space, the dimmed title, space.
void DrawSettingsSectionBreak(const char* title);

// The next combo's popup: between its own width and the content width.
void LimitSettingsComboPopup(float comboWidth, float contentWidth);

inline constexpr int kAutoSaveChoiceCount = 6;
inline constexpr int kAutoSaveChoiceSeconds[kAutoSaveChoiceCount] = {60, 120, 300, 600, 900, 1800};
inline constexpr const char* kAutoSaveChoiceLabels[kAutoSaveChoiceCount] = {"1 min",  "2 min",  "5 min",
                                                                           "10 min", "15 min", "30 min"};
// The first choice within 1 s of the interval, else "5 min".
int AutoSaveChoiceIndex(float intervalSeconds);

// The output latency in milliseconds (the rate taken as 48 kHz when unknown).
float AutomaticCompensationMs(int latencyFrames, int streamRate);

// "Export history: 3 exports, 1.2 GB" (MB below 1024 MiB).
std::string ExportHistoryText(int count, uint64_t totalBytes);

// "Last checked 5 min ago" for a check that long ago.
std::string LastCheckedText(int64_t secondsSince);

// The export history as last read; the first draw reads it.
struct ExportHistoryCache {
    double refreshedAt = -1.0e30;  // interface clock
    LedgerFolderStats stats;
};
ExportHistoryCache& GetExportHistoryCache();
