#pragma once
// The edit gate: model edits in core and project ask it before changing
// anything while busy work or an export runs.

// True (with a 3 s toast saying why) while busy work or an export runs; the
// caller then changes nothing.
bool RefuseEditWhileBusy();
