// Stand-ins for the video player's clock until the decoder lands: the
// position moves only by Seek, and each call is noted.
#include <algorithm>

#include "core/StandInCalls.h"
#include "video/VideoPlayer.h"

void VideoPlayer::Seek(float timelineSeconds) {
    NoteStandInCall("VideoPlayer::Seek");
    if (!loaded) return;
    position = std::clamp(static_cast<double>(timelineSeconds) - startTime, 0.0, std::max(duration, 0.0));
}

void VideoPlayer::Play() {
    NoteStandInCall("VideoPlayer::Play");
    if (loaded) playing = true;
}

void VideoPlayer::Pause() {
    NoteStandInCall("VideoPlayer::Pause");
    if (loaded) playing = false;
}

float VideoPlayer::CurrentTime() { return static_cast<float>(position + startTime); }
