#pragma once
// Stand-in for the finishing step of a streamed fill voice, until its own
// implementation lands; it keeps the caller's contract in its simplest form.
struct CachedAudio;
struct ResultBlock;

// Finishes a streamed fill voice from its layer after a placement.
void PrepareVoice(const ResultBlock& layer, int sampleRate, CachedAudio& voice);
