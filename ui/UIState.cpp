#include "ui/UIState.h"

UIState& GetUIState() {
    static UIState state;
    return state;
}

int TakePendingCommand() {
    UIState& ui = GetUIState();
    const int code = ui.pendingCommand;
    ui.pendingCommand = 0;
    return code;
}
