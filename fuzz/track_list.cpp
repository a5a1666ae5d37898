// "Import track list…" on a text: a session-info text or a plain list of
// track names, as the chosen file is read into busses.
#include <string>

#include "core/TrackLayout.h"
#include "delivery/TrackListReader.h"
#include "fuzz/FuzzHarness.h"

TL_FUZZ_HARNESS(track_list) {
    const std::string path = WriteFuzzFile("fuzz.txt", data, size);
    bool found = false;
    std::string error;
    const std::vector<ImportedBus> busses = ReadProToolsTrackListFile(path, found, &error);
    FuzzRequire(found == !busses.empty(), "a list is found when it gives busses");
    FuzzRequire(error.empty() || busses.empty(), "a refused file gives nothing");
    FuzzRequire(std::string(reinterpret_cast<const char*>(data), size).find('\0') == std::string::npos ||
                    !error.empty(),
                "a file that is no text says so");
    for (const ImportedBus& bus : busses) {
        FuzzRequire(!bus.name.empty(), "a bus is named");
        FuzzRequire(!bus.slots.empty() && bus.slots.size() <= size_t(kMaxBusSlots), "a bus has one to eight slots");
        for (const BusSlot& slot : bus.slots)
            FuzzRequire(slot.n >= 1 && slot.fmt >= 0 && slot.fmt <= 3, "a slot counts tracks of a known format");
    }
    ClearFuzzScratchFolder();
    return 0;
}
