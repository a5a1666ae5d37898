#pragma once
// The arguments of one session export (AAF, REAPER project or Pro Tools
// session), in the order the export run fills them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ProjectModel.h"
#include "core/ReverbParams.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportRequest.h"
#include "engine/CachedAudio.h"

struct AudioMixerState;
struct FrozenMixerView;

struct SessionExportInputs {
    std::string outPath;                     // destination folder
    const std::vector<ResultBlock>* blocks = nullptr;  // index = block index
    AudioMixerState* mixer = nullptr;
    // The still picture mixer belongs to, for the renders that read a whole
    // mix (the reverb return); without it those are left out.
    const FrozenMixerView* view = nullptr;
    int32_t sampleRate = 48000;
    std::vector<std::string> busNames;
    bool exportWithHandles = true;
    float handleDuration = 1.0f;             // negative: as much source as there is
    float fadeInDuration = 0.0f;
    float fadeOutDuration = 0.0f;
    bool snapToFrames = false;
    float frameRate = 24.0f;
    const std::vector<SyncEvent>* events = nullptr;
    const std::vector<UserShape>* userShapes = nullptr;
    bool exportAAFMarkers = false;
    float startSeconds = 0.0f;
    bool exportAAFVolAuto = false;
    float rangeStart = -1.0f;
    float rangeEnd = -1.0f;
    bool exportReverbStem = false;
    const ReverbParams* reverb = nullptr;
    float projectLength = 0.0f;
    bool exportFillVirtual = true;
    bool exportAAFSourceChannels = false;
    std::string sessionName;
    const std::vector<std::string>* eventIxml = nullptr;
    // Called once every clip's essence is written: the texts above may go
    // before the session's own file is built.
    std::function<void()> clipTextsDone;
    // Called once nothing of the export reads the voices' audio (essence and
    // returns written), before the session's own file is built.
    std::function<void()> audioDone;
    std::vector<ExportedFile>* out = nullptr;
    std::string appVersion;
    const std::vector<CachedAudio>* foldComps = nullptr;
    const std::map<int32_t, std::string>* blockIxml = nullptr;
    const TrackLayout* trackLayout = nullptr;
    bool exportAAFMultichannelTracks = false;
    bool dropFrame = false;
    std::shared_ptr<RPPSessionExtras> rppExtras;
    std::shared_ptr<const PTXSessionOptions> ptxOptions;
};
