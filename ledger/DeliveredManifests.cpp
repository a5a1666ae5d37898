/*
 * Finds the layers a returned clip stands for by trying sources in falling order of authority. The
 * print's delivered-clip table comes first, then, for a combined clip, the manifest of its file,
 * then the layer stems in the name, and last the start in the source alone. The first two return
 * at once with uncertain false; the later two are guesses, certain only for a plain clip with
 * exactly one match. Returned indexes point into the delivery's layers.
 */
#include "ledger/DeliveredManifests.h"

#include <algorithm>
#include <cmath>

#include "core/TextUtil.h"
#include "ledger/Manifest.h"
#include "ledger/PrintFinder.h"
#include "ledger/PrintRefCut.h"

namespace {

constexpr const char* kTokenSeparator = " ~";
constexpr const char* kCombinedMark = " +";

// "<name> +<n> ~<token>": a clip the delivery made of several layers.
bool IsCombinedKey(const std::string& key) {
    // In "Door +3 ~ab" the token mark is at 7 and the plus mark at 4, leaving "3" between them, so
    // the key is combined. "Door + ~ab" has no digit there and is not. A token mark at 0 is turned
    // away first, because token - 1 would wrap around.
    const size_t token = key.rfind(kTokenSeparator);
    if (token == std::string::npos || token == 0) return false;
    const size_t plus = key.rfind(kCombinedMark, token - 1);
    if (plus == std::string::npos) return false;
    const size_t from = plus + 2;
    if (from >= token) return false;
    for (size_t i = from; i < token; ++i)
        if (!IsDigitAscii(key[i])) return false;
    return true;
}

void AddOnce(std::vector<int32_t>& list, int32_t index) {
    if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
}

}  // namespace

bool NameCarriesLayerStem(const std::string& name, const std::string& stem) {
    return name.find("_" + stem + kTokenSeparator) != std::string::npos ||
           name.find("_" + stem + kCombinedMark) != std::string::npos;
}

// The results are views into name and last only as long as its text. "a_b_c ~1" gives "b_c" and
// then "c". The inner loop goes on after a match, because a stem may itself contain a mark: "x_a
// +2 ~t" gives both "a" and "a +2".
std::vector<std::string_view> StemsNameMayCarry(std::string_view name, size_t longest) {
    std::vector<std::string_view> stems;
    for (size_t mark = name.find('_'); mark != std::string_view::npos; mark = name.find('_', mark + 1)) {
        const size_t first = mark + 1;
        for (size_t end = first + 1; end < name.size() && end - first <= longest; ++end) {
            const std::string_view after = name.substr(end, 2);
            if (after == kTokenSeparator || after == kCombinedMark) stems.push_back(name.substr(first, end - first));
        }
    }
    return stems;
}

std::vector<int32_t> ReadDeliveredManifests(const ReturnedClip& clip, const OriginalDelivery& delivery,
                                            const DeliveryLookups& lookups, bool& uncertain) {
    static const std::vector<ResultBlock> kNoLayers;
    const std::vector<ResultBlock>& layers = delivery.layers != nullptr ? *delivery.layers : kNoLayers;
    const std::string key = CutAtPrintRef(clip.name);
    uncertain = false;
    if (delivery.deliveredClips != nullptr) {
        auto listed = delivery.deliveredClips->find(key);
        if (listed != delivery.deliveredClips->end()) {
            // The list comes from a stored delivery: an index naming no layer is dropped.
            std::vector<int32_t> known;
            for (int32_t i : listed->second)
                if (i >= 0 && size_t(i) < layers.size()) known.push_back(i);
            return known;
        }
    }

    std::vector<int32_t> result;
    const bool combined = IsCombinedKey(key);
    if (combined) {
        std::string file;
        if (lookups.findDeliveredFile) {
            const std::string clipName =
                lookups.clipNameFromDeliveredName ? lookups.clipNameFromDeliveredName(clip.name, key) : clip.name;
            file = lookups.findDeliveredFile(key, clipName);
        }
        // Without a delivered file, the clip's own source may still carry the manifest.
        if (file.empty()) file = clip.sourcePath;
        PrintManifest manifest;
        if (!file.empty() && ReadManifest(ReadIxmlOfFile(file), manifest)) {
            for (const ResultBlock& made : manifest.results) {
                for (size_t i = 0; i < layers.size(); ++i) {
                    // Path and start must both agree, since one file can serve several layers:
                    // starts of 12.0 and 12.0004 match, 12.0 and 12.001 do not. Each manifest
                    // entry takes the first layer that fits.
                    if (layers[i].filepath != made.filepath ||
                        std::fabs(double(layers[i].startTime) - double(made.startTime)) >= kManifestLayerStartTolerance)
                        continue;
                    AddOnce(result, int32_t(i));
                    break;
                }
            }
            if (!result.empty()) return result;
        }
    }

    const bool startKnown = clip.sourceStart >= 0.0;
    // The layer's offset and start are added to compare with the clip's source start: 2.0 + 0.5
    // agrees with 2.501 but not with 2.502.
    const auto startAgrees = [&](const ResultBlock& layer) {
        return std::fabs(double(layer.deconOffset) + double(layer.startTime) - clip.sourceStart) <=
               kDeliveredStartTolerance;
    };
    for (size_t i = 0; i < layers.size(); ++i) {
        const std::string stem = FileStemFromPath(layers[i].filepath);
        // An empty stem would match any name containing "_ ~" or "_ +".
        if (stem.empty()) continue;
        if (!NameCarriesLayerStem(key, stem)) continue;
        if (startKnown && !startAgrees(layers[i])) continue;
        result.push_back(int32_t(i));
    }
    // No name matched, so the start decides alone and may fit several layers; with an unknown
    // start the result stays empty.
    if (result.empty() && startKnown)
        for (size_t i = 0; i < layers.size(); ++i)
            if (startAgrees(layers[i])) result.push_back(int32_t(i));
    uncertain = combined || result.size() != 1;
    return result;
}
