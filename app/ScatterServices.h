#pragma once
// Connects the Scatter re-render queue, the live view, the layer-count field
// and the seed recovery to the application state and the engine.

// Once at start-up.
void InstallScatterServices();

// Once per frame on the interface thread: the engine's cache rebuild step.
void StepScatterServices();

// At quit, after the other workers: stops and joins the "Scatter worker".
void StopScatterServices();
