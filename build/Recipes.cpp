/*
 * Holds the process-wide preset lists and menu flag as function statics, created on first use and
 * shared by reference.
 */
#include "build/Recipes.h"

std::vector<EventPreset>& GetRecipeList() {
    static std::vector<EventPreset> recipes;
    return recipes;
}

std::vector<RecipeChain>& GetChainList() {
    static std::vector<RecipeChain> chains;
    return chains;
}

std::atomic<bool>& RecipeMenusStale() {
    static std::atomic<bool> stale{false};
    return stale;
}
