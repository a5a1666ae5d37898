/*
 * Asks the user for files and folders through a desktop dialog program or, when none can be run,
 * through the browser installed in the hook table. Each public dialog prepares the same question
 * in three forms, two argument lists and one browser request, and passes them to one routine that
 * picks who asks. That routine returns a path or an empty string, and the callers then add what
 * their dialog needs, such as a missing extension. The text helpers turn a comma-separated
 * extension list into the filter forms these askers expect. The folder of the last in-app answer
 * is kept for the run and shared by all dialogs.
 */
#include "platform/FileDialogHooks.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Spawn.h"

namespace {

constexpr size_t kMaxExtensionLength = 63;

// The result is a view into the caller's text, so it is valid only as long as that text.
std::string_view Trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Who answered a dialog.
enum class DialogAsker { kNone, kZenity, kKdialog, kInApp };

// Runs the first dialog program found (its answer without the line end),
// else the in-app browser; asker (when given) says which one answered.
std::string AskDesktop(const std::vector<std::string>& zenity, const std::vector<std::string>& kdialog,
                       const FileBrowserRequest& inApp, DialogAsker* asker = nullptr) {
    // Gives asker a place to point to when the caller passes none, so the code below can write
    // through it without testing.
    DialogAsker ignored = DialogAsker::kNone;
    if (asker == nullptr) asker = &ignored;
    *asker = DialogAsker::kNone;
    for (const std::vector<std::string>* args : {&zenity, &kdialog}) {
        std::string answer;
        int status = -1;
        // Only a program that could not be run hands the question on to the next one.
        if (!RunProgram(*args, &answer, &status)) continue;
        *asker = args == &zenity ? DialogAsker::kZenity : DialogAsker::kKdialog;
        // A program that ran and ended with an error status, as on Cancel, settles the question.
        // Going on would show a user who has just cancelled a second dialog.
        if (status != 0) return {};
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        return answer;
    }
    if (const auto& browser = GetPlatformHooks().inAppFileBrowser) {
        *asker = DialogAsker::kInApp;
        // The dialog programs remember where the user last went; the browser
        // does the same for the run, so a second export starts beside the first.
        static std::string lastFolder;
        FileBrowserRequest request = inApp;
        // A folder set by the caller wins over the remembered one. On the first use both may be
        // empty, and the browser then picks its own start.
        if (request.folder.empty()) request.folder = lastFolder;
        std::string answer = browser(request);
        const size_t slash = answer.rfind('/');
        // "/mix/a.wav" leaves "/mix" and "/a.wav" leaves "/". A cancelled dialog returns no slash,
        // so the remembered folder stays.
        if (slash != std::string::npos) lastFolder = slash == 0 ? "/" : answer.substr(0, slash);
        return answer;
    }
    return {};
}

bool IsExistingFile(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(std::filesystem::u8path(path), ec);
    // Links are followed, so a link to a file counts as a file. An error while asking counts as no
    // file.
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

FileBrowserRequest BrowserRequest(std::string title, FileBrowserMode mode, std::vector<std::string> extensions = {},
                                  std::string proposedName = {}) {
    FileBrowserRequest request;
    request.title = std::move(title);
    request.mode = mode;
    request.extensions = std::move(extensions);
    request.proposedName = std::move(proposedName);
    return request;
}

// Space-separated globs, as both dialog programs take them.
std::string Globs(std::string_view extensions) {
    // Starts from the pattern joined by ';' and swaps the separators: "wav,aif" becomes
    // "*.wav;*.aif" and then "*.wav *.aif".
    std::string globs = FileDialogPattern(extensions);
    for (char& c : globs)
        if (c == ';') c = ' ';
    return globs;
}

}  // namespace

OpenFileDialogHook& GetOpenFileDialogHook() { return GetPlatformHooks().openFile; }

SaveFileDialogHook& GetSaveFileDialogHook() { return GetPlatformHooks().saveFile; }

std::vector<std::string> FileDialogExtensions(std::string_view extensions) {
    std::vector<std::string> items;
    while (!extensions.empty()) {
        size_t comma = extensions.find(',');
        std::string_view item = Trimmed(extensions.substr(0, comma));
        // When no comma is left the rest becomes empty, which ends the loop. The substr above has
        // then already taken the whole remainder, since npos means up to the end.
        extensions = comma == std::string_view::npos ? std::string_view{} : extensions.substr(comma + 1);
        if (!item.empty()) items.emplace_back(item.substr(0, kMaxExtensionLength));
    }
    return items;
}

std::string FileDialogPattern(std::string_view extensions) {
    std::string pattern;
    for (const std::string& item : FileDialogExtensions(extensions)) {
        if (!pattern.empty()) pattern += ';';
        pattern += "*." + item;
    }
    return pattern;
}

std::string ExportNameProposal(std::string_view projectPath) {
    if (projectPath.empty()) return "Untitled";
    // Both separators count, so a path written in Windows style is also cut down to its file name.
    size_t slash = projectPath.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? projectPath : projectPath.substr(slash + 1);
    size_t dot = name.rfind('.');
    // Only the last extension goes: "Song.v2.abc" proposes "Song.v2".
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

std::string PickFolderDialog() {
    const std::string title = "Select a folder containing audio files to scan";
    return AskDesktop({"zenity", "--file-selection", "--directory", "--title", title},
                      {"kdialog", "--title", title, "--getexistingdirectory", "."},
                      BrowserRequest(title, FileBrowserMode::PickFolder));
}

// The Export tab asks before a delivery replaces anything, naming what it
// would replace, so the dialog asks nothing of its own where it can be told
// so. kdialog cannot: it asks before it returns a file that exists, and the
// answer says so, so that the tab does not ask the same again.
ExportDestinationChoice SaveExportDialog(std::string_view projectPath) {
    std::string name = ExportNameProposal(projectPath);
    // The extension list stays empty, so the in-app browser shows files of every type.
    FileBrowserRequest inApp = BrowserRequest("Export", FileBrowserMode::SaveFile, {}, name);
    inApp.callerAsksToReplace = true;
    DialogAsker asker = DialogAsker::kNone;
    ExportDestinationChoice choice;
    choice.path = AskDesktop({"zenity", "--file-selection", "--save", "--title", "Export", "--filename", name},
                             {"kdialog", "--title", "Export", "--getsavefilename", name}, inApp, &asker);
    // Read after AskDesktop has filled in asker. An existing file chosen in zenity or in the
    // in-app browser stays unconfirmed, which leaves the question to the caller.
    choice.replaceConfirmed = asker == DialogAsker::kKdialog && !choice.path.empty() && IsExistingFile(choice.path);
    return choice;
}

std::string OpenFileDialog(const std::string& title, const std::string& extensions) {
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--title", title.substr(0, 255)};
    std::vector<std::string> kdialog = {"kdialog", "--title", title.substr(0, 255), "--getopenfilename", "."};
    std::string globs = Globs(extensions);
    // Without extensions no filter is passed and the dialogs show every file. The two programs
    // want opposite orders: "Files | *.wav *.aif" for zenity, "*.wav *.aif|Files" for kdialog.
    if (!globs.empty()) {
        zenity.push_back("--file-filter=Files | " + globs);
        // kdialog takes the filter by position, right after the start folder, so it has to be
        // added last.
        kdialog.push_back(globs + "|Files");
    }
    return AskDesktop(zenity, kdialog,
                      BrowserRequest(title.substr(0, 255), FileBrowserMode::OpenFile, FileDialogExtensions(extensions)));
}

std::string SaveAsDialog(const std::string& title, const std::string& extension, const std::string& defaultName) {
    // Unlike the export dialog, this one lets zenity ask before an existing file is replaced, and
    // the in-app request keeps callerAsksToReplace false.
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title",
                                       title.substr(0, 255)};
    std::vector<std::string> kdialog = {"kdialog", "--title", title.substr(0, 255), "--getsavefilename",
                                        defaultName.empty() ? "." : defaultName.substr(0, 259)};
    std::string ext = extension.substr(0, 15);
    if (!defaultName.empty()) zenity.push_back("--filename=" + defaultName.substr(0, 259));
    if (!ext.empty()) {
        zenity.push_back("--file-filter=Tessaloom Project | *." + ext);
        kdialog.push_back("*." + ext + "|Tessaloom Project");
    }
    std::vector<std::string> exts;
    if (!ext.empty()) exts.push_back(ext);
    std::string path = AskDesktop(zenity, kdialog,
                                  BrowserRequest(title.substr(0, 255), FileBrowserMode::SaveFile, exts,
                                                 defaultName.substr(0, 259)));
    // The default extension is added when the typed name has none.
    if (!path.empty() && !ext.empty()) {
        size_t slash = path.rfind('/');
        size_t dot = path.rfind('.');
        // A dot before the last slash belongs to a folder: "/my.songs/take" still gets the
        // extension, while "/songs/take.old" is left as typed.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += "." + ext;
    }
    return path;
}
