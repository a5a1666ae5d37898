#include "ledger/Manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include <zlib.h>

#include "build/EventSources.h"
#include "build/PinnedFilesJson.h"
#include "build/RecipeTag.h"
#include "core/EventBookkeeping.h"
#include "core/EventJson.h"
#include "core/ScatterSeedRecovery.h"
#include "core/TextUtil.h"
#include "ledger/PrintJson.h"
#include "library/FileIdentityCache.h"
#include "project/Version.h"

namespace {

constexpr const char* kManifestAppName = "Tessaloom";
constexpr int kManifestDeflateLevel = 9;
constexpr size_t kBytesPerMiB = 1048576;
// Counted beside the host text and the element in every budget test.
constexpr size_t kManifestLineOverhead = 4;
constexpr const char* kManifestEncAttribute = "enc=\"";

// Used when the caller has no iXML text of its own.
constexpr const char* kDefaultIxmlDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BWFXML>\n"
    "  <IXML_VERSION>1.5</IXML_VERSION>\n"
    "  <PROJECT>Tessaloom</PROJECT>\n"
    "</BWFXML>\n";

bool OverBudget(size_t elementBytes, size_t hostBytes) {
    return elementBytes + hostBytes + kManifestLineOverhead > kManifestChunkBudget;
}

bool HasScatterHits(const std::vector<ResultBlock>& layers) {
    return std::any_of(layers.begin(), layers.end(), [](const ResultBlock& layer) {
        return layer.procMode == ProcScatter && !layer.scatterHits.empty();
    });
}

// The text between an opening tag's end and its closing tag, without the
// blanks around it.
std::string TrimmedBetween(const std::string& text, size_t from, size_t to) {
    return TrimWhitespace(std::string_view(text).substr(from, to - from));
}

// The codec named by enc="..." inside an opening tag; "raw" without one.
std::string CodecOfTag(std::string_view tag) {
    const size_t attr = tag.find(kManifestEncAttribute);
    if (attr == std::string_view::npos) return kManifestCodecRaw;
    const size_t first = attr + std::strlen(kManifestEncAttribute);
    const size_t second = tag.find('"', first);
    if (second == std::string_view::npos) return kManifestCodecRaw;
    return std::string(tag.substr(first, second - first));
}

}  // namespace

std::string WriteManifestJson(const std::vector<SyncEvent>& events, const std::vector<ResultBlock>& layers, float t0,
                              const std::string& printId, bool writeScatterHits) {
    JsonWriter w;
    w.BeginDocument();
    w.Int("qx_manifest_version", kManifestVersion);
    w.StringMember("app", kManifestAppName);
    w.StringMember("app_version", kRunningVersion);
    if (!printId.empty()) w.StringMember("printId", printId);
    w.Float("t0", t0);
    WritePrintEventsAndFiles(w, events, layers, EventJsonVariant::FileName, writeScatterHits, {}, true);
    w.EndDocument();
    w.out += '\n';
    return std::move(w.out);
}

namespace {

// One deflate state per thread, reset between manifests: an export packs one
// manifest per event, and a fresh state each time costs more than the packing.
class ManifestDeflater {
public:
    ManifestDeflater() {
        ready_ = deflateInit2(&stream_, kManifestDeflateLevel, Z_DEFLATED, MAX_WBITS, kDeflateMemLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ManifestDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    ManifestDeflater(const ManifestDeflater&) = delete;
    ManifestDeflater& operator=(const ManifestDeflater&) = delete;

    // The same stream compress2 makes at this level; false when it fails.
    bool Pack(const std::string& json, std::vector<Bytef>& packed, uLongf& length) {
        if (!ready_ || deflateReset(&stream_) != Z_OK) return false;
        packed.resize(deflateBound(&stream_, uLong(json.size())));
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.data()));
        stream_.avail_in = uInt(json.size());
        stream_.next_out = packed.data();
        stream_.avail_out = uInt(packed.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
        length = stream_.total_out;
        return true;
    }

private:
    static constexpr int kDeflateMemLevel = 8;  // zlib's default, as compress2 uses
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

ManifestPayload DeflateManifest(const std::string& json) {
    thread_local ManifestDeflater deflater;
    std::vector<Bytef> packed;
    uLongf length = 0;
    if (!deflater.Pack(json, packed, length)) {
        std::printf("[Manifest] deflate failed - falling back to raw\n");
        return {Base64Encode(json.data(), json.size()), kManifestCodecRaw};
    }
    return {Base64Encode(packed.data(), length), kManifestCodecDeflate};
}

bool InflateManifest(const std::string& payload, const std::string& codec, std::string& json) {
    const std::string bytes = Base64Decode(payload);
    if (bytes.empty()) return false;
    if (codec.empty() || codec == kManifestCodecRaw) {
        json = bytes;
        return true;
    }
    if (codec != kManifestCodecDeflate) {
        std::printf("[Manifest] unknown payload codec \"%s\" - cannot read\n", codec.c_str());
        return false;
    }
    size_t cap = std::clamp(kManifestInflateFactor * bytes.size(), kManifestInflateMinBytes, kManifestInflateMaxBytes);
    for (;;) {
        // Left uncleared: a reconform inflates one manifest per returned file,
        // each into room many times its text.
        const std::unique_ptr<char[]> out(new char[cap]);
        uLongf produced = uLongf(cap);
        const int result = uncompress(reinterpret_cast<Bytef*>(out.get()), &produced,
                                      reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()));
        if (result == Z_OK) {
            json.assign(out.get(), produced);
            return true;
        }
        if (result != Z_BUF_ERROR) {
            std::printf("[Manifest] inflate failed - payload unreadable\n");
            return false;
        }
        if (cap == kManifestInflateMaxBytes) {
            std::printf("[Manifest] payload inflates past %zu MB - refused (audit S6)\n",
                        kManifestInflateMaxBytes / kBytesPerMiB);
            return false;
        }
        cap = std::min(kManifestInflateGrowth * cap, kManifestInflateMaxBytes);
    }
}

std::string WriteManifestText(const std::vector<SyncEvent>& events, const std::vector<ResultBlock>& blocks, float t0,
                              const std::string& printId, const std::vector<int32_t>& eventIndices,
                              bool includeScatterHits, ManifestLog log) {
    // Confidential deliveries carry no source data: the recipe tag's switch
    // governs both.
    if (blocks.empty() || !RecipeEmbedEnabled()) return {};
    const std::vector<ResultBlock> layers = ClipsOfEvents(blocks, eventIndices);
    if (layers.empty()) return {};
    const bool hasHits = HasScatterHits(layers);
    const std::string json =
        WriteManifestJson(SnapshotEvents(events, t0), layers, t0, printId, includeScatterHits && hasHits);
    const ManifestPayload packed = DeflateManifest(json);
    if (packed.payload.empty()) return {};
    if (packed.payload.size() > kMaxManifestPayloadChars) {
        if (includeScatterHits && hasHits) {
            std::printf("[Manifest] %zu b64 bytes with the Scatter hits - writing it without them\n",
                        packed.payload.size());
            return WriteManifestText(events, blocks, t0, printId, eventIndices, false, log);
        }
        std::printf("[Manifest] too large to embed (%zu b64 bytes from %zu JSON, enc=%s, %d blocks) - skipping; "
                    "the recipe still travels\n",
                    packed.payload.size(), json.size(), packed.codec.c_str(), int(layers.size()));
        return {};
    }
    if (log == ManifestLog::kEveryManifest)
        std::printf("[Manifest] %d block(s), %zu JSON -> %zu b64 (enc=%s)\n", int(layers.size()), json.size(),
                    packed.payload.size(), packed.codec.c_str());
    return std::string(kManifestTagStart) + " enc=\"" + packed.codec + "\">" + packed.payload + kManifestTagClose;
}

std::string EmbedManifestInIxml(const std::string& ixml, const std::vector<SyncEvent>& events,
                                const std::vector<ResultBlock>& blocks, float t0, const std::string& printId,
                                const std::vector<int32_t>& eventIndices, ManifestLog log) {
    std::string element = WriteManifestText(events, blocks, t0, printId, eventIndices, true, log);
    if (element.empty()) return ixml;
    const size_t hostBytes = ixml.empty() ? kManifestAssumedHostBytes : ixml.size();
    if (OverBudget(element.size(), hostBytes)) {
        std::string lighter = WriteManifestText(events, blocks, t0, printId, eventIndices, false, log);
        if (!lighter.empty() && lighter.size() < element.size()) {
            std::printf("[Manifest] the whole chunk would be %zu bytes with the Scatter hits - writing them out\n",
                        element.size() + hostBytes);
            element = std::move(lighter);
        }
    }
    std::string host = ixml.empty() ? std::string(kDefaultIxmlDocument) : ixml;
    size_t at = host.rfind(kIxmlDocumentClose);
    if (at == std::string::npos) return ixml;
    if (OverBudget(element.size(), host.size())) {
        std::string stripped = StripRecipeBlock(host);
        if (OverBudget(element.size(), stripped.size())) {
            std::printf("[Manifest] will not fit the iXML budget even alone (%zu b64) - skipping; %zu-byte host "
                        "kept intact\n",
                        element.size(), stripped.size());
            return ixml;
        }
        std::printf("[Manifest] dropping the recipe to fit the manifest (%zu + %zu > %zu) - the manifest carries the "
                    "same events\n",
                    host.size(), element.size(), kManifestChunkBudget);
        host = std::move(stripped);
        at = host.rfind(kIxmlDocumentClose);
        if (at == std::string::npos) return ixml;
    }
    // Made at its size: an export holds one of these texts for each event at once.
    std::string embedded;
    embedded.reserve(host.size() + element.size() + 3);
    embedded.append(host, 0, at).append("  ").append(element).append("\n").append(host, at, std::string::npos);
    return embedded;
}

void RegisterFileRefs(const JsonValue& fileRefs) {
    if (!fileRefs.IsArray()) return;
    for (const JsonValue& item : fileRefs.Items()) {
        FileRef ref;
        ref.id = std::string(item.Get("id").Text());
        if (ref.id.empty()) continue;
        ref.path = std::string(item.Get("path").Text());
        // Each from its leading digits; anything else counts as 0.
        ParseLeadingInteger(item.Get("hash").Text(), ref.contentHash, 16);
        ParseLeadingInteger(item.Get("size").Text(), ref.size, 10);
        RegisterFile(ref);
    }
}

void AppendPrintEventsAndLayers(const JsonValue& root, PrintManifest& manifest) {
    // A print of thousands of events would otherwise be copied as it grows.
    manifest.events.reserve(manifest.events.size() + root.Get("events").Items().size());
    manifest.results.reserve(manifest.results.size() + root.Get("results").Items().size());
    for (const JsonValue& item : root.Get("events").Items()) {
        SyncEvent event;
        ReadEventJson(event, item, nullptr, false, kRecordUserShapeCount);
        manifest.events.push_back(std::move(event));
    }
    for (const JsonValue& item : root.Get("results").Items()) {
        ResultBlock layer;
        ReadLayerJson(layer, item, nullptr);
        manifest.results.push_back(std::move(layer));
    }
}

bool ReadManifest(const std::string& ixml, PrintManifest& manifest) {
    const size_t start = ixml.find(kManifestTagStart);
    if (start == std::string::npos) return false;
    const size_t tagEnd = ixml.find('>', start);
    if (tagEnd == std::string::npos) return false;
    const std::string codec = CodecOfTag(std::string_view(ixml).substr(start, tagEnd + 1 - start));
    const size_t close = ixml.find(kManifestTagClose, tagEnd);
    if (close == std::string::npos) return false;
    const std::string payload = TrimmedBetween(ixml, tagEnd + 1, close);
    if (payload.empty()) return false;
    std::string json;
    if (!InflateManifest(payload, codec, json)) return false;
    const char* cursor = json.c_str();
    const JsonDocument root = JsonParseValue(cursor, 0);
    if (!root.IsObject()) return false;

    const JsonValue& version = root.Get("qx_manifest_version");
    manifest.version = version.IsNumber() ? version.AsInt(0) : 0;
    manifest.appVersion = std::string(root.Get("app_version").Text());
    manifest.printId = std::string(root.Get("printId").Text());
    manifest.t0 = root.Get("t0").AsFloat(0.0f);
    RegisterFileRefs(root.Get("fileRefs"));
    AppendPrintEventsAndLayers(root, manifest);
    ResolveSourcesById(manifest.events, &manifest.results);
    SettleLoadedClipFlags(manifest.events, manifest.results);
    RecoverScatterSeedsAfterLoad(manifest.events, manifest.results);
    manifest.hasLayers = !manifest.results.empty();
    return manifest.hasLayers;
}

bool ReadRecipeTag(const std::string& ixml, std::vector<SyncEvent>& events) {
    const size_t open = ixml.find(kRecipeTagOpen);
    if (open == std::string::npos) return false;
    const size_t from = open + std::strlen(kRecipeTagOpen);
    const size_t close = ixml.find(kRecipeTagClose, from);
    if (close == std::string::npos) return false;
    const std::string payload = TrimmedBetween(ixml, from, close);
    if (payload.empty()) return false;
    const std::string json = Base64Decode(payload);
    if (json.empty()) return false;
    const char* cursor = json.c_str();
    const JsonDocument root = JsonParseValue(cursor, 0);
    if (!root.IsObject()) return false;
    RegisterFileRefs(root.Get("fileRefs"));
    const JsonValue& list = root.Get("events");
    if (!list.IsArray()) return false;
    for (const JsonValue& item : list.Items()) {
        SyncEvent event;
        ReadEventJson(event, item, nullptr, false, kRecordUserShapeCount);
        events.push_back(std::move(event));
    }
    for (SyncEvent& event : events) ResolveEventSources(event);
    return !events.empty();
}

std::string StripRecipeBlock(const std::string& ixml) {
    const size_t open = ixml.find(kRecipeTagOpen);
    if (open == std::string::npos) return ixml;
    const size_t close = ixml.find(kRecipeTagClose, open);
    if (close == std::string::npos) return ixml;
    size_t begin = open;
    while (begin > 0 && (ixml[begin - 1] == ' ' || ixml[begin - 1] == '\t')) --begin;
    size_t end = close + std::strlen(kRecipeTagClose);
    while (end < ixml.size() && (ixml[end] == '\r' || ixml[end] == '\n')) ++end;
    return ixml.substr(0, begin) + ixml.substr(end);
}
