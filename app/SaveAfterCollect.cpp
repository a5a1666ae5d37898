/*
 * Watches the collect worker's finished count from the frame loop and saves the project to its own
 * path when a new count passes every check. The count last handled is kept between calls, so one
 * finish leads to at most one save.
 */
#include "app/SaveAfterCollect.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "core/BusyWork.h"
#include "project/CollectAudio.h"
#include "project/ProjectSession.h"

namespace fs = std::filesystem;

namespace {

CollectSaveHooks g_hooks;
int32_t g_finishedSeen = 0;

}  // namespace

void SetCollectSaveHooks(CollectSaveHooks hooks) { g_hooks = std::move(hooks); }

void SaveAfterCollect() {
    std::shared_ptr<CollectorState> state = CollectJobState();
    const int32_t finished = state->finished.load();
    const std::string projectPath = GetProjectSession().projectPath;
    // Not remembered while waiting, so the check repeats next frame.
    if (finished == g_finishedSeen || projectPath.empty() || IsBusyOrExporting()) return;
    // Stored before the checks below, so a job that fails one of them is not tried again.
    g_finishedSeen = finished;

    std::string lastTarget;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        lastTarget = state->lastTarget;
    }
    if (lastTarget.empty()) return;
    std::error_code ec;
    const fs::path audio = fs::path(projectPath).parent_path() / kCollectFolderName;
    // Compares the folders on disk, not their spelling; an error gives false instead of throwing.
    if (!fs::equivalent(lastTarget, audio, ec)) return;

    // With unsaved work the user's next save stores the collected paths.
    if (!g_hooks.hasUnsavedWork || !g_hooks.saveProjectAs || g_hooks.hasUnsavedWork()) return;
    g_hooks.saveProjectAs(projectPath);
}
