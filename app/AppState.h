#pragma once
// The model and the library collection live with the interface, which reads
// them directly; the shell keeps this name for them.
#include "ui/AppState.h"
