#pragma once
// The recipe preview render thread that saving a recipe starts. Thin for
// now: it has no stop flag and ends by itself; shutdown joins it.
#include <thread>

std::thread& GetRecipePreviewThread();
