#include "ui/UIState.h"

UIState& GetUIState() {
    static UIState state;
    return state;
}
