// The bus template store beside the preferences: the input as the store is
// loaded at start-up. What it loads must be written, and a store written once
// must load and write to the same text.
#include "core/FileUtil.h"
#include "delivery/BusTemplates.h"
#include "fuzz/FuzzHarness.h"
#include "project/UserFolders.h"

#include <cstdlib>

namespace {

void ResetBusTemplateStore() {
    GetBusTemplates().clear();
    DefaultBusTemplateName().clear();
    BusTemplatesVersion() = -1;
}

std::string LoadAndWrite(const std::string& path) {
    LoadBusTemplates();
    for (const BusTemplate& t : GetBusTemplates()) {
        FuzzRequire(!t.name.empty(), "nameless templates are dropped");
        FuzzRequire(t.busCount >= 1 && t.busCount <= kMaxBusses, "the bus count is clamped");
        for (int i = 0; i < t.busCount; ++i)
            FuzzRequire(t.buses[i].slotCount >= 0 && t.buses[i].slotCount <= kMaxBusSlots, "slots are limited");
    }
    WriteBusTemplates();
    std::string text;
    FuzzRequire(ReadWholeFile(path, &text), "the store is written");
    return text;
}

}  // namespace

TL_FUZZ_HARNESS(bus_templates) {
    // The store lives beside the preferences under APPDATA: point it into the scratch folder.
    static const bool pointed = setenv("APPDATA", FuzzScratchFolder().c_str(), 1) == 0;
    FuzzRequire(pointed, "APPDATA can be set");
    const std::string path = BusTemplatesPath();
    WriteFuzzFile(std::string(kProductFolderName) + "/" + kBusTemplatesFileName, data, size);
    ResetBusTemplateStore();
    LoadAndWrite(path);
    // Text that was not UTF-8 comes back escaped and may then be cut once more.
    const std::string settled = LoadAndWrite(path);
    FuzzRequire(LoadAndWrite(path) == settled, "a written store loads and writes to the same text");
    ResetBusTemplateStore();
    ClearFuzzScratchFolder();
    return 0;
}
