#include "build/RecipePreview.h"

#include <filesystem>
#include <system_error>

#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::atomic<bool>& RecipePreviewRunning() {
    static std::atomic<bool> running{false};
    return running;
}

std::string RecipePreviewName(const EventPreset& preset) {
    std::string name;
    for (char c : FixedTextView(preset.name))
        if (IsAlnumAscii(c) || c == ' ' || c == '-' || c == '_') name += c;
    return name.empty() ? std::string("recipe") : name;
}

std::string RecipePreviewPath(const EventPreset& preset) {
    const std::string file = RecipePreviewName(preset) + kPreviewFileSuffix;
    if (!preset.sourcePath.empty()) {
        const std::string folder = fs::path(preset.sourcePath).parent_path().string();
        return folder.empty() ? file : folder + "/" + file;
    }
    const std::string folder = RecipesFolder();
    return folder.empty() ? std::string() : folder + "/" + file;
}

void DeleteRecipePreview(const EventPreset& preset) {
    const std::string path = RecipePreviewPath(preset);
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
}

void RemoveStaleRecipePreviews(const std::set<std::string>& expected, const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    const std::string tempSuffix = std::string(kPreviewFileSuffix) + kPreviewTempSuffix;
    std::vector<fs::path> doomed;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (EndsWith(name, kPreviewFileSuffix)) {
            const std::string stem = name.substr(0, name.size() - std::string_view(".wav").size());
            if (!expected.count(stem)) doomed.push_back(it->path());
        } else if (EndsWith(name, tempSuffix) && !RecipePreviewRunning().load()) {
            doomed.push_back(it->path());
        }
    }
    for (const fs::path& path : doomed) fs::remove(path, ec);
}

void PruneRecipePreviews() {
    if (RecipePreviewRunning().load()) return;
    std::set<std::string> expected;
    for (const EventPreset& recipe : GetRecipeList()) expected.insert(RecipePreviewName(recipe) + kPreviewSuffix);
    RemoveStaleRecipePreviews(expected, RecipesFolder());
}
