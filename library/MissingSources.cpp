#include "library/MissingSources.h"

#include <mutex>
#include <vector>

#include "core/FileUtil.h"
#include "library/FileIdentityCache.h"

namespace {

// The path id resolves to when path itself cannot be read; empty to keep path.
std::string NewPathFor(const std::string& path, const std::string& id) {
    if (id.empty() || path.empty() || FileIsReadable(path)) return {};
    std::string now = ResolveFilePath(id);
    return now == path ? std::string() : now;
}

struct LayerSource {
    size_t index = 0;
    std::string id;
    std::string path;
    std::string now;
};

}  // namespace

void RelinkMissingSources(ProjectModel& model) {
    for (SyncEvent& e : model.events)
        if (std::string now = NewPathFor(e.pinnedFile, e.pinnedFileId); !now.empty()) e.pinnedFile = std::move(now);

    // The disk is asked without the blocks mutex, which the audio thread only try-locks.
    std::vector<LayerSource> sources;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (size_t i = 0; i < model.blocks.size(); ++i)
            if (!model.blocks[i].fileId.empty() && !model.blocks[i].filepath.empty())
                sources.push_back(LayerSource{i, model.blocks[i].fileId, model.blocks[i].filepath, {}});
    }
    for (LayerSource& s : sources) s.now = NewPathFor(s.path, s.id);

    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (LayerSource& s : sources) {
        if (s.now.empty() || s.index >= model.blocks.size()) continue;
        ResultBlock& layer = model.blocks[s.index];
        // A layer changed meanwhile keeps what it has now.
        if (layer.fileId == s.id && layer.filepath == s.path) layer.filepath = std::move(s.now);
    }
}
