#include "video/VideoPlayer.h"

VideoPlayer& GetVideoPlayer() {
    static VideoPlayer player;
    return player;
}

VideoLoadThread& GetVideoLoadThread() {
    static VideoLoadThread load;
    return load;
}

void CancelVideoLoad() { GetVideoLoadThread().cancel.store(true); }
