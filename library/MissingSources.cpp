#include "library/MissingSources.h"

#include <mutex>

#include "core/FileUtil.h"
#include "library/FileIdentityCache.h"

namespace {

void Relink(std::string& path, const std::string& id) {
    if (id.empty() || path.empty() || FileIsReadable(path)) return;
    std::string now = ResolveFilePath(id);
    if (!now.empty() && now != path) path = now;
}

}  // namespace

void RelinkMissingSources(ProjectModel& model) {
    for (SyncEvent& e : model.events) Relink(e.pinnedFile, e.pinnedFileId);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (ResultBlock& layer : model.blocks) Relink(layer.filepath, layer.fileId);
}
