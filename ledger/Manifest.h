#pragma once
// The manifest of a delivered WAV file: the events and layers that made it,
// as deflated, Base64-encoded JSON on one line of the file's iXML chunk, so
// the file can be traced back and its events restored without the project or
// the print ledger. Embedding never fails a delivery: every problem is a log
// line and a smaller or missing manifest.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Json.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "ledger/DeliveredLayout.h"

// The Base64 payload of one manifest element.
constexpr size_t kMaxManifestPayloadChars = 900000;
// The whole iXML chunk: host text + element + 4.
constexpr size_t kManifestChunkBudget = 950000;
// What an empty host text counts as in the first budget test.
constexpr size_t kManifestAssumedHostBytes = 160;
// Decompression starts at 16x the compressed size (at least 64 KiB) and
// grows fourfold up to 32 MiB, never further.
constexpr size_t kManifestInflateFactor = 16;
constexpr size_t kManifestInflateMinBytes = 65536;
constexpr size_t kManifestInflateGrowth = 4;
constexpr size_t kManifestInflateMaxBytes = 33554432;
constexpr int kManifestVersion = 1;

inline constexpr const char* kManifestTagStart = "<TESSALOOM_MANIFEST";
inline constexpr const char* kManifestTagClose = "</TESSALOOM_MANIFEST>";
inline constexpr const char* kManifestCodecDeflate = "deflate";
inline constexpr const char* kManifestCodecRaw = "raw";
inline constexpr const char* kIxmlDocumentClose = "</BWFXML>";

// One bus group of the delivery layout a print was made with.
struct DeliveredGroup {
    int32_t busId = -1;
    std::string name;
    float targetLUFS = -24.0f;
    std::vector<std::pair<int32_t, int32_t>> slots;  // format code (0 mono .. 3 7.1), track count
};

// What is known of a delivered file's print once read back.
struct PrintManifest {
    int32_t version = 0;
    std::string appVersion;
    std::string printId;
    std::string operation;  // filled from the ledger, never from a manifest
    float t0 = 0.0f;        // timeline seconds at which the file starts
    std::vector<SyncEvent> events;
    std::vector<ResultBlock> results;
    bool hasLayers = false;
    // Only the ledger knows these.
    std::string outputPath;
    std::map<std::string, std::vector<int32_t>> deliveredClips;  // clip key -> layer indexes
    std::shared_ptr<const DeliveredLayout> deliveredLayout;       // null when the print recorded none
    std::vector<DeliveredGroup> groups;
    std::vector<int32_t> shapeHome;
};

struct ManifestPayload {
    std::string payload;  // Base64
    std::string codec;    // "deflate", or "raw" when compression failed
};

// The iXML text to store in a delivered file: ixml (or, when empty, the
// default document) with the manifest line before its last "</BWFXML>", or
// ixml unchanged when no manifest is made or fits. events are the file's
// events in the order of eventIndices, their project indices; blocks the
// candidate layers (empty eventIndices: every block belongs to the file).
// t0 is the timeline time at which the file starts.
// Whether a manifest made whole says so in the log (a caller making thousands
// says so once instead); its warnings always do.
enum class ManifestLog { kEveryManifest, kWarningsOnly };

std::string EmbedManifestInIxml(const std::string& ixml, const std::vector<SyncEvent>& events,
                                const std::vector<ResultBlock>& blocks, float t0, const std::string& printId,
                                const std::vector<int32_t>& eventIndices,
                                ManifestLog log = ManifestLog::kEveryManifest);

// The one-line manifest element, or empty: no layers, embedding off, or a
// payload over the limit even without Scatter hits.
std::string WriteManifestText(const std::vector<SyncEvent>& events, const std::vector<ResultBlock>& blocks, float t0,
                              const std::string& printId, const std::vector<int32_t>& eventIndices,
                              bool includeScatterHits, ManifestLog log = ManifestLog::kEveryManifest);
// The manifest JSON of events already shifted by t0 and layers already chosen.
std::string WriteManifestJson(const std::vector<SyncEvent>& events, const std::vector<ResultBlock>& layers, float t0,
                              const std::string& printId, bool writeScatterHits);

ManifestPayload DeflateManifest(const std::string& json);
// False for an empty or undecodable payload, an unknown codec, damaged data
// or JSON that would inflate past 32 MiB.
bool InflateManifest(const std::string& payload, const std::string& codec, std::string& json);

// Appends the events and layers of a manifest's or a print record's JSON,
// read as the ledger readers read them.
void AppendPrintEventsAndLayers(const JsonValue& root, PrintManifest& manifest);
// Appends the manifest's events and layers; true when an element was found,
// decoded and held at least one layer.
bool ReadManifest(const std::string& ixml, PrintManifest& manifest);
// Appends the events of the first recipe block; true when events is not
// empty afterwards.
bool ReadRecipeTag(const std::string& ixml, std::vector<SyncEvent>& events);
// ixml without its first recipe block, the blanks before it and the line
// break after it.
std::string StripRecipeBlock(const std::string& ixml);
// Enters each "fileRefs" entry with an id into the file identity cache.
void RegisterFileRefs(const JsonValue& fileRefs);
