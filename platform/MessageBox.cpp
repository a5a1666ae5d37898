#include "platform/MessageBox.h"

#include "platform/Spawn.h"

MessageBoxHook& GetMessageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

bool ShowMessageBox(const std::string& title, const std::string& text, MessageBoxKind kind) {
    if (MessageBoxHook& hook = GetMessageBoxHook()) {
        hook(title, text, kind);
        return true;
    }
    bool error = kind == MessageBoxKind::Error;
    if (RunProgram({"zenity", error ? "--error" : "--warning", "--no-markup", "--title", title, "--text", text}))
        return true;
    return RunProgram({"kdialog", "--title", title, error ? "--error" : "--sorry", text});
}
