#pragma once
// Which layers of a delivered print a clip of a returned session stands for,
// for the reconform: by the delivered-clip table of the print, by the
// manifest of a combined clip's file, by the layer's file name in the clip's
// name, or by where the clip starts in its source.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ResultBlock.h"

// Clips whose source start agrees with a layer's within this are the same.
constexpr double kDeliveredStartTolerance = 0.0015;
// A combined clip's manifest layer and an original layer are one within this.
constexpr double kManifestLayerStartTolerance = 0.0005;

// A returned clip as the reconform reads it.
struct ReturnedClip {
    std::string name;
    std::string sourcePath;     // its first source path
    double sourceStart = -1.0;  // seconds into its source; negative when unknown
};

// The clip's original delivery: the print's layers and its delivered clips.
struct OriginalDelivery {
    const std::vector<ResultBlock>* layers = nullptr;
    const std::map<std::string, std::vector<int32_t>>* deliveredClips = nullptr;
};

// The reconform's lookups in its original delivery.
struct DeliveryLookups {
    // The delivered file of the clip named clipName under key; empty when none.
    std::function<std::string(const std::string& key, const std::string& clipName)> findDeliveredFile;
    // The clip's own part of a delivered name, key cut off.
    std::function<std::string(const std::string& name, const std::string& key)> clipNameFromDeliveredName;
};

// Whether a delivered clip name carries a layer's file stem: "_<stem> ~" or "_<stem> +".
bool NameCarriesLayerStem(const std::string& name, const std::string& stem);
// The stems of at most longest bytes that the name carries by the rule above,
// whichever layers there are: each text between a "_" and a later " ~" or " +".
std::vector<std::string_view> StemsNameMayCarry(std::string_view name, size_t longest);

// The indexes of the delivery's layers the clip stands for; uncertain when
// the clip combined several or the answer is not exactly one layer.
std::vector<int32_t> ReadDeliveredManifests(const ReturnedClip& clip, const OriginalDelivery& delivery,
                                            const DeliveryLookups& lookups, bool& uncertain);
