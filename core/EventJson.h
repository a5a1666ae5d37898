#pragma once
// The one JSON schema of events and layers, written and read in three path
// variants: project files, full-path records (ledger) and file-name records
// (manifests, the ledger's second list, recipe tags).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/Json.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

enum class EventJsonVariant {
    Project,    // paths through the save's path map; read against the project folder
    FullPath,   // paths as stored
    FileName,   // only the file name of each path is written
};

// Stored path -> path to write instead (filled when a save collects audio).
using JsonPathMap = std::unordered_map<std::string, std::string>;

// Record readers (ledger, manifests, recipe tags) keep every user-shape index.
constexpr int32_t kRecordUserShapeCount = 1 << 30;

// Read limits.
constexpr int kMaxScatterSourcesRead = 4096;
constexpr int kMaxScatterSlicesRead = 4096;
constexpr int kMaxScatterHitsRead = 200000;
constexpr int kScatterHitStride = 13;

// The map's value for the path when it is a key, else the path.
std::string MapWrittenPath(const JsonPathMap& pathMap, const std::string& path);

// Writers: the caller has opened the object and closes it.
void WriteSyncEventJson(JsonWriter& writer, const SyncEvent& event, EventJsonVariant variant,
                        const JsonPathMap& pathMap);
void WriteScatterParamsJson(JsonWriter& writer, const SyncEvent& event);
void WriteLayerJson(JsonWriter& writer, const ResultBlock& layer, EventJsonVariant variant,
                    const JsonPathMap& pathMap, bool withIdentity, bool withHits);
void WriteClipFileRef(JsonWriter& writer, std::string_view key, const AlloyBandRef& band,
                        EventJsonVariant variant, const JsonPathMap& pathMap);

// Readers take a record at its defaults and never fail. baseFolder is the
// project folder in the project variant and null otherwise (paths kept as stored).
void ReadEventJson(SyncEvent& event, const JsonValue& value, const std::string* baseFolder,
                   bool legacyShapes, int32_t userShapeCount);
// ReadEventJson in two steps, as ReadLayerFieldsJson and SettleLayerFileIds:
// the fields alone (any thread may read events so), then the ids of its
// remembered layers' bands and sources, its bounce sources' and its pinned
// files' stored without one, from their files, in the order one read takes.
void ReadEventFieldsJson(SyncEvent& event, const JsonValue& value, const std::string* baseFolder,
                         bool legacyShapes, int32_t userShapeCount);
void SettleEventFileIds(SyncEvent& event);
void ReadScatterParamsJson(const JsonValue& value, SyncEvent& event, bool isScatterShape);
void ReadLayerJson(ResultBlock& layer, const JsonValue& value, const std::string* baseFolder);
// ReadLayerJson in two steps: the fields alone, touching nothing else (any
// thread may read layers so), then the ids of the Alloy bands and Scatter
// sources stored without one, from their files (in layer order, as one read).
void ReadLayerFieldsJson(ResultBlock& layer, const JsonValue& value, const std::string* baseFolder);
void SettleLayerFileIds(ResultBlock& layer);
void ReadClipFileRef(const std::string* baseFolder, const JsonValue& value, AlloyBandRef& band);
void ReadCurve256(const JsonValue& value, float* curve);

// A path read from a project file: absolute paths unchanged, relative ones
// joined to the project folder ("\" counts as a separator) and made
// canonical when they exist.
std::string ResolveJsonPath(const std::string& path, const std::string& baseFolder);
