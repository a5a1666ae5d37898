// A sound file as the library scan reads it: the chunk walk for the iXML
// track names, then the analysis with the broadcast extension, tags and iXML.
#include "fuzz/FuzzHarness.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryFile.h"
#include "library/Metadata.h"

TL_FUZZ_HARNESS(wav_chunks) {
    const std::string path = WriteFuzzFile("fuzz.wav", data, size);
    for (int channels : {1, 2, 6}) (void)ReadIxmlTrackNames(path, channels);
    LibraryFile record;
    record.path = path;
    record.name = "fuzz";
    AnalyseLibraryFile(path, record, nullptr);
    ClearFuzzScratchFolder();
    return 0;
}
