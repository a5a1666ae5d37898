/*
 * Shows a message through an external dialog program, with a second one as fallback, and turns
 * typographic punctuation into ASCII on request.
 */
#include "platform/MessageBox.h"

#include "platform/Spawn.h"

namespace {

// A UTF-8 byte sequence and the ASCII text that takes its place.
struct PlainForm {
    std::string_view typographic;
    std::string_view plain;
};
constexpr PlainForm kPlainForms[] = {
    {"\xE2\x80\x9C", "\""}, {"\xE2\x80\x9D", "\""}, {"\xE2\x80\x98", "'"},   {"\xE2\x80\x99", "'"},
    {"\xE2\x80\x93", "-"},  {"\xE2\x80\x94", "-"},  {"\xE2\x80\xA6", "..."},
};

}  // namespace

std::string PlainTextForNativeBox(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        for (const PlainForm& form : kPlainForms) {
            // compare stops at the end of text, so a sequence cut off there does not match and its
            // bytes are copied unchanged.
            if (text.compare(i, form.typographic.size(), form.typographic) != 0) continue;
            out += form.plain;
            i += form.typographic.size();
            replaced = true;
            break;
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

MessageBoxHook& GetMessageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

bool ShowMessageBox(const std::string& title, const std::string& text, MessageBoxKind kind) {
    // A set hook counts as an acknowledged message, and no program is started.
    if (MessageBoxHook& hook = GetMessageBoxHook()) {
        hook(title, text, kind);
        return true;
    }
    bool error = kind == MessageBoxKind::Error;
    // --no-markup makes zenity show characters such as < and & literally.
    if (RunProgram({"zenity", error ? "--error" : "--warning", "--no-markup", "--title", title, "--text", text}))
        return true;
    return RunProgram({"kdialog", "--title", title, error ? "--error" : "--sorry", text});
}
