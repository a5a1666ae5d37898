/*
 * Forwards file identity calls to a replaceable set of hooks, with a plain fallback for each hook
 * left empty. Each forwarding call takes its own snapshot of the shared set, so a replacement
 * affects later calls and not one already under way.
 */
#include "core/FileIdentityHook.h"

#include <memory>
#include <mutex>

#include "core/FileUtil.h"
#include "core/TextUtil.h"

namespace {
std::mutex g_hooksMutex;
// Starts as an empty set, not null, so callers can test its members without a null check.
std::shared_ptr<const FileIdentityHooks> g_identityHooks = std::make_shared<FileIdentityHooks>();

// The lock covers only the pointer copy; the hook runs unlocked, and the returned pointer keeps
// its set alive if another is installed meanwhile.
std::shared_ptr<const FileIdentityHooks> CurrentHooks() {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    return g_identityHooks;
}
}  // namespace

bool IsUsableFileId(std::string_view id) {
    constexpr unsigned char kFirstPrintable = 0x20, kDelete = 0x7F;
    // Unsigned, so UTF-8 bytes from 0x80 up are not taken for negative values below 0x20. An empty
    // id passes.
    for (unsigned char c : id)
        if (c < kFirstPrintable || c == kDelete) return false;
    return true;
}

std::string UsableFileId(std::string_view id) { return IsUsableFileId(id) ? std::string(id) : std::string(); }

void SetFileIdentityHooks(const FileIdentityHooks& hooks) {
    auto copy = std::make_shared<const FileIdentityHooks>(hooks);
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_identityHooks = std::move(copy);
}

FileRef RegisterFileIdentity(const std::string& path, uint64_t contentHash, uint64_t size) {
    auto hooks = CurrentHooks();
    if (hooks->registerContent) return hooks->registerContent(path, contentHash, size);
    return FileRef{Hex64(contentHash), path, contentHash, size};
}

FileRef FileIdentityForPath(const std::string& path) {
    FileId hash = 0;
    uint64_t size = 0;
    if (path.empty() || !ComputeFileId(path, &hash, &size)) return FileRef{std::string(), path, 0, 0};
    return RegisterFileIdentity(path, hash, size);
}

void RegisterFileRef(const FileRef& ref) {
    auto hooks = CurrentHooks();
    if (hooks->registerFile) hooks->registerFile(ref);
}

std::string ResolveFileIdPath(const std::string& id) {
    auto hooks = CurrentHooks();
    if (hooks->resolveFilePath) return hooks->resolveFilePath(id);
    return std::string();
}

bool ResolveFileIdRef(const std::string& id, FileRef* out) {
    auto hooks = CurrentHooks();
    if (hooks->resolveFileRef) return hooks->resolveFileRef(id, out);
    return false;
}
