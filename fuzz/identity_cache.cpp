// The file identity table fed with stored references as a project's
// "fileRefs" list holds them (id, content hash, size, path, aliases), then
// asked for each id and path the way loading and relinking do.
#include "core/EventJson.h"
#include "core/Json.h"
#include "fuzz/FuzzHarness.h"
#include "library/FileIdentityCache.h"

#include <cstdlib>

namespace {

uint64_t ParseNumber(const std::string& text, int base) {
    return std::strtoull(text.c_str(), nullptr, base);
}

} // namespace

TL_FUZZ_HARNESS(identity_cache) {
    const std::string& folder = FuzzScratchFolder();
    // Two real files, so some references find their content.
    WriteFuzzFile("a.wav", "RIFF....WAVEfmt one");
    WriteFuzzFile("sub/b.wav", "RIFF....WAVEfmt two");

    // Each question moves the clock by a quarter epoch, so entries are checked again.
    FileIdentityCache::Clock::time_point t{};
    FileIdentityCache cache([&t] { return t += kIdentityEpochLength / 4; });

    const JsonValue root = JsonParse(std::string(reinterpret_cast<const char*>(data), size));
    const JsonValue& refs = root.IsArray() ? root : root.Get("fileRefs");
    for (const JsonValue& item : refs.items) {
        FileRef ref;
        ref.id = item.Get("id").text;
        ref.contentHash = ParseNumber(item.Get("hash").text, 16);
        ref.size = ParseNumber(item.Get("size").text, 10);
        ref.path = ResolveJsonPath(item.Get("path").text, folder);
        RegisterFile(cache, ref);
        for (const JsonValue& alias : item.Get("aliases").items) {
            std::lock_guard<std::mutex> lock(cache.mutex);
            if (FileIdentityCache::Entry* e = cache.FindEntry(ref.id))
                AddFileIdentityAlias(*e, ResolveJsonPath(alias.text, folder), alias.Get("verified").AsBool(false));
        }
    }
    for (const JsonValue& item : refs.items) {
        const std::string id = item.Get("id").text;
        FileRef out;
        ResolveFileRef(cache, id, out);
        (void)ResolveFilePath(cache, id);
        (void)LookupFileByPath(cache, id, ResolveJsonPath(item.Get("path").text, folder));
        const std::string path = ResolveJsonPath(item.Get("lookup").text, folder);
        if (!path.empty()) (void)cache.IdForPath(path);
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (FileIdentityCache::Entry* e = cache.FindEntry(id)) (void)PickAlternatePath(*e, item.Get("pick").AsInt(-1));
    }
    ClearFuzzScratchFolder();
    return 0;
}
