#pragma once
// The interface state moved below the shell, beside the panels that share it.
#include "ui/UIState.h"
