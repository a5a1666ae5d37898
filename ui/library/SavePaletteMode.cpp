/*
 * Turns the sound files a project refers to into a new palette library, with a panel mode for
 * choosing which groups go in. A pending request collects the groups into the tab state and
 * switches the mode on; drawing then edits their checked flags, and Save or Cancel ends it. Saving
 * copies the checked paths, builds the library on the busy-work thread and leaves a continuation
 * that adds it to the collection on the interface thread. The groups live in the tab state just as
 * long as the mode does.
 */
#include "ui/library/SavePaletteMode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "library/LibraryCollection.h"
#include "library/LibraryManagement.h"
#include "project/ProjectSession.h"
#include "ui/ThemePalette.h"
#include "ui/library/LibraryActions.h"
#include "ui/library/LibraryTabParts.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"

namespace {
constexpr float kPaletteInset = 16.0f;
constexpr float kPaletteHeadingY = 10.0f;
constexpr float kPaletteButtonsY = 30.0f;
constexpr float kPaletteButtonGap = 6.0f;
constexpr int kPaletteRowIdBase = 7000;
constexpr size_t kPaletteNameWords = 3;
constexpr size_t kShortestWord = 2, kLongestWord = 29;
constexpr const char* kSaveGlyph = "\xEF\x83\x87";  // U+F0C7
constexpr const char* kNothingToSaveText = "No audio files to save";
constexpr const char* kPaletteBusyText = "Palette not saved - wait for the export or build to finish";
constexpr const char* kPaletteEmptyText = "Palette not saved - no valid audio files";
constexpr const char* kProjectSoundsName = "Project Sounds";

const char* const kSoundWords[] = {
    "ambience", "ambient", "atmos", "room", "space", "outdoor", "indoor", "city", "nature", "crash", "smash",
    "shatter", "break", "glass", "ceramic", "collapse", "design", "synth", "processed", "morph", "texture", "pad",
    "drone", "tone", "abstract", "explosion", "explode", "boom", "blast", "detonate", "bomb", "fire", "flame",
    "burn", "torch", "ignite", "ember", "foley", "footstep", "cloth", "body", "movement", "rustle", "gun", "shot",
    "rifle", "pistol", "shotgun", "bullet", "muzzle", "firearm", "hit", "impact", "punch", "slam", "thud", "thump",
    "knock", "strike", "stomp", "kick", "mechanical", "machine", "motor", "engine", "gear", "hydraulic", "servo",
    "robot", "metal", "clang", "ring", "scrape", "grind", "chain", "iron", "steel", "whoosh", "swoosh", "swish",
    "flyby", "passby", "rush", "wind", "gust", "sweep", "scifi", "laser", "zap", "beam", "plasma", "energy",
    "electric", "spark", "strain", "creak", "stress", "tension", "bend", "warp", "water", "splash", "drip", "rain",
    "ocean", "wave", "stream", "pour", "bubble", "wood", "timber", "branch", "crack", "snap", "plank", "door",
    "hinge", "latch", "lock", "handle", "alarm", "bell", "buzz", "click", "beep", "siren", "rock", "stone",
    "gravel", "dirt", "sand", "debris", "thunder", "lightning", "storm", "hail", "ice", "frost", "freeze",
    "crystal", "air", "hiss", "pressure", "vent", "valve", "steam", "gas", "vehicle", "car", "truck", "train",
    "helicopter", "airplane", "boat", "ship", "animal", "bird", "dog", "cat", "horse", "insect", "creature",
    "voice", "scream", "whisper", "breath", "growl", "roar", "sword", "blade", "knife", "weapon", "arrow", "shield",
    "magic", "spell", "shimmer", "glow", "portal", "heal", "transition", "riser", "drop", "swell", "stinger",
    "sting", "whomp", "sub", "dark", "bright", "heavy", "light", "deep", "sharp", "soft", "hard", "wet", "dry",
    "warm", "cold", "thin", "thick", "tight", "loose", "fast", "slow", "long", "short", "big", "small", "large",
    "tiny",
};

// Built on the first call and shared afterwards. Matching is exact and tokens are lowered before
// the lookup, so entries in the table have to be lower case.
const std::unordered_set<std::string>& SoundWordSet() {
    static const std::unordered_set<std::string> words(std::begin(kSoundWords), std::end(kSoundWords));
    return words;
}

bool IsPaletteSeparator(char c) {
    return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '[' || c == ']' || c == '_';
}

// Tokens of a file name: cut at separators and before an upper-case letter
// that follows a lower-case one.
std::vector<std::string> NameTokens(const std::string& name) {
    // "GlassBreak_01.wav" gives "Glass", "Break", "01" and "wav". Digits do not cut, so
    // "metalHit2" gives "metal" and "Hit2".
    std::vector<std::string> tokens;
    std::string current;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (IsPaletteSeparator(c)) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
            continue;
        }
        // The previous character must be lower case, so a run of capitals stays together:
        // "WAVFile" is one token.
        if (IsUpperAscii(c) && i > 0 && IsLowerAscii(name[i - 1]) && !current.empty()) {
            tokens.push_back(current);
            current.clear();
        }
        current += c;
    }
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

// The time is set after the message is shown, so the toast lasts kToastSeconds whatever the call
// before it chose.
void ToastAndNote(const char* text) {
    ShowStatusAndNote(text);
    GetStatusToast().seconds = kToastSeconds;
}

// Flag and groups are reset together, so no group list outlives the mode that shows it.
void LeavePaletteMode(LibraryTabState& state) {
    state.paletteMode = false;
    state.paletteGroups.clear();
}
}  // namespace

void AddPaletteSource(PaletteCollector& collector, const ProjectModel& model, const std::string& path,
                      int eventIndex) {
    // The first user of a file decides its group. A later event naming the same path adds nothing,
    // so a file is counted and saved once.
    if (path.empty() || !collector.seen.insert(path).second) return;
    std::string name = kUnassignedGroupName;
    if (IsValidEventIndex(model, eventIndex)) {
        const char* preset = model.events[static_cast<size_t>(eventIndex)].presetName;
        // The preset name is a fixed-size array, and strnlen keeps the read inside it even when
        // the name fills it without a terminator.
        if (preset[0] != '\0') name = std::string(preset, strnlen(preset, kEventPresetNameSize));
    }
    // try_emplace leaves an existing entry alone, so the position passed here is stored just for a
    // new name, and it is the index the group pushed below will get.
    auto [at, inserted] = collector.groupIndex.try_emplace(name, collector.groups.size());
    if (inserted) {
        PaletteGroup group;
        group.name = name;
        collector.groups.push_back(std::move(group));
    }
    PaletteGroup& group = collector.groups[at->second];
    group.paths.push_back(path);
    // Kept equal to paths.size(); the totals and labels read count, not the vector.
    group.count += 1;
}

std::string UnassignedGroupName(const std::vector<std::string>& paths) {
    const std::unordered_set<std::string>& table = SoundWordSet();
    std::unordered_map<std::string, int> counts;
    for (const std::string& path : paths) {
        // Only the part after the last slash is searched for words, so folder names do not
        // influence the result.
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        for (const std::string& token : NameTokens(name)) {
            if (token.size() < kShortestWord || token.size() > kLongestWord) continue;
            // Take numbers such as "01" mean nothing in a name and are dropped before the lookup.
            if (std::all_of(token.begin(), token.end(), IsDigitAscii)) continue;
            const std::string word = ToLowerCopy(token);
            if (table.count(word)) counts[word] += 1;
        }
    }
    if (counts.empty()) return kProjectSoundsName;
    std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
    // Equal counts fall back to the word so the name does not vary between runs.
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string out;
    // "GlassBreak_01.wav" and "glass hit.wav" count glass twice and break and hit once, which
    // gives "glass, break, hit". With fewer than three distinct words the name is shorter.
    for (size_t i = 0; i < ranked.size() && i < kPaletteNameWords; ++i) {
        if (i > 0) out += ", ";
        out += ranked[i].first;
    }
    return out;
}

std::vector<PaletteGroup> CollectPaletteGroups(const ProjectModel& model) {
    // Layers go in before pinned files, so a file used by both ends up in the group of the layer's
    // event.
    PaletteCollector collector;
    {
        // The layers are read under their mutex, which is released before the pinned files are
        // walked.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& layer : model.blocks) {
            // An unplayable layer loses its own file here, but its bands and scatter sources are
            // still collected.
            if (!layer.unplayable) AddPaletteSource(collector, model, layer.filepath, layer.eventIdx);
            for (const AlloyBandRef* band : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv})
                AddPaletteSource(collector, model, band->filepath, layer.eventIdx);
            for (const ScatterSource& source : layer.scatterSources)
                AddPaletteSource(collector, model, source.filepath, layer.eventIdx);
        }
    }
    for (size_t i = 0; i < model.events.size(); ++i) {
        const SyncEvent& e = model.events[i];
        const int idx = static_cast<int>(i);
        if (e.pinned) AddPaletteSource(collector, model, e.pinnedFile, idx);
        for (const std::string& path : e.pinnedFiles) AddPaletteSource(collector, model, path, idx);
    }
    // Renaming waits until everything is collected, because the name depends on all the group's
    // paths and the index finds the group by its original name.
    auto unassigned = collector.groupIndex.find(kUnassignedGroupName);
    if (unassigned != collector.groupIndex.end()) {
        PaletteGroup& group = collector.groups[unassigned->second];
        if (group.count > 0) group.name = UnassignedGroupName(group.paths);
    }
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // group list would be copied.
    return std::move(collector.groups);
}

std::string PaletteNameFor(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " + " + names[1];
    // The first name is spelled out and the rest are counted, so A, B and C give "A + 2 more".
    return names[0] + " + " + std::to_string(names.size() - 1) + " more";
}

int CheckedPaletteFiles(const std::vector<PaletteGroup>& groups) {
    int total = 0;
    for (const PaletteGroup& g : groups)
        if (g.checked) total += g.count;
    return total;
}

void ServeSavePaletteRequest(LibraryTabState& state, const ProjectModel* model) {
    if (!state.savePaletteRequested || state.paletteMode) return;
    state.savePaletteRequested = false;
    // Without a model the group list is empty, which takes the same path as a project that uses no
    // files.
    state.paletteGroups = model ? CollectPaletteGroups(*model) : std::vector<PaletteGroup>{};
    if (state.paletteGroups.empty()) {
        state.paletteGroups.clear();
        ToastAndNote(kNothingToSaveText);
        return;
    }
    state.paletteMode = true;
}

void SavePaletteFromGroups(LibraryTabState& state, LibraryCollection& collection) {
    // Refusing before anything is touched keeps the mode and its ticks, so the user can press Save
    // again later.
    if (IsBusyOrExporting()) {
        ToastAndNote(kPaletteBusyText);
        return;
    }
    std::vector<std::string> paths, names;
    for (const PaletteGroup& g : state.paletteGroups) {
        if (!g.checked) continue;
        paths.insert(paths.end(), g.paths.begin(), g.paths.end());
        if (g.name != kUnassignedGroupName) names.push_back(g.name);
    }
    const std::string name = PaletteNameFor(names);
    const std::string projectPath = GetProjectSession().projectPath;
    // Shared by the worker, which fills it, and the continuation, which moves it into the
    // collection. The shared pointer keeps it alive after this function has returned.
    auto palette = std::make_shared<SFXLibrary>();
    LibraryCollection* target = &collection;
    StartBusyWork(
        kSavingPaletteText,
        [palette, paths, projectPath, name, target] {
            *palette = BuildPaletteLibrary(*target, paths, projectPath, name);
            // The release store comes after the palette is written, so a thread that sees done
            // with an acquire load also sees the finished library.
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    BusyWorkState& bw = GetBusyWork();
    // If busy is not set after the call, the work is taken as refused: the user is told and the
    // mode stays on.
    if (!bw.busy.load()) {
        ToastAndNote(kPaletteBusyText);
        return;
    }
    // The list changes only here, on the interface thread, once the build is done.
    bw.continuation = [palette, target] {
        LibraryTabState& st = GetLibraryTabState();
        const int taken = AddPaletteLibrary(*target, std::move(*palette));
        // The count returned by the add decides the outcome; below one, the user gets the message
        // and no rename is started.
        if (taken < 1 || target->libraries.empty()) {
            ToastAndNote(kPaletteEmptyText);
            return;
        }
        ShowStatus("Saved palette " + target->libraries.back().name + ", " + std::to_string(taken) +
                   (taken == 1 ? " file" : " files"));
        // The last library in the list is treated as the new palette, and its name is opened for
        // editing at once.
        BeginLibraryRename(st, *target, static_cast<int>(target->libraries.size()) - 1);
    };
    LeavePaletteMode(state);
}

void DrawSavePaletteMode(LibraryTabState& state, LibraryCollection& collection, ImDrawList* dl,
                         const ImVec2& panelMin, float width, float listHeight) {
    const ThemePalette& p = GetThemePalette();
    dl->AddText(ImVec2(panelMin.x + kPaletteInset, panelMin.y + kPaletteHeadingY), p.accent, "SAVE PALETTE");
    // Two equal buttons share the width left after the gap: a width of 206 gives 100 each.
    const float buttonWidth = (width - kPaletteButtonGap) * 0.5f;
    const int total = CheckedPaletteFiles(state.paletteGroups);
    bool cancel = false, save = false;
    ImGui::SetCursorPos(ImVec2(kPaletteInset, kPaletteButtonsY));
    {
        ButtonStyleScope regular;
        cancel = ImGui::Button("Cancel", ImVec2(buttonWidth, 0.0f));
    }
    ImGui::SameLine(0.0f, kPaletteButtonGap);
    {
        PrimaryButtonStyleScope primary;
        char label[96];
        std::snprintf(label, sizeof label, "%s  Save %d file%s", kSaveGlyph, total, total == 1 ? "" : "s");
        // With no file checked Save is disabled, so saving is not started from here with an empty
        // selection.
        ImGui::BeginDisabled(total < 1);
        save = ImGui::Button(label, ImVec2(buttonWidth, 0.0f));
        ImGui::EndDisabled();
    }
    const float listTop = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(kPaletteInset, listTop));
    // The list gets the height left under the buttons. It is held at 1 or more because ImGui reads
    // a child size of zero or below as a request to fill the remaining space.
    ImGui::BeginChild("##libscroll", ImVec2(width, std::max(1.0f, listHeight - listTop)), false);
    for (size_t i = 0; i < state.paletteGroups.size(); ++i) {
        PaletteGroup& g = state.paletteGroups[i];
        // Rows are told apart by position, so two groups with the same label still have separate
        // checkboxes.
        ImGui::PushID(kPaletteRowIdBase + static_cast<int>(i));
        char label[320];
        std::snprintf(label, sizeof label, "%s  -  %d file%s", g.name.c_str(), g.count, g.count == 1 ? "" : "s");
        ImGui::Checkbox(label, &g.checked);
        ImGui::PopID();
    }
    ImGui::EndChild();
    // Handled after the list is drawn, because both paths can clear the groups that the loop above
    // walks.
    if (cancel)
        LeavePaletteMode(state);
    else if (save)
        SavePaletteFromGroups(state, collection);
}

void DrawSavePaletteFooter(ImDrawList* dl, const LibraryTabState& state, const ImVec2& at, float footerHeight) {
    const int total = CheckedPaletteFiles(state.paletteGroups);
    char text[64];
    std::snprintf(text, sizeof text, "%d file%s selected", total, total == 1 ? "" : "s");
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Centres the line in the footer: 24 high with 14 px text starts 5 px down.
    dl->AddText(ImVec2(at.x, at.y + (footerHeight - size.y) * 0.5f), GetThemePalette().textSecondary, text);
}
