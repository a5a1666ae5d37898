/*
 * Ties an open picture's threads and published reference audio to the lifetime of its playback
 * state, and hands out one player and one load record, each built on first use.
 */
#include "video/VideoPlayer.h"

#include "platform/FileDialogHooks.h"
#include "video/ReferenceAudio.h"
#include "video/VideoPlayback.h"

// These are defaulted here, where VideoPlayback is a complete type: unique_ptr cannot delete the
// type the header only forward-declares.
VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() = default;
VideoPlayer::VideoPlayer(VideoPlayer&&) noexcept = default;
VideoPlayer& VideoPlayer::operator=(VideoPlayer&&) noexcept = default;

VideoPlayback::~VideoPlayback() {
    StopDecodeThread(decode);
    // Destroying a std::thread that is still joinable terminates the program, so it is joined
    // first.
    if (refThread.joinable()) {
        refCancel.store(true);
        refThread.join();
    }
    // The audio thread may still hold the collected audio; it frees it with its last reference.
    if (collected && PublishedReferenceAudio() == collected) PublishReferenceAudio(nullptr);
}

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
