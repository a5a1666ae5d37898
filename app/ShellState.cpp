#include "app/ShellState.h"

ShellState& GetShellState() {
    static ShellState state;
    return state;
}

int TakePendingCommand() {
    ShellState& s = GetShellState();
    int code = s.pendingCommand;
    s.pendingCommand = 0;
    return code;
}
