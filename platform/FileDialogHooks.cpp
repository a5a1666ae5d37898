#include "platform/FileDialogHooks.h"

OpenFileDialogHook& GetOpenFileDialogHook() {
    static OpenFileDialogHook hook;
    return hook;
}

SaveFileDialogHook& GetSaveFileDialogHook() {
    static SaveFileDialogHook hook;
    return hook;
}
