// links: tl_build
// The recipe and chain readers on the same file, each followed by a save:
// what a save writes must read back to the same text.
#include "build/RecipeFiles.h"
#include "core/FixedText.h"
#include "fuzz/FuzzHarness.h"
#include "library/FileIdentityCache.h"

#include <mutex>
#include <string>
#include <utility>

namespace {

std::string WriteChain(const RecipeChain& chain) { return WriteChainJson(FixedTextView(chain.name), chain.items); }

// Reading registers the pinned files in the process-wide identity table; it
// is put back as it was, so no input changes how the next one reads.
struct KeepIdentityTable {
    FileIdentityCache& cache = GetFileIdentityCache();
    decltype(FileIdentityCache::entries) entries;
    decltype(FileIdentityCache::relinkedIds) relinkedIds;
    decltype(FileIdentityCache::byContent) byContent;

    KeepIdentityTable() {
        std::lock_guard<std::mutex> lock(cache.mutex);
        entries = cache.entries;
        relinkedIds = cache.relinkedIds;
        byContent = cache.byContent;
    }
    ~KeepIdentityTable() {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.entries = std::move(entries);
        cache.relinkedIds = std::move(relinkedIds);
        cache.byContent = std::move(byContent);
    }
};

} // namespace

TL_FUZZ_HARNESS(recipe_chain) {
    const KeepIdentityTable keep;
    const std::string recipePath = WriteFuzzFile("fuzz.qxrecipe", data, size);
    const std::string recipe = WriteRecipeJson(LoadRecipeFile(recipePath));
    FuzzRequire(WriteRecipeJson(ReadRecipeJson(recipe, recipePath)) == recipe,
                "a saved recipe reads back to the same text");

    const std::string chainPath = WriteFuzzFile("fuzz.qxchain", data, size);
    const std::string chain = WriteChain(LoadChainFile(chainPath));
    FuzzRequire(WriteChain(ReadChainJson(chain, chainPath)) == chain, "a saved chain reads back to the same text");
    ClearFuzzScratchFolder();
    return 0;
}
