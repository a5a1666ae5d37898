#include "ledger/PrintJson.h"

#include <unordered_map>

std::vector<ResultBlock> ClipsOfEvents(const std::vector<ResultBlock>& layers,
                                       const std::vector<int32_t>& eventIndices) {
    if (eventIndices.empty()) return layers;
    std::unordered_map<int32_t, int32_t> position;
    for (size_t i = 0; i < eventIndices.size(); ++i) position[eventIndices[i]] = int32_t(i);
    std::vector<ResultBlock> chosen;
    for (const ResultBlock& layer : layers) {
        auto it = position.find(layer.eventIdx);
        if (it == position.end()) continue;
        chosen.push_back(layer);
        chosen.back().eventIdx = it->second;
    }
    return chosen;
}
