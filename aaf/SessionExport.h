#pragma once
// The session export: one mono essence file per channel of every exported
// layer in the "Audio Files" folder of a session folder, laid out on the
// session's tracks and handed to one session writer, as one delivery with one
// print identity and one journal.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "aaf/EssenceClips.h"
#include "aaf/SessionBlocks.h"
#include "aaf/SessionExportInputs.h"
#include "aaf/SessionTrackPlan.h"
#include "interchange/EssenceTable.h"
#include "ledger/DeliveredLayout.h"
#include "ledger/PrintIdentity.h"

// What the stages of one session export share.
struct SessionExportState {
    explicit SessionExportState(const SessionExportInputs& inputs) : in(inputs) {}
    const SessionExportInputs& in;
    bool combine = false;
    bool rangeValid = false;
    float exportLength = 0.0f;
    const std::vector<CachedAudio>* foldComps = nullptr;  // null when source-native channels leave them out
    PrintIdentity identity;
    std::string name;
    std::string sessionFolder;
    std::string audioFolder;
    SessionClock clock;
    SessionVoiceLookup voices;
    SessionTracks tracks;
    EssenceTable table;
    EssenceGroups groups;
    std::vector<SessionMarker> markers;
    ExportJournal* journal = nullptr;
    // The essence files of the layer in hand, each with the peak it was
    // written with, so a layer written silent from sounding sources is caught.
    std::vector<std::pair<std::string, float>> blockWrites;
    std::string silentFault;  // the report's words for the first such layer
};

// The stages that write the essence and the session file, replaceable one
// by one for tests.
struct SessionExportStages {
    // Writes one layer's essence files and appends their clips. True when it
    // took the stereo-or-mono path, after which a recorded failure ends the
    // export at once.
    std::function<bool(SessionExportState&, int32_t block, const CachedAudio& voice)> blockEssence;
    std::function<SourceChannelLayout(const std::string& path)> readLayout;
    std::function<bool(SessionExportState&)> silentSeats;       // and the tracklay report
    std::function<bool(SessionExportState&)> markersAndReverb;
    std::function<bool(SessionExportState&)> neverClipGains;
    // Writes the session file(s) and fills inputs.out; true when written.
    std::function<bool(SessionExportState&)> handOff;
};

// The stages of a real export.
SessionExportStages DefaultSessionExportStages();
// Replaces the stages (tests play a writer); empty members take the default.
void SetSessionExportStages(const SessionExportStages& stages);

// The essence clips of the last session export: (clip name, layer index).
std::vector<std::pair<std::string, int32_t>>& ExportClipNames();
// Where the last session export's AAF laid its clips out; null when it wrote none.
std::shared_ptr<const DeliveredLayout>& ExportedSessionLayout();

using ExportAafFn = std::function<bool(const SessionExportInputs&)>;
// Replaces the whole session export, for tests of the export run; empty restores it.
void SetExportAafOverride(ExportAafFn fn);

// The run's failure reason so far (empty when none), and the line that ends
// a session export with it.
std::string SessionExportFailureReason();
void AbortSessionExport(const std::string& reason);

// The session's name: the given one, else the output folder's, cleaned for a file name.
std::string SessionNameFor(const SessionExportInputs& in);

// True when the session file was written and the journal committed; false
// with the run's failure reason recorded and everything of this call removed.
bool ExportAAF(const SessionExportInputs& inputs);

inline constexpr const char* kEssenceOverWavLimitReason =
    "an AAF essence file would exceed the WAV 4 GB limit - refused before rendering (a WAV export writes RF64)";
inline constexpr const char* kAudioFilesFolderName = "Audio Files";
