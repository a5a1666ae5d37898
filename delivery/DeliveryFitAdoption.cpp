#include "delivery/DeliveryFitAdoption.h"

#include <algorithm>
#include <mutex>
#include <utility>

void RefreshEngineEventList(DeliveryPreviewState& preview, AudioMixerState& engine) {
    if (!preview.pending || !preview.pending->finished.load(std::memory_order_acquire)) return;
    std::unique_ptr<DeliveryFitResult> result = std::move(preview.pending);
    if (result->thread.joinable()) result->thread.join();

    if (!result->missingLayers.empty()) {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        if (engine.foldExtraGeneration != result->planGeneration) {
            engine.foldExtraLayers.clear();
            engine.foldExtraGeneration = result->planGeneration;
        }
        for (int32_t layer : result->missingLayers)
            if (std::find(engine.foldExtraLayers.begin(), engine.foldExtraLayers.end(), layer) ==
                engine.foldExtraLayers.end())
                engine.foldExtraLayers.push_back(layer);
        return;
    }
    if (result->incomplete) {
        preview.refitOwed = true;
        preview.refitGeneration = result->planGeneration;
        return;
    }
    const bool current = preview.previewOn && result->planGeneration == preview.planGeneration &&
                         engine.changeCounter.load() == result->startChangeCounter &&
                         engine.voices.size() == result->startVoiceCount && engine.voicesReady.load();
    if (!current) return;
    engine.AdoptRebuiltVoices(std::move(result->voices), std::move(result->fadeIn), std::move(result->fadeOut),
                              std::move(result->voiceFlags));
    preview.adoptedGeneration = result->planGeneration;
    preview.adoptedEqChangeCount = result->eqChangeCount;
    preview.adoptedProcessingFlag = result->processingFlag;
}
