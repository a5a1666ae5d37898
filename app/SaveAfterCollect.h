#pragma once
// The save that follows a background collect, so the project file on disk
// names the copies in its "Audio" folder.
#include <functional>
#include <string>

// How the follow-up save reaches project saving; empty members do nothing.
struct CollectSaveHooks {
    std::function<bool()> hasUnsavedWork;
    std::function<bool(const std::string& path)> saveProjectAs;
};

// Installs the hooks; call on the interface thread.
void SetCollectSaveHooks(CollectSaveHooks hooks);

// Once per frame on the interface thread: when the collect worker has
// finished a job for the open project's Audio folder and nothing is unsaved,
// saves the project once more.
void SaveAfterCollect();
