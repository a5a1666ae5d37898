#include "build/Recipes.h"

std::vector<EventPreset>& GetRecipeList() {
    static std::vector<EventPreset> recipes;
    return recipes;
}

std::vector<EventChain>& GetChainList() {
    static std::vector<EventChain> chains;
    return chains;
}
