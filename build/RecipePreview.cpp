/*
 * Ties each recipe to one preview sound through a shared file stem, and finds, loads and deletes
 * that sound. Name and path both come from the recipe's source path when it has one, otherwise
 * from its name and the Recipes folder. Pruning compares the folder with the names the current
 * recipe list gives, so that list must be filled first: with an empty list every preview there
 * counts as stale. A process-wide flag holds pruning back while a preview renders.
 */
#include "build/RecipePreview.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/FixedText.h"
#include "core/SoundFileReader.h"
#include "core/TextUtil.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
    // The length test must come first: with a shorter text the unsigned subtraction would wrap and
    // substr would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::atomic<bool>& RecipePreviewRunning() {
    static std::atomic<bool> running{false};
    return running;
}

std::string PresetFileStem(std::string_view name, const char* fallback) {
    std::string stem;
    // Works byte by byte, so a UTF-8 letter outside ASCII vanishes whole: "Café 2" gives "Caf 2".
    // Dots and slashes go too, which keeps the stem a single name inside its folder.
    for (char c : name)
        if (IsAlnumAscii(c) || c == ' ' || c == '-' || c == '_') stem += c;
    return stem.empty() ? std::string(fallback) : stem;
}

std::string RecipePreviewName(const EventPreset& preset) {
    // A recipe saved under a numbered stem keeps its preview beside it.
    if (!preset.sourcePath.empty()) {
        const std::string stem = fs::path(preset.sourcePath).stem().string();
        if (!stem.empty()) return stem;
    }
    return PresetFileStem(FixedTextView(preset.name), "recipe");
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

bool RecipePreviewExists(const EventPreset& preset) {
    const std::string path = RecipePreviewPath(preset);
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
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
    // Paths are gathered first and removed after the loop, so the folder does not change under the
    // iterator.
    std::vector<fs::path> doomed;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Has its own error code because the loop ends on ec: one entry whose type cannot be read
        // is skipped and the scan goes on.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (EndsWith(name, kPreviewFileSuffix)) {
            // Only ".wav" is cut, so "Boom_preview.wav" is looked up as "Boom_preview", the form
            // the expected set holds.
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

bool LoadRecipePreview(const EventPreset& preset, std::vector<float>& samples, int& rate) {
    const std::string path = RecipePreviewPath(preset);
    SoundReader file;
    if (path.empty() || !OpenSoundReader(path, file)) return false;
    const int channels = file.info.channels;
    if (channels < 1 || channels > kPreviewLoadMaxChannels || file.info.frames <= 0 || file.info.samplerate <= 0)
        return false;
    // Caps the read by time, not frames: a 90 second file at 48000 Hz gives 60 * 48000 = 2880000
    // frames.
    const sf_count_t wanted =
        std::min<sf_count_t>(file.info.frames, static_cast<sf_count_t>(kPreviewLoadMaxSeconds) * file.info.samplerate);
    std::vector<float> interleaved(static_cast<size_t>(wanted) * static_cast<size_t>(channels));
    const sf_count_t read = std::max<sf_count_t>(0, sf_readf_float(file.handle, interleaved.data(), wanted));
    if (read == 0) return false;
    // Sized by the frames really read, which may be fewer than wanted. The caller's samples and
    // rate stay untouched on every path that returns false.
    samples.resize(static_cast<size_t>(read));
    for (size_t i = 0; i < samples.size(); ++i) {
        const float* frame = &interleaved[i * static_cast<size_t>(channels)];
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c) sum += frame[c];
        samples[i] = sum / static_cast<float>(channels);
    }
    rate = file.info.samplerate;
    return true;
}
