// The older delivery template file, moved into the bus template store at
// start-up: the input as that file beside an empty store.
#include "delivery/BusTemplates.h"
#include "fuzz/FuzzHarness.h"
#include "project/UserFolders.h"

#include <cstdlib>

namespace {

void ResetDeliveryTemplateStore() {
    GetBusTemplates().clear();
    DefaultBusTemplateName().clear();
    BusTemplatesVersion() = -1;
}

}  // namespace

TL_FUZZ_HARNESS(delivery_templates) {
    static const bool pointed = setenv("APPDATA", FuzzScratchFolder().c_str(), 1) == 0;
    FuzzRequire(pointed, "APPDATA can be set");
    WriteFuzzFile(std::string(kProductFolderName) + "/" + kOlderDeliveryTemplatesFileName, data, size);
    ResetDeliveryTemplateStore();
    LoadBusTemplates();
    MigrateDeliveryTemplates();
    FuzzRequire(BusTemplatesVersion() == kBusTemplatesVersion, "a readable old file is taken in once");
    const size_t moved = GetBusTemplates().size();
    for (const BusTemplate& t : GetBusTemplates())
        FuzzRequire(t.busCount >= 1 && t.busCount <= kMaxBusses, "a moved template has 1 to 16 busses");
    // The store now holds what moved, and the next start reads the old file no more.
    LoadBusTemplates();
    MigrateDeliveryTemplates();
    size_t named = 0;
    for (const BusTemplate& t : GetBusTemplates()) named += t.name.empty() ? 0 : 1;
    FuzzRequire(GetBusTemplates().size() <= moved, "the second start moves nothing");
    FuzzRequire(named == GetBusTemplates().size(), "the store keeps only named templates");
    ResetDeliveryTemplateStore();
    ClearFuzzScratchFolder();
    return 0;
}
