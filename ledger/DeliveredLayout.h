#pragma once
// Where a session delivery laid out its clips, as a reader of the delivered
// session finds them. Recorded with the session's print, it spares a later
// reconform reading the delivered session again to learn where each clip was.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Json.h"

// One clip as the delivered session plays it.
struct DeliveredLayoutClip {
    std::string name;          // the name its master clip carries
    std::string path;          // the file the clip's locator leads to
    int64_t position = 0;      // edit units from the composition's start
    int64_t length = 0;
    int64_t sourceOffset = 0;  // file samples before the clip's first
    double gain = 1.0;         // linear
    int64_t fadeIn = 0;        // edit units, 0 for none
    int64_t fadeOut = 0;
    std::vector<std::pair<double, double>> gainPoints;  // (edit units from the clip's start, linear gain)
};

struct DeliveredLayout {
    double sessionStart = 0.0;  // seconds, as the session's timecode gives it
    double editRate = 48000.0;
    std::vector<DeliveredLayoutClip> clips;  // in the order a reader meets them: track by track, as played
};

// The "deliveredLayout" member: one line per clip.
void WriteDeliveredLayoutJson(JsonWriter& writer, const DeliveredLayout& layout);
// The layout of a record's "deliveredLayout" member; null when the record has none.
std::shared_ptr<const DeliveredLayout> ReadDeliveredLayoutJson(const JsonValue& record);
