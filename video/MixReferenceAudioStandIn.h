#pragma once
// What the reference-audio mix stand-in was last asked, for tests.
struct ReferenceAudioMixCall {
    int frames = 0;
    double videoSeconds = 0.0;
    int sampleRate = 0;
};

ReferenceAudioMixCall LastReferenceAudioMix();
