/*
 * Multiplies a voice's overview by its gain curves and keeps the result per layer until a hash of
 * the inputs changes. EnvelopeOverview computes the key first, returns the kept values on a match,
 * and otherwise refills them through EventEnvelopeAt. Its frame number stamps the entry and
 * TrimEnvelopeOverviews measures age from that stamp, so both need the same counter. The entries
 * are static and have no lock.
 */
#include "ui/timeline/LayerEnvelope.h"

#include <algorithm>
#include <unordered_map>

#include "core/Hash.h"
#include "engine/CachedAudio.h"
#include "engine/VoiceFades.h"

namespace {
constexpr uint64_t kTrimEveryFrames = 600;

struct EnvelopeEntry {
    uint64_t key = 0;
    uint64_t lastUse = 0;
    std::vector<float> values;
};

std::unordered_map<int32_t, EnvelopeEntry>& Entries() {
    static std::unordered_map<int32_t, EnvelopeEntry> entries;
    return entries;
}

template <typename T>
uint64_t Mix(uint64_t h, const T& value) {
    return HashMixBytes(h, &value, sizeof value);
}
}  // namespace

float EventEnvelopeAt(const CachedAudio& voice, float t, bool applyDecon) {
    if (!(voice.duration > 0.0f)) return 1.0f;
    // The engine's own envelope, with its fades left out.
    VoiceFade fade = MakeVoiceFade(voice, voice.duration, 0.0f, 0.0f);
    fade.fadeIn = 0.0f;
    fade.fadeOut = 0.0f;
    fade.useDeconGain = applyDecon && voice.hasDeconGain;
    return voice.EnvelopeGain(fade, std::clamp(t, 0.0f, voice.duration));
}

// Has to cover each input the values depend on; one left out would let old values be returned
// after it changed.
uint64_t EnvelopeOverviewKey(const CachedAudio& voice, bool applyDecon) {
    uint64_t h = kFnv1aOffsetBasis;
    // Hashed in place of the peaks themselves, so it must change whenever they do.
    h = Mix(h, voice.overviewSerial);
    h = Mix(h, voice.duration);
    h = Mix(h, static_cast<uint8_t>(applyDecon));
    h = Mix(h, voice.intensityScale);
    h = Mix(h, static_cast<uint8_t>(voice.isBedEvent));
    if (voice.intensityCurve && voice.curvePoints >= 2)
        h = HashMixBytes(h, voice.intensityCurve->data(),
                         sizeof(float) * static_cast<size_t>(std::min(voice.curvePoints, kCurvePoints)));
    else if (voice.hasIntGain)
        h = HashMixBytes(h, voice.intGain.data(), sizeof voice.intGain);
    if (voice.hasFillGain) {
        h = HashMixBytes(h, voice.fillGain.data(), sizeof voice.fillGain);
        h = Mix(h, voice.fillGainSpan);
    }
    if (applyDecon && voice.hasDeconGain) h = HashMixBytes(h, voice.deconGain.data(), sizeof voice.deconGain);
    return h;
}

const std::vector<float>* EnvelopeOverview(const CachedAudio& voice, int32_t layerUid, bool applyDecon,
                                           uint64_t frame, uint64_t* key) {
    const int n = static_cast<int>(voice.overviewPeak.size());
    if (n == 0) return nullptr;
    const uint64_t k = EnvelopeOverviewKey(voice, applyDecon);
    // The returned pointer leads into this entry: it lasts until the entry is trimmed or cleared,
    // and a later call for the same layer may rewrite the values.
    EnvelopeEntry& entry = Entries()[layerUid];
    entry.lastUse = frame;
    if (key) *key = k;
    // The size test also rejects a new entry, whose values are still empty.
    if (entry.key == k && static_cast<int>(entry.values.size()) == n) return &entry.values;
    ++EnvelopeOverviewRecomputes();
    entry.key = k;
    entry.values.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Samples the middle of each column: 4 columns over 2 s are read at 0.25, 0.75, 1.25 and
        // 1.75 s.
        const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(n) * voice.duration;
        entry.values[i] = std::min(1.0f, EventEnvelopeAt(voice, t, applyDecon) * voice.overviewPeak[i]);
    }
    return &entry.values;
}

void TrimEnvelopeOverviews(uint64_t frame) {
    if (frame % kTrimEveryFrames != 0) return;
    auto& entries = Entries();
    // At frame 1200 an entry last used at 599 is erased, while one used at 600 stays.
    for (auto it = entries.begin(); it != entries.end();)
        it = frame - it->second.lastUse > kTrimEveryFrames ? entries.erase(it) : std::next(it);
}

int64_t& EnvelopeOverviewRecomputes() {
    static int64_t count = 0;
    return count;
}

void ClearEnvelopeOverviews() { Entries().clear(); }
