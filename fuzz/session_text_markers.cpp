// The markers section of a Pro Tools session text export.
#include "core/MarkerImport.h"
#include "fuzz/FuzzHarness.h"

TL_FUZZ_HARNESS(session_text_markers) {
    const std::string path = WriteFuzzFile("fuzz.txt", data, size);
    std::vector<ImportedMarker> markers;
    std::vector<ImportedScene> scenes;
    ImportProToolsMarkers(path, 25.0f, markers, &scenes, {"Door"});
    ImportProToolsMarkers(path, 29.97f, markers, nullptr, {});
    ClearFuzzScratchFolder();
    return 0;
}
