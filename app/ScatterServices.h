#pragma once

struct ProjectContext;
// Connects the Scatter re-render queue, the live view, the layer-count field
// and the seed recovery to the application state and the engine.

// Once at start-up.
void InstallScatterServices(ProjectContext& ctx);

// Once per frame on the interface thread: the engine's cache rebuild step.
void StepScatterServices(ProjectContext& ctx);

// At quit, after the other workers: stops and joins the "Scatter worker".
void StopScatterServices();
