#include "ui/CurrentPrintContext.h"

#include <string>

#include "delivery/variations/SinglePrint.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "ui/AppState.h"
#include "video/VideoPlayer.h"

PrintContext CurrentPrintContext() {
    const VideoPlayer& player = GetVideoPlayer();
    return PrintContext{&GetProjectModel(),
                        &GetLibraryCollection(),
                        &GetAudioMixerState(),
                        &GetPreferences(),
                        GetProjectSession().projectPath,
                        player.loaded ? player.currentPath : std::string(),
                        player.loaded ? player.startTime : 0.0f};
}
