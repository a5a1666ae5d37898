/*
 * Leads from a sound file or a hint to one ledger index row, and from that row's record to a
 * filled manifest. FindPrintRow tries its keys in turn and stops at the first that gives rows;
 * ReadRowIntoManifest then reads the record and ReadPrintIntoManifest rebuilds events, layers and
 * delivery data from it. All lookups go through a PrintSearchCache, which single lookups make for
 * themselves and long searches pass in. ReadFileManifest and RecoverClipProvenance look at the
 * file's own iXML before they turn to the ledger.
 */
#include "ledger/PrintFinder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "build/EventSources.h"
#include "build/RecipeTag.h"
#include "core/EventBookkeeping.h"
#include "core/FileUtil.h"
#include "core/SoundFileReader.h"
#include "core/TextUtil.h"
#include "core/TrackLayout.h"
#include "ledger/PrintIdentity.h"
#include "ledger/PrintsSidecar.h"
#include "library/Metadata.h"

namespace {

// "No layer yet" while looking for the earliest one.
constexpr double kNoLayerTime = 1e30;
// Kept well below kNoLayerTime, so "nothing found" is tested by range and not by exact equality.
constexpr double kNoLayerTimeLimit = 1e29;
constexpr float kDefaultGroupLufs = -24.0f;
constexpr const char* kBounceOperation = "bounce";
constexpr const char* kVariationOperation = "variation";

// The index, read when a lookup first needs it and then kept, so one search
// reads (or rebuilds) it once; a lookup that cannot read it finds nothing.
const std::vector<LedgerIndexRow>& IndexRows(PrintSearchCache& cache) {
    // The flag is set before the read, so a failed read leaves empty rows that later lookups
    // accept without trying again.
    if (!cache.indexRead) {
        cache.indexRead = true;
        if (!ReadLedgerIndexOrRebuild(cache.rows)) cache.rows.clear();
        cache.rowsOfToken.clear();
        // The table holds positions in rows, so the two must be filled and cleared together.
        // Pushing in ascending order keeps the matches of one token in index order.
        for (size_t i = 0; i < cache.rows.size(); ++i) cache.rowsOfToken[cache.rows[i].printToken].push_back(i);
    }
    return cache.rows;
}

// After a record was added: the next lookup reads the index again.
void ForgetIndex(PrintSearchCache& cache) {
    // The parsed manifests in cache.records stay, because they are keyed by record path and not by
    // row position.
    cache.indexRead = false;
    cache.rows.clear();
    cache.rowsOfToken.clear();
}

// Scans the whole index and returns copies, so the result stays valid after ForgetIndex clears the
// rows.
std::vector<LedgerIndexRow> RowsWhere(PrintSearchCache& index, const std::function<bool(const LedgerIndexRow&)>& match) {
    std::vector<LedgerIndexRow> found;
    for (const LedgerIndexRow& row : IndexRows(index))
        if (match(row)) found.push_back(row);
    return found;
}

std::vector<LedgerIndexRow> RowsByRef(PrintSearchCache& index, const std::string& token) {
    if (token.empty()) return {};
    // This call must come before the table is searched: on first use it is what fills rowsOfToken.
    const std::vector<LedgerIndexRow>& rows = IndexRows(index);
    const auto known = index.rowsOfToken.find(token);
    std::vector<LedgerIndexRow> found;
    if (known != index.rowsOfToken.end())
        for (size_t i : known->second) found.push_back(rows[i]);
    return found;
}

std::vector<LedgerIndexRow> RowsByOutputHash(PrintSearchCache& index, uint64_t hash) {
    // Zero counts as "no hash" and must not become a key. Other values are compared as Hex64 text,
    // the form the index row holds.
    if (hash == 0) return {};
    const std::string text = Hex64(hash);
    return RowsWhere(index, [&text](const LedgerIndexRow& row) { return row.outputHash == text; });
}

std::vector<LedgerIndexRow> RowsByPcmHash(PrintSearchCache& index, const std::string& pcmHashText) {
    // Without this check an empty key would match every row whose pcmHash is empty.
    if (pcmHashText.empty()) return {};
    return RowsWhere(index, [&pcmHashText](const LedgerIndexRow& row) { return row.pcmHash == pcmHashText; });
}

int32_t IntOr(const JsonValue& value, int32_t fallback) { return value.IsNumber() ? value.AsInt(fallback) : fallback; }

// The record's "t0", else where its first audible layer starts, else its first layer.
float PrintT0(const JsonValue& record, const std::vector<ResultBlock>& layers) {
    const JsonValue& stored = record.Get("t0");
    // NaN stands for a missing "t0", so one isfinite test sends both a missing and a non-finite
    // value on to the layers.
    const float t0 = stored.IsNumber() ? stored.AsFloat(0.0f) : std::numeric_limits<float>::quiet_NaN();
    if (std::isfinite(t0)) return t0;
    // With an unmuted layer at 12.0, deconOffset 0.5, and a muted one at 3.0, the result is 12.5.
    // If both are muted, the second loop gives 3.0, without offsets. With no layers it is 0.
    double earliest = kNoLayerTime;
    for (const ResultBlock& layer : layers)
        if (!layer.muted) earliest = std::min(earliest, double(layer.startTime) + double(layer.deconOffset));
    if (earliest > kNoLayerTimeLimit)
        for (const ResultBlock& layer : layers) earliest = std::min(earliest, double(layer.startTime));
    return earliest > kNoLayerTimeLimit ? 0.0f : float(earliest);
}

// A missing busId becomes -1, which makes ReadPrintIntoManifest drop the group.
DeliveredGroup ReadDeliveredGroup(const JsonValue& object) {
    DeliveredGroup group;
    group.busId = IntOr(object.Get("busId"), -1);
    group.name = std::string(object.Get("name").Text());
    const JsonValue& lufs = object.Get("targetLUFS");
    group.targetLUFS = lufs.IsNumber() ? lufs.AsFloat(kDefaultGroupLufs) : kDefaultGroupLufs;
    for (const JsonValue& slot : object.Get("slots").Items()) {
        // The format name wins over the stored number; "fmt" is used only when the name is not
        // recognised, and 0 when that is no number either.
        int32_t code = SlotFormatFromName(slot.Get("fmtName").Text());
        if (code < 0) code = IntOr(slot.Get("fmt"), 0);
        const int32_t count = IntOr(slot.Get("n"), 0);
        // Slots with no count or a code outside 0 to kMaxSlotFormat are left out, so readers of
        // group.slots need not check the range again.
        if (count > 0 && code >= 0 && code <= kMaxSlotFormat) group.slots.emplace_back(code, count);
    }
    return group;
}

// The identity hash of a file, taken once and only when a step asks for it.
struct LazyFileId {
    // A reference, not a copy: the path string must outlive this object.
    const std::string& path;
    bool taken = false;
    std::optional<uint64_t> hash;

    std::optional<uint64_t> Get() {
        // A failed attempt also sets taken, so the file is hashed at most once however often Get
        // is called.
        if (!taken && !path.empty()) {
            FileId id = 0;
            uint64_t size = 0;
            if (ComputeFileId(path, &id, &size)) hash = id;
        }
        taken = true;
        return hash;
    }
};

}  // namespace

std::string ReadIxmlOfFile(const std::string& path) {
    SoundReader reader;
    if (!OpenSoundReader(path, reader)) return {};
    std::string ixml = ReadIxmlChunk(reader.handle);
    reader.Close();
    return ixml;
}

std::vector<LedgerIndexRow> FindPrintsByRef(const std::string& token) {
    PrintSearchCache index;
    return RowsByRef(index, token);
}

std::vector<LedgerIndexRow> FindPrintsByOutputHash(uint64_t hash) {
    PrintSearchCache index;
    return RowsByOutputHash(index, hash);
}

std::vector<LedgerIndexRow> FindPrintsByPcmHash(const std::string& pcmHashText) {
    PrintSearchCache index;
    return RowsByPcmHash(index, pcmHashText);
}

bool ReadFileManifest(const std::string& path, PrintManifest& manifest) {
    if (path.empty()) return false;
    const std::string ixml = ReadIxmlOfFile(path);
    // A tag that is present but does not parse also falls through to the ledger.
    if (ixml.find(kManifestTagStart) != std::string::npos && ReadManifest(ixml, manifest)) return true;
    // A manifest that held events but no layers leaves nothing for the ledger's to join.
    manifest = PrintManifest{};
    return RecoverPrintForFile(path, manifest, std::string());
}

bool FileCarriesManifest(const std::string& path) {
    return !path.empty() && ReadIxmlOfFile(path).find(kManifestTagStart) != std::string::npos;
}

namespace {

// The one index row of the file's or the hint's print; false when none or several match.
bool FindPrintRow(const std::string& path, const std::string& hint, PrintSearchCache& index, LedgerIndexRow& found) {
    // Each step runs only while rows is empty, so a key that finds several rows also ends the
    // search. The token last tried is kept for the sidecar import and the log line.
    if (path.empty() && hint.empty()) return false;
    std::vector<LedgerIndexRow> rows;
    std::string token = hint.empty() ? std::string() : FindPrintRef(hint);
    if (!token.empty()) rows = RowsByRef(index, token);
    // Also reached when the hint held a token that the index does not know; the token in the file
    // name then replaces it.
    if (rows.empty() && !path.empty()) {
        const std::string named = FindPrintRef(FileNameFromPath(path));
        if (!named.empty()) {
            token = named;
            rows = RowsByRef(index, named);
        }
    }
    if (rows.empty() && !path.empty()) {
        // This opens the file to read its broadcast extension, so it waits until the hint and the
        // name have failed.
        const std::string stamped = ParsePrintId(path);
        if (!stamped.empty()) {
            token = stamped;
            rows = RowsByRef(index, stamped);
        }
    }
    // The name alone finds most prints: the file is read only when a step needs it.
    LazyFileId fileId{path};
    if (rows.empty() && fileId.Get()) rows = RowsByOutputHash(index, *fileId.Get());
    std::string pcmText;
    if (rows.empty() && !path.empty()) {
        // PcmHash decodes the whole file, so it comes after the other keys. When it gives 0,
        // pcmText stays empty and matches nothing later on.
        const uint64_t pcm = PcmHash(path);
        if (pcm != 0) {
            pcmText = Hex64(pcm);
            rows = RowsByPcmHash(index, pcmText);
        }
    }
    if (rows.empty() && !path.empty() && ImportPrintsSidecar(path, token, fileId.Get(), pcmText)) {
        ForgetIndex(index);  // the import added a record
        // The keys are tried again in the same order as before, now against an index that is read
        // afresh.
        if (!token.empty()) rows = RowsByRef(index, token);
        if (rows.empty() && fileId.Get()) rows = RowsByOutputHash(index, *fileId.Get());
        if (rows.empty()) rows = RowsByPcmHash(index, pcmText);
    }
    if (rows.empty()) return false;
    // For a print found by its token this may be the first time the file is hashed. The hash
    // settles the tie only when exactly one row carries it; with none or several the rows stay
    // ambiguous.
    if (rows.size() >= 2 && fileId.Get()) {
        // The composition and the session of one export share a token; each file's own hash tells them apart.
        const std::string own = Hex64(*fileId.Get());
        const auto same = [&own](const LedgerIndexRow& row) { return row.outputHash == own; };
        if (std::count_if(rows.begin(), rows.end(), same) == 1) {
            // Copied out first, because assign overwrites the vector that the iterator points
            // into.
            LedgerIndexRow chosen = *std::find_if(rows.begin(), rows.end(), same);
            rows.assign(1, std::move(chosen));
        }
    }
    if (rows.size() >= 2) {
        std::printf("[Ledger] %d prints match %s - ambiguous, not guessing\n", int(rows.size()), token.c_str());
        return false;
    }
    found = std::move(rows.front());
    return true;
}

// Reads the row's record into manifest; true when it gave a layer.
bool ReadRowIntoManifest(const LedgerIndexRow& row, PrintManifest& manifest) {
    JsonDocument record;
    if (!ReadPrintRecord(row, record)) {
        std::printf("[Ledger] index row found but its record is unreadable (%s)\n", row.recordPath.c_str());
        return false;
    }
    ReadPrintIntoManifest(record, manifest);
    if (manifest.hasLayers)
        std::printf("[Ledger] recovered %s from the ledger - %d block(s), %d event(s)\n", row.printToken.c_str(),
                    int(manifest.results.size()), int(manifest.events.size()));
    // A record with events but no layers counts as not recovered, even though manifest has been
    // filled by then.
    return manifest.hasLayers;
}

}  // namespace

bool RecoverPrintForFile(const std::string& path, PrintManifest& manifest, const std::string& hint) {
    // A cache of its own means that each call reads the index again; loops over many files should
    // use RecoverSharedPrintForFile.
    PrintSearchCache index;
    LedgerIndexRow row;
    return FindPrintRow(path, hint, index, row) && ReadRowIntoManifest(row, manifest);
}

std::shared_ptr<const PrintManifest> RecoverSharedPrintForFile(const std::string& path, const std::string& hint,
                                                               PrintSearchCache& cache) {
    LedgerIndexRow row;
    if (!FindPrintRow(path, hint, cache, row)) return nullptr;
    const auto known = cache.records.find(row.recordPath);
    // The stored pointer may be null, which means this record already failed once; it is not read
    // again.
    if (known != cache.records.end()) return known->second;
    auto manifest = std::make_shared<PrintManifest>();
    std::shared_ptr<const PrintManifest> shared;
    // The manifest becomes const when shared, since every clip that leads to this record gets the
    // same object. On failure shared stays null and is cached that way.
    if (ReadRowIntoManifest(row, *manifest)) shared = std::move(manifest);
    cache.records.emplace(row.recordPath, shared);
    return shared;
}

void ReadPrintIntoManifest(const JsonValue& record, PrintManifest& manifest) {
    RegisterFileRefs(record.Get("fileRefs"));
    AppendPrintEventsAndLayers(record, manifest);
    const std::string_view operation = record.Get("operation").Text();
    const bool localIndexes = record.Get("blockEventIdxLocal").IsBool() && record.Get("blockEventIdxLocal").boolean;
    // Must run before the events are shifted by t0 below: it compares event times with layer
    // starts, and both have to be project times. Records marked blockEventIdxLocal already count
    // their own events and are left alone.
    if (!localIndexes && (operation == kBounceOperation || operation == kVariationOperation) &&
        !manifest.events.empty() && !manifest.results.empty())
        GroupPlacementsByEvent(manifest.events, manifest.results);
    SettleLoadedClipFlags(manifest.events, manifest.results);
    ResolveSourcesById(manifest.events, &manifest.results);

    manifest.t0 = PrintT0(record, manifest.results);
    // With t0 12.5, an event at 13.0 ends up at 0.5. The loop shifts every event in manifest,
    // including those there before the call, so it must be handed over fresh.
    if (operation != kExportAafOperation)
        for (SyncEvent& event : manifest.events) event.time -= manifest.t0;

    manifest.printId = std::string(record.Get("printId").Text());
    manifest.operation = std::string(operation);
    manifest.appVersion = std::string(record.Get("appVersion").Text());
    manifest.outputPath = std::string(record.Get("outputPath").Text());
    for (const JsonValue& clip : record.Get("deliveredClips").Items()) {
        const std::string key(clip.Get("key").Text());
        if (key.empty()) continue;
        std::vector<int32_t> indexes;
        // An entry that is no number becomes -1 instead of being skipped, so the others keep their
        // positions. If a key occurs twice, the later clip replaces the earlier.
        for (const JsonValue& index : clip.Get("results").Items()) indexes.push_back(IntOr(index, -1));
        manifest.deliveredClips[key] = std::move(indexes);
    }
    manifest.deliveredLayout = ReadDeliveredLayoutJson(record);
    const JsonValue& layout = record.Get("session").Get("trackLayout");
    for (const JsonValue& object : layout.Get("groups").Items()) {
        DeliveredGroup group = ReadDeliveredGroup(object);
        if (group.busId >= 0 && !group.name.empty()) manifest.groups.push_back(std::move(group));
    }
    for (const JsonValue& home : layout.Get("shapeHome").Items()) manifest.shapeHome.push_back(IntOr(home, -1));
    manifest.version = 1;
    manifest.hasLayers = !manifest.results.empty();
}

void GroupPlacementsByEvent(const std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers) {
    // The set gives the distinct event numbers in ascending order, which both the matching by rank
    // and the binary search at the end rely on. Negative numbers mean no event and stay as they
    // are.
    std::set<int32_t> distinct;
    for (const ResultBlock& layer : layers)
        if (layer.eventIdx >= 0) distinct.insert(layer.eventIdx);
    const std::vector<int32_t> used(distinct.begin(), distinct.end());
    const size_t eventCount = events.size();
    // With fewer events than distinct numbers no one-to-one mapping exists, so the layers are left
    // untouched.
    if (used.empty() || eventCount < used.size()) return;
    std::vector<int32_t> mapped(used.size());
    if (used.size() == eventCount) {
        // Equal counts map by rank: numbers 4, 7 and 9 with three events become 0, 1 and 2.
        for (size_t i = 0; i < used.size(); ++i) mapped[i] = int32_t(i);
    } else {
        size_t from = 0;
        for (size_t l = 0; l < used.size(); ++l) {
            double start = kNoLayerTime;
            for (const ResultBlock& layer : layers)
                if (layer.eventIdx == used[l]) start = std::min(start, double(layer.startTime));
            // Leaves at least one event for each number still to come. With 5 events and 3
            // numbers, the last candidates are 2, 3 and 4.
            const size_t last = eventCount - used.size() + l;
            size_t chosen = from;
            double best = kNoLayerTime;
            for (size_t i = from; i <= last; ++i) {
                // Events starting at 0, 10 and 20 with layer groups starting at 11 and 19: the
                // first group may take event 0 or 1 and takes 1, the second then takes 2. On equal
                // distance the earlier event wins.
                const double distance = std::fabs(double(events[i].time) - double(events[i].syncOffset) - start);
                if (distance < best) {
                    best = distance;
                    chosen = i;
                }
            }
            mapped[l] = int32_t(chosen);
            // Moving past the chosen event keeps the order and stops two groups from sharing one
            // event.
            from = chosen + 1;
        }
    }
    for (ResultBlock& layer : layers) {
        const auto at = std::lower_bound(used.begin(), used.end(), layer.eventIdx);
        if (layer.eventIdx >= 0 && at != used.end() && *at == layer.eventIdx) layer.eventIdx = mapped[at - used.begin()];
    }
}

bool RecoverClipProvenance(SyncEvent& event, const std::string& path) {
    if (!event.bounceSource.empty() || path.empty()) return false;
    // The iXML is read once and serves both tag checks. Each source is read into a local first, so
    // a failed attempt leaves the event unchanged.
    const std::string ixml = ReadIxmlOfFile(path);
    if (ixml.find(kRecipeTagOpen) != std::string::npos) {
        std::vector<SyncEvent> events;
        if (ReadRecipeTag(ixml, events)) {
            event.bounceSource = std::move(events);
            return true;
        }
    }
    if (ixml.find(kManifestTagStart) != std::string::npos) {
        PrintManifest manifest;
        if (ReadManifest(ixml, manifest) && !manifest.events.empty()) {
            event.bounceSource = std::move(manifest.events);
            return true;
        }
    }
    PrintManifest manifest;
    // RecoverPrintForFile also demands a layer, so a ledger print that has only events gives no
    // provenance here.
    if (!RecoverPrintForFile(path, manifest, std::string()) || manifest.events.empty()) return false;
    event.bounceSource = std::move(manifest.events);
    return true;
}
