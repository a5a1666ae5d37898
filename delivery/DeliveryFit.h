#pragma once
// The background delivery fit's result and the delivery preview it feeds.
// Thin for now: the record the interface adopts, without the fit itself.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/AudioMixerState.h"

struct DeliveryFitResult {
    std::atomic<bool> finished{false};
    std::thread thread;
    int32_t planGeneration = 0;        // the delivery plan it was made for
    int32_t startVoiceSerial = 0;      // the engine's voice serial when it started
    size_t startVoiceCount = 0;        // the engine's voice count when it started
    std::vector<int32_t> missingLayers;  // layers the fit would fold that were not rendered yet
    bool incomplete = false;
    std::vector<CachedAudio> voices;   // the folded tracks' voices
    std::vector<float> fadeIn;
    std::vector<float> fadeOut;
    std::vector<uint8_t> layerFolded;  // per layer: folded away
    int32_t eqChangeCount = 0;         // summary values kept on adoption
    bool processingFlag = false;
};

struct DeliveryPreviewState {
    std::unique_ptr<DeliveryFitResult> pending;
    bool previewOn = false;            // the delivery chip
    int32_t planGeneration = 0;        // of the current delivery plan
    int32_t adoptedGeneration = -1;
    int32_t adoptedEqChangeCount = 0;
    bool adoptedProcessingFlag = false;
    bool refitOwed = false;
    int32_t refitGeneration = -1;
};

DeliveryPreviewState& GetDeliveryPreview();
