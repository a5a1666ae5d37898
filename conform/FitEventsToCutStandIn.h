#pragma once
// The fit of the events to the current cut and the model's switch for it,
// stand-ins until picture conform exists. The switch stays off.

bool FitToCutEnabled();
void SetFitToCutEnabled(bool on);
// Fits the events to the current cut.
void FitEventsToCut();
