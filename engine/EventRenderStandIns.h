#pragma once
// Per-frame event render services, stand-ins until the render queue exists.

// Starts the queued event renders as busy work.
void ProcessPendingEventCache();
// Applies a finished background event render and starts the next one.
void ServicePendingEventRender();
