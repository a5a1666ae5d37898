/*
 * Builds the state on first call; posting overwrites its command slot, and taking copies then
 * empties that slot.
 */
#include "ui/UIState.h"

UIState& GetUIState() {
    static UIState state;
    return state;
}

void PostCommand(Command command, int32_t index) { GetUIState().pendingCommand = {command, index}; }

PostedCommand TakePendingCommand() {
    UIState& ui = GetUIState();
    const PostedCommand taken = ui.pendingCommand;
    ui.pendingCommand = {};
    return taken;
}
