/*
 * Builds the recipe element that delivered files carry. Events and the references to their pinned
 * files become one JSON document, which is base64 encoded and wrapped in the opening and closing
 * tags. A process-wide atomic switch, on at start, decides whether a tag is made at all; building
 * the JSON itself ignores it.
 */
#include "build/RecipeTag.h"

#include <atomic>
#include <cstdio>
#include <set>

#include "build/PinnedFilesJson.h"
#include "core/EventJson.h"
#include "core/TextUtil.h"
#include "project/Version.h"

namespace {

constexpr int kRecipeTagVersion = 1;

std::atomic<bool>& EmbedSwitch() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

}  // namespace

void SetRecipeEmbedEnabled(bool enabled) { EmbedSwitch().store(enabled); }
bool RecipeEmbedEnabled() { return EmbedSwitch().load(); }

std::string RecipeBlobJson(const std::vector<SyncEvent>& events) {
    JsonWriter w;
    w.out = "\n";
    w.BeginDocument();
    w.Int("qx_recipe_version", kRecipeTagVersion);
    w.StringMember("app", "Tessaloom");
    w.StringMember("app_version", kRunningVersion);
    w.Key("events");
    w.BeginArray();
    for (const SyncEvent& e : events) {
        w.BeginObject();
        WriteSyncEventJson(w, e, EventJsonVariant::FileName, JsonPathMap());
        w.EndObject();
    }
    w.EndArray();
    // A set, so a file pinned by several events is referenced once.
    std::set<std::string> ids;
    CollectPinnedFiles(events, ids);
    WritePinnedFilesJson(w, "fileRefs", ids, true);
    w.EndDocument();
    // The move is needed because a member of a local object would otherwise be copied on return.
    return std::move(w.out);
}

std::string EmbedRecipeTag(const std::vector<SyncEvent>& events) {
    if (events.empty() || !RecipeEmbedEnabled()) return {};
    const std::string blob = RecipeBlobJson(events);
    std::string b64 = Base64Encode(blob.data(), blob.size());
    // The limit applies to the encoded text, which is a third larger than the JSON: 900000
    // characters hold 675000 bytes.
    if (b64.size() > kMaxRecipeTagBase64) {
        std::printf("[Recipe] blob too large to embed (%zu b64 bytes, %d events) - skipping\n", b64.size(),
                    static_cast<int>(events.size()));
        return {};
    }
    return kRecipeTagOpen + b64 + kRecipeTagClose;
}
