// A REAPER project's markers and regions, as "Import Markers…" reads them.
#include "delivery/MarkerFileImport.h"
#include "delivery/ReaperProjectReader.h"
#include "fuzz/FuzzHarness.h"

TL_FUZZ_HARNESS(reaper_markers) {
    const std::string path = WriteFuzzFile("fuzz.rpp", data, size);
    std::vector<RppMarker> raw;
    ReadReaperProjectMarkers(path, raw);
    std::vector<ImportedMarker> markers;
    std::vector<ImportedScene> scenes;
    ImportMarkers(path, 25.0f, 0.0f, markers, &scenes, {"Door", "Hit"});
    ClearFuzzScratchFolder();
    return 0;
}
