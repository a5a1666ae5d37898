#include "platform/FileDialogHooks.h"

namespace {

constexpr size_t kMaxExtensionLength = 63;

std::string_view Trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

OpenFileDialogHook& GetOpenFileDialogHook() {
    static OpenFileDialogHook hook;
    return hook;
}

SaveFileDialogHook& GetSaveFileDialogHook() {
    static SaveFileDialogHook hook;
    return hook;
}

std::string FileDialogPattern(std::string_view extensions) {
    std::string pattern;
    while (!extensions.empty()) {
        size_t comma = extensions.find(',');
        std::string_view item = Trimmed(extensions.substr(0, comma));
        extensions = comma == std::string_view::npos ? std::string_view{} : extensions.substr(comma + 1);
        if (item.empty()) continue;
        if (!pattern.empty()) pattern += ';';
        pattern += "*.";
        pattern += item.substr(0, kMaxExtensionLength);
    }
    return pattern;
}

std::string ExportNameProposal(std::string_view projectPath) {
    if (projectPath.empty()) return "Untitled";
    size_t slash = projectPath.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? projectPath : projectPath.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}
