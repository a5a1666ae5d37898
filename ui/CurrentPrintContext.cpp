/*
 * Collects a print record's inputs from ctx and the process-wide library, preferences, session and
 * video player.
 */
#include "ui/CurrentPrintContext.h"

#include <string>

#include "delivery/variations/SinglePrint.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "ui/AppState.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"

PrintContext CurrentPrintContext(ProjectContext& ctx) {
    const VideoPlayer& player = GetVideoPlayer();
    // The initializers are positional, so they must follow PrintContext's member order. With no
    // video loaded, the path is empty and the start time 0.
    return PrintContext{&ctx.model,
                        &GetLibraryCollection(),
                        &ctx.mixer,
                        &GetPreferences(),
                        GetProjectSession().projectPath,
                        player.loaded ? player.currentPath : std::string(),
                        player.loaded ? player.startTime : 0.0f};
}
