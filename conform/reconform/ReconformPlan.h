#pragma once
// What a reconform decided: which print events come back where, which
// returned clips are placed as clips, and what the run reports. Built on the
// busy-work thread, handed to the interface thread whole; every clip and print
// it names is held by value.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "interchange/AafImportSession.h"
#include "ledger/Manifest.h"

// What is known of a returned clip's audio.
enum ClipProvenanceKind : int32_t {
    ProvenanceIdentified = 0,  // a manifest or a ledger print gave events
    ProvenanceRecipeOnly = 1,
    ProvenanceUnidentified = 2,  // media that nothing identifies
    ProvenanceUnresolved = 3,    // no media and a name the ledger does not know
};

struct ClipProvenance {
    int32_t kind = ProvenanceUnidentified;
    bool linkedByName = false;   // the ledger found it by name, not by the file
    bool fromAafExport = false;  // the print's operation is "export_aaf"
    bool fromManifest = false;   // the events came from the file's own manifest
    float t0 = 0.0f;             // where the delivered file starts on the project timeline
    std::vector<ResultBlock> layers;  // eventIdx indexes events
    std::vector<SyncEvent> events;
    std::string printId;
    std::string outputPath;
    std::map<std::string, std::vector<int32_t>> deliveredClips;  // delivered clip name -> layer indices
    // Where the delivered session laid its clips out, as its print recorded
    // it; null for prints that did not (their session is read instead).
    std::shared_ptr<const DeliveredLayout> deliveredLayout;
    std::vector<DeliveredGroup> busses;
    std::vector<int32_t> shapeHome;
};

// One print layer that a restore entry carries, as the returned clips left it.
struct RestoredLayer {
    int32_t layerIndex = -1;   // into the group provenance's layers
    bool trimKnown = false;    // every clip carrying it was measured and agrees
    float headTrimSec = 0.0f;  // cut from its head; negative: lengthened there
    float tailTrimSec = 0.0f;
    float slipSec = 0.0f;      // played this much further into its source, its place and length kept
};

struct RestoreEntry {
    int32_t eventIndex = 0;  // into the group provenance's events
    float moveSec = 0.0f;
    std::vector<std::string> layerSources;  // empty: all of the event's layers
    std::string trackName;
    std::vector<RestoredLayer> layers;  // the print layers the entry's clips carry, ascending
};

struct ReconformItem {
    bool isRestoreGroup = false;
    std::vector<RestoreEntry> restoreEntries;
    AafImportClip clip;
    ClipProvenance provenance;
    int32_t extraClips = 0;
    double startSec = 0.0;         // clip items: relative to the session start, never below 0
    double startSecClamped = 0.0;
    double sourceOffsetSec = 0.0;
    double lengthSec = 0.0;
    float fadeInSec = -1.0f;       // -1: none
    float fadeOutSec = -1.0f;
    int32_t attachedPieces = 0;
};

// What the returned session changed that the apply does not carry, named
// for the user, with the print event it touches so the project's own event
// can be found and selected.
struct ChangeNotCarried {
    std::string text;
    bool deletedLayer = false;  // a delivered layer no returned clip carries (also in layersNotReturned)
    bool hasEvent = false;
    SyncEvent event;                  // the print event as the print recorded it
    std::vector<ResultBlock> layers;  // its layers in the print
    float moveSec = 0.0f;             // where the return has it, from the print's time
    int32_t clipItem = -1;            // else: the clip item (in items) whose placed clip it touches
};

// Channel-width classes of a returned track: mono, up to 5, 6 or 7, 8 and more.
struct TrackBusClass {
    int32_t layoutClass = 0;
    int32_t count = 0;
};

struct ReconformPlan {
    std::vector<ReconformItem> items;  // restore groups first, then clip items
    int32_t identifiedCount = 0;
    int32_t recipeOnlyCount = 0;
    int32_t unidentifiedCount = 0;
    int32_t unresolvedCount = 0;
    int32_t linkedByNameCount = 0;
    double sessionStart = 0.0;
    int32_t restoreEntryCount = 0;
    // Print events the returned session has where the delivery put them: not
    // restored again (an unchanged session gives an empty plan).
    int32_t unmovedEvents = 0;
    std::vector<std::string> notRestored;
    // Delivered layers of carried events that no returned clip carries:
    // "%s of %s @ %.3f s" with the layer's name and its event's.
    std::vector<std::string> layersNotReturned;
    std::vector<ChangeNotCarried> notCarried;
    int32_t exactMoves = 0;
    int32_t correlatedMoves = 0;
    int32_t edgeMoves = 0;
    int32_t approximateLists = 0;
    int32_t hostPiecesAttached = 0;
    int32_t hostPiecesKept = 0;
    int32_t reverbStemsSkipped = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> clipReport;
    std::map<std::string, std::vector<TrackBusClass>> trackBusClasses;  // by normalised track name
    std::set<std::string> generatedTrackNames;
};
