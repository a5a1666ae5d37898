// A REAPER project's markers and regions, as "Import Markers…" reads them,
// and its tracks, as "Import track list…" reads them.
#include "delivery/MarkerFileImport.h"
#include "delivery/ReaperProjectReader.h"
#include "delivery/TrackListReader.h"
#include "fuzz/FuzzHarness.h"

TL_FUZZ_HARNESS(reaper_markers) {
    const std::string path = WriteFuzzFile("fuzz.rpp", data, size);
    std::vector<RppMarker> raw;
    const bool isProject = ReadReaperProjectMarkers(path, raw);
    std::vector<ImportedMarker> markers;
    std::vector<ImportedScene> scenes;
    ImportMarkers(path, 25.0f, 0.0f, markers, &scenes, {"Door", "Hit"});
    std::vector<RppTrackEntry> tracks;
    FuzzRequire(ReadTrackListFile(path, tracks) == isProject, "both readers agree on what is a project");
    for (const RppTrackEntry& track : tracks)
        FuzzRequire(track.videoSources >= 0, "video sources are counted up from none");
    ClearFuzzScratchFolder();
    return 0;
}
