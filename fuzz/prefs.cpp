// The preferences file, both ways. Read: the input as the file is loaded and
// saved, and what was saved must load to the same settings and save to the
// same file. Write: the input's NUL-separated pieces become library folders
// and recent projects, which must come back whole after a save and a load.
#include "core/FileUtil.h"
#include "fuzz/FuzzHarness.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"

#include <cstdlib>

namespace {

void ResetPrefsState() {
    GetPreferences() = Preferences{};
    GetProjectSession().recentProjects.clear();
}

std::string ReadBack(const std::string& path) {
    std::string text;
    ReadWholeFile(path, &text);
    return text;
}

// Only what a folder picker can hand over: no control bytes, no empty name.
bool IsPickablePath(const std::string& path) {
    if (path.empty()) return false;
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

} // namespace

TL_FUZZ_HARNESS(prefs) {
    // The preferences live under APPDATA: point it into the scratch folder.
    static const bool pointed = setenv("APPDATA", FuzzScratchFolder().c_str(), 1) == 0;
    FuzzRequire(pointed, "APPDATA can be set");
    const std::string path = PrefsFilePath();
    const std::string input(reinterpret_cast<const char*>(data), size);

    WriteFuzzFile(std::string(kProductFolderName) + "/" + kPrefsFileName, input);
    ResetPrefsState();
    LoadPrefs();
    const std::vector<LibraryPrefEntry> libraries = GetPreferences().libraries;
    const std::vector<std::string> recent = GetProjectSession().recentProjects;
    SavePrefs();
    const std::string saved = ReadBack(path);
    ResetPrefsState();
    LoadPrefs();
    FuzzRequire(GetPreferences().libraries == libraries, "the library list survives a save and a load");
    FuzzRequire(GetProjectSession().recentProjects == recent, "the recent projects survive a save and a load");
    SavePrefs();
    FuzzRequire(ReadBack(path) == saved, "saved preferences load and save to the same file");

    ResetPrefsState();
    std::vector<LibraryPrefEntry> written;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        const std::string piece = input.substr(start, end - start);
        if (IsPickablePath(piece))
            written.push_back({piece, written.size() % 2 == 0, static_cast<int>(written.size()) - 1});
        start = end + 1;
    }
    GetPreferences().libraries = written;
    for (const LibraryPrefEntry& e : written) GetProjectSession().recentProjects.push_back(e.path);
    const std::vector<std::string> writtenRecent = GetProjectSession().recentProjects;
    SavePrefs();
    ResetPrefsState();
    LoadPrefs();
    FuzzRequire(GetPreferences().libraries == written, "library folders come back whole after a save and a load");
    FuzzRequire(GetProjectSession().recentProjects == writtenRecent,
                "recent projects come back whole after a save and a load");

    ResetPrefsState();
    ClearFuzzScratchFolder();
    return 0;
}
