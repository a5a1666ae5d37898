#pragma once

struct ProjectContext;
// Turning trace candidates into project events: the Trace tab's import of
// every included candidate of the sources in use, the import of the items
// picked on the trace lane, and the recipe the import applies.

// count values of the trace frames' composite over [start, end]; 1.0 each
// with fewer than two frames.
void SampleTraceCurve(float start, float end, float* out, int count);

// One undo step: the included, threshold-passing traced events and the
// included markers inside the work area become events (with the chosen
// recipe), marker scenes become scenes, and the project grows to hold them.
void ImportTraceCandidates(ProjectContext& ctx);
// One undo step: the picked items that are included become events, whatever
// the threshold and the work area.
void ImportPickedTraceItems(ProjectContext& ctx);

// The recipe the import applies: -1 none. Choosing one also gives its weight
// centre to every included candidate.
void ChooseTraceRecipe(int index);
