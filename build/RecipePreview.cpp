#include "build/RecipePreview.h"

std::thread& GetRecipePreviewThread() {
    static std::thread thread;
    return thread;
}
