// Sound files through every way the program opens them for their samples:
// header facts, paged decoding, mono ranges, the envelope and the overview.
#include "library/PagedSource.h"
#include "fuzz/FuzzHarness.h"
#include "library/AudioFileHelpers.h"
#include "library/AudioFileInfo.h"
#include "library/SourceEnvelope.h"
#include "library/WaveformOverview.h"

TL_FUZZ_HARNESS(audio_open) {
    // A new name for every input: the format cache knows a file by its path,
    // size and time, and two inputs of one size may share a time stamp.
    static uint64_t count = 0;
    const std::string path = WriteFuzzFile("fuzz" + std::to_string(count++) + ".wav", data, size);
    AudioFileInfo info;
    GetAudioFileInfo(path, &info);

    Paged::Source source;
    source.path = path;
    source.targetRate = 48000;
    source.keepStereo = true;
    source.multichannel = 0;
    source.frameCap = 0;
    OpenSourceFile(source);

    std::vector<float> mono;
    int rate = 0;
    ReadAudioRangeMono(path, 0.0, 2.0, mono, rate);
    (void)LoadSourceEnvelope(path, 2.0f, 0.1f);
    (void)GetWaveformOverview(path);

    ClearSourceProfileCaches();
    ClearWaveformOverviews();
    ClearFuzzScratchFolder();
    return 0;
}
