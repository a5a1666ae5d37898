#pragma once
// Recipe (".qxrecipe") and chain (".qxchain") files: the writers, the lenient
// readers (older members included), loading with the one-time rewrite of a
// file that still names its pinned files with folders, and the process-wide
// lists read from the Recipes and Chains folders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "build/Recipes.h"
#include "core/Json.h"

constexpr int kRecipeFormatVersion = 1;
// Larger recipe or chain files are not read.
constexpr int64_t kMaxRecipeFileBytes = 64 * 1024 * 1024;
// More events in a chain, or files in a recipe's list, than any saved by hand
// or by this program: a file holding more is refused, not read.
constexpr int32_t kMaxChainItems = 4096;
constexpr int32_t kMaxRecipeListedFiles = 4096;
inline constexpr const char* kRecipeExtension = ".qxrecipe";
inline constexpr const char* kChainExtension = ".qxchain";

std::string WriteRecipeJson(const EventPreset& preset);
std::string WriteChainJson(std::string_view name, const std::vector<ChainItem>& items);

// The Scatter block both formats share.
void WriteScatterParamsJson(JsonWriter& writer, const EventPreset& preset);
void ReadScatterParamsJson(const JsonValue& object, EventPreset& preset, int32_t defaultAttack);

// Readers never fail: any text gives a record, missing or mistyped members
// their defaults. A chain's events are its object entries; with more than
// kMaxChainItems of them, or a recipe listing more than kMaxRecipeListedFiles
// files, the record comes back without them and tooLarge is set. namesFolders tells whether a pinned file was stored with
// its folders; formatVersion is the version the file names (0 when none).
// Both register the identities of the pinned files they read.
EventPreset ReadRecipeJson(const std::string& text, const std::string& path, bool* namesFolders = nullptr,
                           int* formatVersion = nullptr, bool* tooLarge = nullptr);
RecipeChain ReadChainJson(const std::string& text, const std::string& path, bool* namesFolders = nullptr,
                          int* formatVersion = nullptr, bool* tooLarge = nullptr);

// A chain item of the event, its time counted from chainStart.
ChainItem MakeChainItem(const SyncEvent& event, float chainStart);

// A regular file's bytes; empty when it cannot be read, is empty or is
// larger than kMaxRecipeFileBytes.
std::string ReadFileBytes(const std::string& path);

// Never fails: a missing or unreadable file gives a new record with its
// sourcePath set. A version-1 file naming its pinned files with folders is
// rewritten once with file names alone, when all its pins are held. A file
// holding too many items is logged and gives an empty record with tooLarge set.
EventPreset LoadRecipeFile(const std::string& path, bool* tooLarge = nullptr);
RecipeChain LoadChainFile(const std::string& path, bool* tooLarge = nullptr);

// Appends one chain per ".qxchain" or ".json" file of the folder (not
// recursive); nothing when it cannot be listed. Files too large are left out.
void ScanChainDirectory(const std::string& folder, std::vector<RecipeChain>& list);

// Rebuild the process-wide lists from their folders, sorted by name. The
// recipe list then prunes stale previews.
void ReloadRecipeList();
void ReloadChainList();
