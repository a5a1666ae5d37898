#pragma once
// One export's settings, frozen by the export tab when the run starts so that
// later edits never reach a running export. The run only reads it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "delivery/variations/SinglePrint.h"
#include "protools/PTXSessionOptions.h"

// What a REAPER session carries beyond the audio: a snapshot of the mixer,
// the colours, the event names and the picture, taken on the interface thread.
struct RPPSessionExtras {
    std::vector<float> busGains;      // linear, one per bus group
    std::vector<uint8_t> busMuted;    // 0 or 1
    std::vector<int32_t> busColors;   // 0xRRGGBB
    float masterGain = 1.0f;
    std::vector<int32_t> blockColors; // one per layer, 0xRRGGBB; 0 no colour
    std::vector<std::string> eventNames;
    std::string videoFileName;        // last component; empty: no picture track
    std::string videoPath;            // the picture as the project holds it, absolute; empty: the name alone
    double videoStart = 0.0;          // seconds on the timeline
    double videoDuration = 0.0;
    float refGain = 1.0f;             // the video's reference audio
    bool refMuted = false;
};

constexpr const char* kDefaultExportName = "Tessaloom";

// With the reverb on, the WAV targets write the wet stem when it is chosen,
// and always when the mix and the stems are both delivered: the mix carries
// the reverb return and the stems never do, so only with it do they add up.
inline bool WavWritesWetStem(bool chosen, bool mix, bool stems) { return chosen || (mix && stems); }

struct ExportRequest {
    std::string destFolder;           // UTF-8
    std::string baseName;             // never empty
    bool session = false;             // the session target (AAF, REAPER or Pro Tools)
    bool wav = false;                 // the WAV targets
    bool wavMix = false;
    bool wavStems = false;
    bool wavTracks = false;
    bool wavClips = false;
    bool reverbStem = false;
    bool withHandles = true;
    float handleSeconds = 0.0f;       // -1: as much source as there is
    float fadeInSeconds = 0.0f;
    float fadeOutSeconds = 0.0f;
    bool snapToFrames = false;
    bool markers = false;
    bool clipGain = false;            // volume automation on session clips
    bool eq = false;                  // apply each event's export equaliser
    bool keepSourceChannels = false;
    bool multichannelTracks = false;
    bool fillVirtual = true;
    float workAreaIn = -1.0f;         // both -1: the whole session
    float workAreaOut = -1.0f;
    int32_t projectSampleRate = 48000;
    float fps = 24.0f;
    float totalDuration = 0.0f;
    float startTC = 0.0f;             // seconds
    bool dropFrame = false;
    std::vector<std::string> busNames;  // bus groups 0 .. busCount-1
    std::shared_ptr<const RPPSessionExtras> rppExtras;   // present: the session is a REAPER project
    std::shared_ptr<const PTXSessionOptions> ptxOptions; // present without extras: Pro Tools after the AAF
    // The libraries, project and picture the run's print records name; the
    // run adds the model, its still mixer and the preferences.
    PrintContext print;
};
