#include "video/VideoPlayer.h"

#include "platform/FileDialogHooks.h"

VideoPlayer& GetVideoPlayer() {
    static VideoPlayer player;
    return player;
}

VideoLoadThread& GetVideoLoadThread() {
    static VideoLoadThread load;
    return load;
}

void CancelVideoLoad() { GetVideoLoadThread().cancel.store(true); }
void ClearVideoLoadCancel() { GetVideoLoadThread().cancel.store(false); }

std::string ShowVideoOpenDialog() {
    OpenFileDialogHook& hook = GetOpenFileDialogHook();
    return hook ? hook(kVideoOpenDialogTitle, kVideoFileExtensions) : std::string();
}
