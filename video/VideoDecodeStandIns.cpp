#include "video/VideoDecodeStandIns.h"

#include <atomic>

#include "core/StandInCalls.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {
std::atomic<VideoProbeFn> gProbe{nullptr};
}  // namespace

void SetVideoProbeStandIn(VideoProbeFn probe) { gProbe.store(probe); }

// Runs on the load thread: the call log is left to the interface thread's
// calls. Without a probe there is no decoder at all, which the caller tells
// apart from a file that would not decode.
bool LoadVideo(VideoPlayer& player, const std::string& path) {
    VideoProbeFn probe = gProbe.load();
    if (!probe) {
        NoteStandInReached();
        return false;
    }
    if (!probe(path, player)) return false;
    player.exists = true;
    player.loaded = true;
    player.currentPath = path;
    return true;
}

void UnloadVideo(VideoPlayer& player) {
    NoteStandInCall("UnloadVideo");
    player.refStrip = false;
    player.refCapped = false;
    player.playback.reset();  // stops its threads and drops its reference audio
    player.loaded = false;
    player.currentPath.clear();
    player.duration = 0.0;
    player.fps = 0.0;
    player.decodeFailed = false;
}

bool VideoPlayer::PrepareFrame() { return loaded && !decodeFailed; }
