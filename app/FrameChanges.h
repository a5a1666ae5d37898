#pragma once
#include "ui/FrameChanges.h"

// The live detector over the model and the toolkit; first thing in DrawUI.
bool DetectFrameChanges(bool nonMoveInput);
