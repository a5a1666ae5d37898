#include "delivery/DeliveryFitAdoption.h"

#include <algorithm>
#include <mutex>
#include <utility>

void RefreshEngineEventList(DeliveryPreviewState& preview, AudioMixerState& engine) {
    if (!preview.pending || !preview.pending->finished.load(std::memory_order_acquire)) return;
    std::unique_ptr<DeliveryFitResult> result = std::move(preview.pending);
    if (result->thread.joinable()) result->thread.join();

    {
        // Layers the engine does not know yet are handed over and the fit waits
        // for the next one; a fit that only lists known layers goes on below.
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        auto known = [&](int32_t layer) {
            return engine.foldExtraGeneration == result->planGeneration &&
                   std::find(engine.foldExtraLayers.begin(), engine.foldExtraLayers.end(), layer) !=
                       engine.foldExtraLayers.end();
        };
        if (!std::all_of(result->missingLayers.begin(), result->missingLayers.end(), known)) {
            if (engine.foldExtraGeneration != result->planGeneration) {
                engine.foldExtraLayers.clear();
                engine.foldExtraGeneration = result->planGeneration;
            }
            for (int32_t layer : result->missingLayers)
                if (!known(layer)) engine.foldExtraLayers.push_back(layer);
            return;
        }
    }
    if (result->incomplete) {
        preview.refitOwed = true;
        preview.refitGeneration = result->planGeneration;
        return;
    }
    const bool current = preview.previewOn && result->planGeneration == preview.planGeneration &&
                         engine.voiceSerial.load() == result->startVoiceSerial &&
                         engine.voices.size() == result->startVoiceCount && engine.voicesReady.load();
    if (!current) return;
    engine.AdoptRebuiltVoices(std::move(result->voices), std::move(result->fadeIn), std::move(result->fadeOut),
                              std::move(result->layerFolded));
    preview.adoptedGeneration = result->planGeneration;
    preview.adoptedEqChangeCount = result->eqChangeCount;
    preview.adoptedProcessingFlag = result->processingFlag;
}
