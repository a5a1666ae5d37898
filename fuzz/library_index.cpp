// The ".qxlib" library index reader, then a write of what was read.
#include "fuzz/FuzzHarness.h"
#include "library/LibraryIndex.h"

TL_FUZZ_HARNESS(library_index) {
    const std::string path = WriteFuzzFile("fuzz.qxlib", data, size);
    SFXLibrary library;
    if (ReadLibraryIndex(path, library)) WriteLibraryIndex(library, path + ".out");
    ClearFuzzScratchFolder();
    return 0;
}
