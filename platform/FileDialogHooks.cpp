#include "platform/FileDialogHooks.h"

OpenFileDialogHook& GetOpenFileDialogHook() {
    static OpenFileDialogHook hook;
    return hook;
}
