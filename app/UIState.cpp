/*
 * Hands its callers one shared interface state, built on first use.
 */
#include "app/UIState.h"

UIState& GetUIState() {
    static UIState state;
    return state;
}
