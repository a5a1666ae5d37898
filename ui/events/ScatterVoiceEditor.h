#pragma once
// The inspector's Scatter voice editor: the weight column, the plot of the
// simulated hits with the voice and attack switches, and the row of the
// voice's four parameter fields. Interface thread only.
#include <cstdint>

#include <imgui.h>

#include "core/SyncEvent.h"
#include "edits/ScatterEdits.h"  // ScatterAttackIndex

struct ProjectContext;

// One parameter field of the row.
struct ScatterField {
    const char* name;    // tooltip
    const char* id;
    float SyncEvent::*value;
    float lowest, highest;
    const char* wide;    // format of the shown value
    const char* narrow;
    float scale;         // shown = value × scale
    float speed;         // value units per pixel
    bool logarithmic;
};
// The four fields of a voice, left to right: Throw, Bounce, Float, Length
// (Fall: any voice but 1) or Life, Float, Speed, Length (Swarm).
const ScatterField* ScatterFieldsForVoice(int voice);
constexpr int kScatterFieldCount = 4;
// The value a shown value stores: not a number or below the range gives the
// lowest, above it the highest.
float ScatterFieldStore(const ScatterField& field, float shown);

// Paints the four corners outside a quarter circle of the radius in one
// colour, so a square-cornered drawing beneath looks rounded; nothing for a
// radius of 0.5 or less.
void DrawCornerFillets(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float radius, uint32_t colour);

// The box at pos of size: the weight column and the hit plot; alpha scales
// every alpha it draws.
void DrawScatterVoiceEditor(ProjectContext& ctx, SyncEvent& event, int eventIndex, ImDrawList* drawList, const ImVec2& pos,
                            const ImVec2& size, float alpha);
// The row of four fields at pos, width wide.
void DrawScatterParams(ProjectContext& ctx, SyncEvent& event, int eventIndex, const ImVec2& pos, float width);
