// Stand-ins for the preparation of streamed fill voices.
#include "engine/RenderStandIns.h"

#include <algorithm>

#include "engine/CachedAudio.h"
#include "engine/SourceWindowReader.h"
#include "library/Loudness.h"
#include "library/PageLoaderPool.h"

void PrepareVoice(const ResultBlock&, int, CachedAudio&) {}

// Streams the whole source span through a page pool and reader that live for this call, then
// measures it. The rendered audio is dropped on return; the voice keeps the level envelope,
// overview, loudness and peak. Without a paged source the buffers are empty and the envelope is
// padded with zeros.
void CachedAudio::PrepareFromSource(int64_t frames, int rate, const StreamPrior*) {
    std::vector<float> left, right, scratchLeft, scratchRight;
    if (pagedSource) {
        PageLoaderPool pool(pagedSource, 1, 2);
        SourceWindowReader reader(pagedSource, &pool);
        RenderStreamSpan(reader, pagedSource->outputFrames, stereo != 0, 0, std::max<int64_t>(frames, 0), left, right,
                         scratchLeft, scratchRight);
    }
    CachedAudio rendered;
    rendered.stereo = stereo;
    rendered.samplesLeft = std::move(left);
    rendered.samplesRight = std::move(right);
    rendered.BuildLevelEnvelope();
    // The envelope spans the source timeline at rate 1, the output otherwise.
    const int64_t spanned = ratio == 1.0 ? sourceFrames : frames;
    // Rounds up, so a partial last block gets its own entry: one frame more than a full block
    // gives two. The resizes below cut or pad both envelopes to this count.
    const size_t blocks =
        static_cast<size_t>((std::max<int64_t>(spanned, 0) + kLevelBlockFrames - 1) / kLevelBlockFrames);
    levelPeak = std::move(rendered.levelPeak);
    levelPower = std::move(rendered.levelPower);
    levelPeak.resize(blocks, 0.0f);
    levelPower.resize(blocks, 0.0f);
    BuildOverviewFor(static_cast<int32_t>(frames));
    const float* r = rendered.samplesRight.empty() ? nullptr : rendered.samplesRight.data();
    LoudnessAndPeak(rendered.samplesLeft.data(), r, static_cast<int64_t>(rendered.samplesLeft.size()), rate, loudness,
                    peak);
}
