#pragma once

struct ProjectContext;
// The two flat tabs that switch the inspector's lower area between the
// event list (EVENTS) and the material panel (MATERIAL).

// Opens the MATERIAL face: it shows, takes the keyboard into its search box
// and refreshes its results.
void ShowMaterialFace(ProjectContext& ctx);
// Back to the event list; the preview falls silent.
void ShowEventsFace(ProjectContext& ctx);

// Draws both tabs at the cursor, leaves the cursor on the line below and
// returns the x (screen) 4 pixels right of the second tab. A press switches.
float DrawFaceTabs(ProjectContext& ctx);
