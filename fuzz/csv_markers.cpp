// A CSV marker list as REAPER exports it.
#include "delivery/MarkerFileImport.h"
#include "fuzz/FuzzHarness.h"

TL_FUZZ_HARNESS(csv_markers) {
    if (size < 1) return 0;
    const std::string path = WriteFuzzFile("fuzz.csv", data + 1, size - 1);
    // The first byte picks a session start, so rows are also moved back by one.
    const float startTime = static_cast<float>(data[0]) * 15.0f;
    std::vector<ImportedMarker> markers;
    std::vector<ImportedScene> scenes;
    ImportCsvMarkers(path, 24.0f, startTime, markers, &scenes, {"Door"});
    ClearFuzzScratchFolder();
    return 0;
}
