// links: tl_aaf
// An AAF file as the reconform reads it: the compound file, then the objects,
// references and meta-dictionary inside it, then the walk of its composition.
#include "aaf/AafRunTime.h"
#include "aaf/AafSessionImport.h"
#include "aaf/sdk/AafStorage.h"
#include "aaf/sdk/AafStorageFile.h"
#include "fuzz/FuzzHarness.h"

namespace {

// The storage hooks and the loaded flags the walk sets, put back as they were.
struct AafGlobalsKept {
    AafStorageHooks hooks = GetAafStorageHooks();
    bool sdkLoaded = AafLoadedForTests();
    bool runTimeLoaded = AafRunTimeLoadedForTests();
    ~AafGlobalsKept() {
        SetAafStorageHooks(hooks);
        if (!sdkLoaded) ResetAafLoadedForTests();
        if (!runTimeLoaded) ResetAafRunTimeLoadedForTests();
    }
};

} // namespace

TL_FUZZ_HARNESS(aaf_file) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    AafGraph graph;
    std::string error;
    const bool read = ReadAafGraphBytes(bytes, {}, &graph, &error);
    FuzzRequire(read || graph.objects.empty(), "a refused file leaves objects behind");
    FuzzRequire(read || !error.empty(), "a refused file gives no reason");
    if (read) {
        // Whatever was read can be laid out and written again without fault.
        CompoundEntry file;
        std::string again;
        if (EncodeAafGraph(graph, &file, &error)) WriteCompoundBytes(file, kCompoundSmallSector, &again, &error);
        // And walked as a returned session, whatever its objects turn out to be.
        const AafGlobalsKept kept;
        InstallAafFileStorage();
        const std::string path = WriteFuzzFile("returned.aaf", bytes);
        AafImportSession session;
        const bool imported = ImportAafSession(path, FuzzScratchFolder() + "/media", session);
        FuzzRequire(session.sourcePath == path, "the import forgot the file it read");
        FuzzRequire(imported || session.clips.empty(), "a failed import kept clips");
        ClearFuzzScratchFolder();
    }
    return 0;
}
