#include "project/ProjectFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/Clamp.h"
#include "core/CLocale.h"
#include "core/EventBookkeeping.h"
#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/JsonLists.h"
#include "core/ParallelFor.h"
#include "core/Paths.h"
#include "core/ScatterSeedRecovery.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "project/CollectAudio.h"
#include "project/ProjectJson.h"
#include "project/Version.h"
#include "platform/LargePages.h"

namespace fs = std::filesystem;

namespace {

// File versions at which the conversions while reading stop.
constexpr int32_t kLegacyShapesBelowVersion = 2;
constexpr int32_t kShapeHomeFromVersion = 6;
constexpr int32_t kMutedTrackFixUpToVersion = 6;
constexpr int32_t kSrcWeightResetUpToVersion = 9;
constexpr int32_t kSlotsResetUpToVersion = 8;
constexpr int32_t kClipWeightResetUpToVersion = 9;

constexpr int32_t kMaxScaleType = 16;
constexpr int32_t kMaxScaleRoot = 11;
constexpr int32_t kMaxPercent = 100;
constexpr int32_t kMaxAlloyAlgorithm = 3;
constexpr int32_t kMinAlloyFilterBands = 4;
constexpr int32_t kMaxAlloyFilterBands = 24;
constexpr float kMaxAlloyAttackGraft = 0.2f;
constexpr float kMaxAlloyMicroPitch = 0.15f;
constexpr int32_t kDefaultBusCount = 3;
// Home bus ids of older files, in shape order: Spot, Bloom, Contour, Fill, Scatter, Clip, Bed.
constexpr int32_t kLegacyShapeHome[kShapeTypeCount] = {1, 2, 2, 0, 1, 1, 0};
constexpr int32_t kDropFrameGroup = 15;          // frames per second per dropped pair
constexpr int64_t kDroppedFramesPerDay = 1296;   // 24 hours * 54 dropped per hour
constexpr int64_t kSecondsPerDay = 86400;

const char* const kDamageHint = ". It was not opened, so nothing is lost; try a copy in its Backups folder";

// Counts no real project reaches: a file beyond them is damaged or hostile,
// and reading it would size the model in gigabytes from a few megabytes.
constexpr size_t kMaxProjectEvents = 200000;
constexpr size_t kMaxProjectLayers = 2000000;       // "results" and remembered layers together
constexpr size_t kMaxProjectUserShapes = 10000;
constexpr size_t kMaxRememberedLayersPerEvent = 1000;
// An event in memory takes kilobytes and a layer nearly three, and opening
// and saving take time in step: near-empty items would make a few hundred
// kilobytes of file into a gigabyte of model. Written by us, the smallest
// event takes about 1,500 bytes of file (its two curves alone over 1,000) and
// the smallest layer about 450; beyond a few of each, a file must hold at
// least these.
constexpr size_t kItemsAnySizeHolds = 64;
constexpr size_t kMinBytesPerEvent = 512;
constexpr size_t kMinBytesPerLayer = 128;

// Empty when the arrays that size the model stay within the limits above.
// Why a file holding this many events, user shapes and layers (remembered
// ones included) is refused, or empty.
std::string CountLimitReason(size_t eventCount, size_t userShapeCount, size_t layers, size_t fileBytes) {
    if (eventCount > kMaxProjectEvents)
        return CLocale::FormatString("holds more than %zu events", kMaxProjectEvents);
    if (userShapeCount > kMaxProjectUserShapes)
        return CLocale::FormatString("holds more than %zu user shapes", kMaxProjectUserShapes);
    if (layers > kMaxProjectLayers) return CLocale::FormatString("holds more than %zu layers", kMaxProjectLayers);
    if (eventCount > kItemsAnySizeHolds + fileBytes / kMinBytesPerEvent)
        return CLocale::FormatString("holds %zu events in %zu bytes, more than such a file can", eventCount,
                                     fileBytes);
    if (layers > kItemsAnySizeHolds + fileBytes / kMinBytesPerLayer)
        return CLocale::FormatString("holds %zu layers in %zu bytes, more than such a file can", layers, fileBytes);
    return std::string();
}

// Larger than any project a user makes: judged from the size alone, before a
// byte is read, so a huge file given as a project is refused at once.
constexpr size_t kMaxProjectFileBytes = size_t{512} << 20;
constexpr double kBytesPerMegabyte = 1048576.0;

// Event and layer times and lengths beyond this many seconds (a day of
// timeline, where start timecodes wrap too) are damage, not a project.
constexpr float kMaxTimelineSeconds = 86400.0f;

// How much of a damaged line a message shows on each side of the fault.
constexpr size_t kDamageContextBytes = 40;

// "line N: <the text there>", the text cut to whole characters around at.
std::string DamagedLine(std::string_view text, const char* at) {
    const size_t pos = std::min(static_cast<size_t>(at - text.data()), text.size());
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + pos, '\n'));
    size_t begin = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    while (begin < pos && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    std::string before, after;
    if (pos - begin > kDamageContextBytes) {
        // Back to a character's first byte.
        size_t from = pos - kDamageContextBytes;
        while (from < pos && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
        before = "...";
        before += text.substr(from, pos - from);
    } else {
        before = text.substr(begin, pos - begin);
    }
    after = CutUtf8(text.substr(pos, end - pos), kDamageContextBytes);
    if (pos + after.size() < end) after += "...";
    std::string shown = RepairUtf8(before + after);
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    return CLocale::FormatString("line %zu: %s", line, shown.c_str());
}

// Why a parse fault makes the file unreadable, naming where: what (e.g.
// "event 2 of 4") could not be read.
std::string FaultReason(std::string_view text, const JsonFault& fault, const std::string& what) {
    if (fault.kind == JsonFault::kRepeated) {
        const char* name = fault.at;
        const std::string shown = JsonParseString(name);
        return CLocale::FormatString("it holds \"%s\" twice (%s)", RepairUtf8(shown).c_str(),
                                     DamagedLine(text, fault.at).c_str());
    }
    const char* how = fault.kind == JsonFault::kRange ? " holds a number out of range" : " cannot be read";
    return what + how + " (" + DamagedLine(text, fault.at) + ")";
}

bool OnTimeline(float seconds) { return std::isfinite(seconds) && std::fabs(seconds) <= kMaxTimelineSeconds; }

// Empty when the time or length is one a timeline holds.
std::string TimeDamage(const char* key, float seconds, const std::string& what) {
    if (OnTimeline(seconds)) return std::string();
    return CLocale::FormatString("%s has \"%s\" %g, beyond any timeline", what.c_str(), key, static_cast<double>(seconds));
}

std::string ItemName(const char* kind, size_t index, size_t count) {
    return CLocale::FormatString("%s %zu of %zu", kind, index + 1, count);
}

// Empty when item index of count (an event or a layer) starts and lasts within
// a timeline. Asked of every item: its name is formatted only for a reason.
std::string ItemTimeDamage(const char* kind, size_t index, size_t count, const char* timeKey, float time,
                           float duration) {
    if (OnTimeline(time) && OnTimeline(duration)) return std::string();
    const std::string what = ItemName(kind, index, count);
    std::string reason = TimeDamage(timeKey, time, what);
    if (reason.empty()) reason = TimeDamage("duration", duration, what);
    return reason;
}

// ---- Values out of range ---------------------------------------------------------

// Values no project holds but a damaged or hand-edited file may (a negative
// length, a gain of 1e30) are read clamped, and each is named in the open's
// warning: the next save would otherwise change them without a word.
constexpr float kMaxLayerGain = 4.0f;          // +12 dB; the build gives 1.41 at most
constexpr size_t kClampNotesShown = 3;

struct ClampNotes {
    std::vector<std::string> shown;
    size_t count = 0;

    void Add(const std::string& what, const char* key, double stored, double readAs) {
        if (shown.size() < kClampNotesShown)
            shown.push_back(CLocale::FormatString("%s has \"%s\" %g, read as %g", what.c_str(), key, stored, readAs));
        ++count;
    }
    std::string Warning() const {
        if (count == 0) return std::string();
        std::string text = "Values out of range were changed: ";
        for (size_t i = 0; i < shown.size(); ++i) text += (i ? "; " : "") + shown[i];
        if (count > shown.size()) text += CLocale::FormatString("; and %zu more", count - shown.size());
        return text + " - saving keeps the changed values";
    }
};

// The number an item holds under key; none when it holds something else.
std::optional<double> StoredNumber(const JsonValue& item, const char* key) {
    const JsonValue& stored = item.Get(key);
    return stored.IsNumber() ? std::optional<double>(stored.number) : std::nullopt;
}

// value, as read from the stored number of key, clamped into lo .. hi; noted
// when the file held a number outside (the readers may have clamped it already).
void ClampRead(ClampNotes& notes, std::optional<double> stored, const char* key, float& value, float lo, float hi,
               const std::function<std::string()>& what) {
    if (!stored || (*stored >= lo && *stored <= hi)) return;
    value = ClampOrLow(value, lo, hi);
    notes.Add(what(), key, *stored, value);
}

// An event's length and gain, each within what the program can make.
void ClampEventValues(ClampNotes& notes, const JsonValue& item, SyncEvent& event, size_t index, size_t count) {
    const auto what = [&] { return ItemName("event", index, count); };
    ClampRead(notes, StoredNumber(item, "duration"), "duration", event.duration, 0.0f, kMaxTimelineSeconds, what);
    ClampRead(notes, StoredNumber(item, "gain"), "gain", event.gain, 0.0f, 1.0f, what);
}

// What the pass over the layers in order needs of a layer's item, taken where
// the item was parsed: the item itself is gone by then.
struct LayerItemFacts {
    std::optional<double> duration, layerGain;
};

void ClampLayerValues(ClampNotes& notes, const LayerItemFacts& facts, ResultBlock& layer, size_t index,
                      size_t count) {
    const auto what = [&] { return ItemName("layer", index, count); };
    ClampRead(notes, facts.duration, "duration", layer.duration, 0.0f, kMaxTimelineSeconds, what);
    ClampRead(notes, facts.layerGain, "layerGain", layer.layerGain, 0.0f, kMaxLayerGain, what);
}

// A setting the readers put back to its default or into its range (compared
// as the float it is read into).
void NoteChangedSetting(ClampNotes& notes, const JsonValue& root, const std::string& key, float readAs) {
    const JsonValue& stored = root.Get(key);
    if (stored.IsNumber() && stored.AsFloat(readAs) != readAs)
        notes.Add("the project", key.c_str(), stored.number, readAs);
}

// ---- Reading helpers ----------------------------------------------------------

// Leading hexadecimal digits; 0 when there are none or they overflow 64 bits.
uint64_t ParseHexPrefix(std::string_view text) {
    uint64_t value = 0;
    size_t digits = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        if (++digits > 16 && value >> 60) return 0;
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    return value;
}

// Leading decimal digits; 0 (unknown) when there are none or they overflow.
// Never throws: one bad optional size must not make a project unopenable.
uint64_t ParseDecimalPrefix(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return 0;
        value = value * 10 + d;
    }
    return value;
}

void AppendStrings(const JsonValue& list, std::vector<std::string>& out, bool skipEmpty) {
    for (const JsonValue& item : list.Items())
        if (!skipEmpty || !item.Text().empty()) out.emplace_back(item.Text());
}

void ReadTrackLayout(const JsonValue& v, TrackLayout& layout, int32_t version) {
    layout.busCount = std::clamp(v.Get("busCount").AsInt(kDefaultBusCount), 1, kMaxBusses);
    bool templateMode = v.Get("templateMode").AsBool(false);
    const int32_t busCount = layout.busCount;

    const JsonValue& order = v.Get("busOrder");
    if (order.IsArray() && order.Size() >= busCount && busCount >= 1)
        for (int32_t i = 0; i < busCount; ++i) layout.busOrder[i] = std::clamp(order.Items()[i].AsInt(i), 0, kMaxBusses - 1);

    static const char* const kLegacyCountKeys[] = {"monoTracks", "stereoTracks", "tracks51", "tracks71"};
    for (int32_t i = 0; i < busCount; ++i) {
        const JsonValue& g = v.Get(CLocale::FormatString("group%d", i));
        if (!g.IsObject()) continue;
        BusGroup& bus = layout.groups[i];
        std::string_view name = g.Get("name").Text();
        if (!name.empty()) SetFixedText(bus.name, name);
        bus.busId = g.Get("busId").AsInt(i);
        bus.colorIdx = g.Get("colorIdx").AsInt(i);
        bus.rowOpen = g.Get("open").AsBool(false);
        if (g.HasMember("targetLUFS"))
            bus.targetLUFS = ClampOrLow(g.Get("targetLUFS").AsFloat(kDefaultBusTargetLufs), kMinBusTargetLufs, kMaxBusTargetLufs);

        const JsonValue& slots = g.Get("slots");
        bus.slotCount = ProjectJson::ReadBusSlots(slots, bus.slots);
        if (!slots.IsArray() && templateMode) {
            for (int32_t fmt = 0; fmt < 4 && bus.slotCount < kMaxBusSlots; ++fmt) {
                int32_t n = std::clamp(g.Get(kLegacyCountKeys[fmt]).AsInt(0), 0, kMaxSlotTracks);
                if (n < 1) continue;
                BusSlot& slot = bus.slots[bus.slotCount++];
                slot.n = n;
                slot.fmt = fmt;
            }
        }
        if (version <= kSlotsResetUpToVersion) bus.slotCount = 0;
    }

    int32_t m = 0;
    for (int32_t i = 0; i < busCount; ++i)
        if (layout.groups[i].busId != INT32_MAX) m = std::max(m, layout.groups[i].busId + 1);
    layout.nextBusId = std::max(v.Get("nextBusId").AsInt(m), m);

    const JsonValue& home = v.Get("shapeHome");
    if (version >= kShapeHomeFromVersion && home.IsArray() && home.Size() >= kShapeTypeCount) {
        for (int s = 0; s < kShapeTypeCount; ++s) layout.shapeHome[s] = home.Items()[s].AsInt(0);
    } else {
        for (int s = 0; s < kShapeTypeCount; ++s) {
            int32_t id = kLegacyShapeHome[s];
            layout.shapeHome[s] = FindBusIndexById(layout, id) >= 0 ? id : layout.groups[0].busId;
        }
    }
}

void ReadUserShape(const JsonValue& v, UserShape& shape) {
    SetFixedText(shape.name, v.Get("name").Text());
    SetFixedText(shape.keywords, v.Get("keywords").Text());
    shape.defaultDuration = v.Get("defaultDuration").AsFloat(2.0f);
    shape.spread = v.Get("spread").AsFloat(0.3f);
    shape.weightCenter = v.Get("weightCenter").AsFloat(0.3f);
    shape.intensityScale = v.Get("intensityScale").AsFloat(1.0f);
    shape.weightOffset = v.Get("weightOffset").AsFloat(0.0f);
    shape.syncOffset = v.Get("syncOffset").AsFloat(0.0f);
    ReadCurve256(v.Get("weight"), shape.weight.data());
    ReadCurve256(v.Get("intensity"), shape.intensity.data());
}

void ReadFileRefs(const JsonValue& refs, const std::string& folder) {
    for (const JsonValue& item : refs.Items()) {
        FileRef ref;
        ref.id = UsableFileId(item.Get("id").Text());
        if (ref.id.empty()) continue;
        ref.contentHash = ParseHexPrefix(item.Get("hash").Text());
        ref.size = ParseDecimalPrefix(item.Get("size").Text());
        ref.path = ResolveJsonPath(std::string(item.Get("path").Text()), folder);
        RegisterFileRef(ref);
    }
}

void ReadBannedFiles(const JsonValue& root, ProjectModel& model) {
    AppendStrings(root.Get("bannedFiles"), model.bannedFiles, true);
    AppendStrings(root.Get("bannedFileIds"), model.bannedFileIds, false);
    while (model.bannedFileIds.size() < model.bannedFiles.size())
        model.bannedFileIds.push_back(FileIdentityForPath(model.bannedFiles[model.bannedFileIds.size()]).id);
    model.bannedFileIds.resize(model.bannedFiles.size());
}

// What the identity table said of the sources met so far in one read. The
// layers of a project share a few hundred sources, and each question to the
// table takes its lock (and, in the library's cache, a look at the disk or a
// hash of the file): a source is asked about once, not once per layer.
struct SourceAnswers {
    struct ById {
        std::string path;     // the path registered with the id last
        std::string current;  // where the table found the file; empty when missing
    };
    struct ByPath {
        bool readable = false;
        std::string id;
    };
    std::unordered_map<std::string, ById> byId;
    std::unordered_map<std::string, ByPath> byPath;  // sources stored without an id
};

// Finds the layer's current source and records it when it is missing. A
// layer naming its id with another path than the last one registers that
// path, as every layer's did.
void SettleLayerSource(ResultBlock& layer, ProjectReadResult& result, SourceAnswers& answers) {
    if (!layer.fileId.empty()) {
        auto [it, fresh] = answers.byId.try_emplace(layer.fileId);
        SourceAnswers::ById& answer = it->second;
        if (fresh || answer.path != layer.filepath) {
            RegisterFileRef(FileRef{layer.fileId, layer.filepath, 0, 0});
            answer.path = layer.filepath;
            answer.current = ResolveFileIdPath(layer.fileId);
        }
        if (!answer.current.empty()) layer.filepath = answer.current;
        else result.missingFiles.push_back(layer.filepath);
    } else if (!layer.filepath.empty()) {
        auto [it, fresh] = answers.byPath.try_emplace(layer.filepath);
        SourceAnswers::ByPath& answer = it->second;
        if (fresh) {
            answer.readable = FileIsReadable(layer.filepath);
            if (answer.readable) answer.id = FileIdentityForPath(layer.filepath).id;
        }
        if (answer.readable) layer.fileId = answer.id;
        else result.missingFiles.push_back(layer.filepath);
    }
}

// Stored uids above this are drawn afresh: the counter goes on past the
// largest one kept, and must leave room for the new layers of a long session
// without reaching the end of its range (where it would wrap).
constexpr int32_t kMaxKeptLayerUid = INT32_MAX / 2;

// Uids a project keeps lie below a few times its layer count plus what its
// sessions drew: a bit per uid up to the largest is far cheaper than a hash
// set. Only a file holding a few huge uids, far beyond its layers, takes the set.
constexpr int64_t kUidBitsPerLayer = 64;
constexpr int64_t kUidBitsAnyProject = int64_t{1} << 20;

class TakenUids {
public:
    explicit TakenUids(const std::vector<int32_t>& uids) {
        int32_t largest = 0;
        for (int32_t uid : uids)
            if (uid <= kMaxKeptLayerUid) largest = std::max(largest, uid);
        if (largest < std::max(kUidBitsAnyProject, kUidBitsPerLayer * static_cast<int64_t>(uids.size())))
            bits_.assign(static_cast<size_t>(largest) / 64 + 1, 0);
        else
            set_.reserve(uids.size() * 2);
    }
    // False when the uid was taken already.
    bool Insert(int32_t uid) {
        if (bits_.empty()) return set_.insert(uid).second;
        uint64_t& word = bits_[static_cast<size_t>(uid) / 64];
        const uint64_t bit = uint64_t{1} << (uid % 64);
        if (word & bit) return false;
        word |= bit;
        return true;
    }
    bool Has(int32_t uid) const {
        if (bits_.empty()) return set_.count(uid) != 0;
        const size_t index = static_cast<size_t>(uid) / 64;
        return uid >= 0 && index < bits_.size() && (bits_[index] >> (uid % 64) & 1);
    }

private:
    std::vector<uint64_t> bits_;
    std::unordered_set<int32_t> set_;
};

// Keeps stored uids that are positive, unique and not too large; every other
// layer ends with a uid no other layer has.
void ReconcileLayerUids(std::vector<ResultBlock>& layers, const std::vector<int32_t>& storedUids) {
    TakenUids taken(storedUids);
    std::vector<size_t> marked;
    int32_t maxUid = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        int32_t uid = storedUids[i];
        if (uid >= 1 && uid <= kMaxKeptLayerUid && taken.Insert(uid)) {
            layers[i].uid = uid;
            maxUid = std::max(maxUid, uid);
        } else {
            marked.push_back(i);
        }
    }
    if (maxUid < 1) return;
    int32_t want = maxUid + 1;
    int32_t current = g_blockUidCounter.load();
    while (current < want && !g_blockUidCounter.compare_exchange_weak(current, want)) {
    }
    for (size_t i : marked)
        if (taken.Has(layers[i].uid)) layers[i].uid = NextBlockUid();
}

// The layers as the walk over their list handed them over, each read into its
// place where its item was parsed (on a helper thread in a long list).
struct ParsedLayers {
    std::vector<ResultBlock> blocks;
    std::vector<LayerItemFacts> facts;
    std::vector<int32_t> uids;  // as stored; -1 where none is
    JsonFault fault;
};

// handed(index) runs on the calling thread for each layer in order, once its
// place holds it for good, while the helpers go on parsing those after it.
void ParseLayers(const JsonSkippedList& list, const std::string& folder, ParsedLayers& out,
                 const std::function<void(size_t index)>& handed) {
    const size_t counted = std::min(list.separators.size() + 1, list.items);
    out.blocks.reserve(counted);
    AdviseLargePages(out.blocks.data(), out.blocks.capacity() * sizeof(ResultBlock));
    out.blocks.resize(counted);
    out.facts.resize(counted);
    out.uids.resize(counted);
    // A place is read into a second time only where damage made the walk read
    // the list otherwise; the first time it holds a new layer already.
    std::vector<uint8_t> taken(counted);
    JsonPrepareEachItem(
        list,
        [&](size_t index, const JsonValue& item) {
            if (index >= out.blocks.size()) {  // past what the step over the list counted: this thread alone
                out.blocks.resize(index + 1);
                out.facts.resize(index + 1);
                out.uids.resize(index + 1);
                taken.resize(index + 1);
            }
            ResultBlock& layer = out.blocks[index];
            if (taken[index]) layer = ResultBlock();
            taken[index] = 1;
            ReadLayerFieldsJson(layer, item, &folder);
            const JsonValue& uid = item.Get("uid");
            out.uids[index] = uid.IsNumber() ? uid.AsInt(-1) : -1;
            LayerItemFacts& facts = out.facts[index];
            facts.duration = StoredNumber(item, "duration");
            facts.layerGain = StoredNumber(item, "layerGain");
        },
        handed, &out.fault);
}

// ---- Writing helpers ----------------------------------------------------------

// "[" after the key, each item on its own line two blanks in, "]" at the line start.
void WriteStringList(JsonWriter& w, std::string_view key, const std::vector<std::string>& items) {
    w.Key(key);
    w.out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) w.out += ',';
        w.out.append("\n  ", 3);
        w.String(items[i]);
    }
    w.out.append("\n]", 2);
    w.needComma = true;
}

void WriteTrackLayout(JsonWriter& w, const TrackLayout& layout) {
    const int32_t busCount = std::clamp(layout.busCount, 0, kMaxBusses);
    w.Key("trackLayout");
    w.BeginObject();
    w.Int("busCount", layout.busCount);
    w.Int("nextBusId", layout.nextBusId);
    ProjectJson::WriteNumberArray(w, "busOrder", layout.busOrder, busCount, 6);
    ProjectJson::WriteNumberArray(w, "shapeHome", layout.shapeHome, kShapeTypeCount, 6);
    for (int32_t i = 0; i < busCount; ++i) {
        const BusGroup& bus = layout.groups[i];
        w.Key(CLocale::FormatString("group%d", i));
        w.BeginObject();
        w.StringMember("name", FixedTextView(bus.name));
        w.Int("busId", bus.busId);
        w.Int("colorIdx", bus.colorIdx);
        w.Float("targetLUFS", bus.targetLUFS);
        if (bus.rowOpen) w.Bool("open", true);
        ProjectJson::WriteBusSlots(w, bus.slots, bus.slotCount);
        w.EndObject();
    }
    w.EndObject();
}

void WriteUserShape(JsonWriter& w, const UserShape& shape) {
    w.BeginObject();
    w.StringMember("name", FixedTextView(shape.name));
    w.StringMember("keywords", FixedTextView(shape.keywords));
    w.Float("defaultDuration", shape.defaultDuration);
    w.Float("spread", shape.spread);
    w.Float("weightCenter", shape.weightCenter);
    w.Float("intensityScale", shape.intensityScale);
    w.Float("weightOffset", shape.weightOffset);
    w.Float("syncOffset", shape.syncOffset);
    w.Curve256("weight", shape.weight.data(), false);
    w.Curve256("intensity", shape.intensity.data(), false);
    w.EndObject();
}

// The picture path as written: relative to the project folder when audio is
// collected and the picture lies inside it.
std::string PicturePathToWrite(const std::string& videoPath, const std::string& folder, bool collectAudio) {
    if (!collectAudio || videoPath.empty()) return videoPath;
    std::error_code ec;
    fs::path picture = fs::weakly_canonical(fs::path(videoPath), ec);
    if (ec) return videoPath;
    fs::path base = fs::weakly_canonical(fs::path(folder), ec);
    if (ec) return videoPath;
    if (!IsPathInside(picture.string(), base.string())) return videoPath;
    return picture.lexically_relative(base).generic_string();
}

// Room for the whole text, from what the model holds, so that it is built
// without growing: a Scatter hit writes about 140 bytes, an event with its
// curves a few kilobytes. Pages reserved beyond the text are never touched.
constexpr size_t kEventTextBytes = 4096;
size_t LayerTextBytes(const ResultBlock& layer) {
    return 1024 + layer.scatterHits.size() * 160 + layer.scatterSlices.size() * 48;
}

size_t EstimateProjectTextBytes(const ProjectModel& model) {
    size_t bytes = size_t(1) << 16;
    bytes += model.events.size() * kEventTextBytes;
    for (const ResultBlock& layer : model.blocks) bytes += LayerTextBytes(layer);
    return bytes;
}

// The objects of a long array, written on a few threads (each run of them by
// a writer of its own at the same depth), which gives the text one writer
// makes: a large project's save otherwise waits on one core formatting
// millions of numbers.
constexpr size_t kItemsPerWriteRun = 64;
template <typename Item, typename WriteItem, typename ItemBytes>
void WriteObjectItems(JsonWriter& w, const std::vector<Item>& items, const WriteItem& writeItem,
                      const ItemBytes& itemBytes) {
    std::vector<size_t> weights(items.size());
    for (size_t i = 0; i < items.size(); ++i) weights[i] = itemBytes(items[i]);
    const int32_t indent = w.indent;
    const bool needComma = w.needComma;
    AppendInRuns(w.out, items.size(), kItemsPerWriteRun, weights, [&](std::string& into, size_t first, size_t end) {
        JsonWriter run;
        run.out.swap(into);
        if (first > 0) {
            size_t bytes = 0;
            for (size_t i = first; i < end; ++i) bytes += weights[i];
            run.out.reserve(bytes);
        }
        run.indent = indent;
        run.needComma = first > 0 || needComma;
        for (size_t i = first; i < end; ++i) {
            run.BeginObject();
            writeItem(run, items[i]);
            run.EndObject();
        }
        into.swap(run.out);
    });
    if (!items.empty()) w.needComma = true;
}

std::string BuildProjectText(const ProjectSaveInputs& in, const std::string& folder, const JsonPathMap& collectMap) {
    static const ProjectModel kEmptyModel;
    static const std::string kNoText;
    static const std::vector<std::string> kNoList;
    static const std::set<std::string> kNoSet;
    static const ReverbParams kDefaultReverb;
    static const PictureTraceAnalysis kNoAnalysis;
    const ProjectModel& model = in.model ? *in.model : kEmptyModel;
    const std::string& videoPath = in.videoPath ? *in.videoPath : kNoText;
    const std::string& description = in.projectDescription ? *in.projectDescription : kNoText;
    const std::vector<std::string>& libraryPaths = in.libraryPaths ? *in.libraryPaths : kNoList;
    const std::set<std::string>& linkedGroups = in.linkedGroups ? *in.linkedGroups : kNoSet;
    const std::vector<SceneMarker>& scenes = in.scenes ? *in.scenes : model.scenes;
    const PictureTraceAnalysis& optical = in.optical ? *in.optical : kNoAnalysis;

    JsonWriter w;
    w.out.reserve(EstimateProjectTextBytes(model));
    w.BeginDocument();
    w.StringMember("format", kProjectFormatName);
    w.Int("version", kProjectFileVersion);
    w.Int("minReaderVersion", kProjectMinReaderVersion);
    w.StringMember("savedBy", kRunningVersion);
    w.StringMember("videoPath", PicturePathToWrite(videoPath, folder, in.collectAudio));
    w.Float("videoStartTime", in.videoStartTime);
    w.Float("totalDuration", model.totalDuration);
    w.Float("fps", model.fps);
    w.Int("projectSampleRate", in.projectSampleRate);
    w.Float("spatialAmount", in.spatialAmount);
    w.Float("spatialDiffuse", in.spatialDiffuse);

    TimecodeRate rate = MakeTimecodeRate(model.fps, model.dropFrame);
    int64_t startFrames = SecondsToFrames(model.startTC, rate);
    w.Float("startTC", static_cast<float>(FramesToTimecodeSeconds(startFrames, rate, model.fps)));
    w.Int("startTCFrames", static_cast<int32_t>(startFrames));
    w.Bool("dropFrame", model.dropFrame);
    ProjectSettingsJson::WriteGains(w, in.masterGain, in.refGain, in.groupGains, model.trackLayout.busCount);
    if (!description.empty()) w.StringMember("projectDescription", description);
    w.Float("maxEventDuration", model.maxEventDuration);
    w.Int("scaleType", model.scaleType);
    w.Int("scaleRoot", model.scaleRoot);
    w.Int("pitchShiftProb", model.pitchShiftProb);
    w.Int("freqShiftIntensity", model.freqShiftIntensity);
    w.Int("reverseProb", model.reverseProb);
    w.Bool("normalizeLUFS", model.normalizeLUFS);
    if (model.exportEQDecided) {
        w.Bool("exportEQ", model.exportEQ);
        w.Bool("exportEQDecided", true);
    }
    w.Int("alloyAlgorithm", model.alloyAlgorithm);
    w.Float("alloyTransferDepth", model.alloyTransferDepth);
    w.Float("alloyAttackGraft", model.alloyAttackGraft);
    w.Float("alloyMicroPitch", model.alloyMicroPitch);
    w.Int("alloyFilterBands", model.alloyFilterBands);
    WriteStringList(w, "libraryPaths", libraryPaths);
    WriteTrackLayout(w, model.trackLayout);
    WriteStringList(w, "bannedFiles", model.bannedFiles);
    if (!model.bannedFileIds.empty()) WriteStringList(w, "bannedFileIds", model.bannedFileIds);
    WriteFileRefs(w, "fileRefs", CollectReferencedFiles(model.blocks, model.events, model.bannedFileIds), collectMap);
    if (!linkedGroups.empty()) WriteStringList(w, "linkedGroups", std::vector<std::string>(linkedGroups.begin(), linkedGroups.end()));

    w.Key("userShapes");
    w.BeginArray();
    for (const UserShape& shape : model.userShapes) WriteUserShape(w, shape);
    w.EndArray();
    w.Key("events");
    w.BeginArray();
    WriteObjectItems(
        w, model.events,
        [&](JsonWriter& into, const SyncEvent& event) {
            WriteSyncEventJson(into, event, EventJsonVariant::Project, collectMap);
        },
        [](const SyncEvent&) { return kEventTextBytes; });
    w.EndArray();
    w.Key("results");
    w.BeginArray();
    WriteObjectItems(
        w, model.blocks,
        [&](JsonWriter& into, const ResultBlock& layer) {
            WriteLayerJson(into, layer, EventJsonVariant::Project, collectMap, true, false);
        },
        LayerTextBytes);
    w.EndArray();

    ProjectSettingsJson::WriteExportOptions(w, in);
    ProjectSettingsJson::WriteWorkArea(w, in.workAreaIn, in.workAreaOut);
    ProjectSettingsJson::WritePictureEdl(w, model.pictureEdl);
    ProjectSettingsJson::WriteConformHistory(w, model.conformHistory);
    ProjectSettingsJson::WriteScenes(w, scenes);
    ProjectSettingsJson::WriteReverb(w, in.reverb ? *in.reverb : kDefaultReverb);
    if (ShouldWriteOptical(optical))
        WriteOpticalJson(w, optical, OpticalSettings{in.opticalDetail, in.traceKeepAbove}, in.spatialAmount,
                         in.spatialDiffuse);
    w.EndDocument();
    return std::move(w.out);
}

} // namespace

// ---- Start timecode -------------------------------------------------------------

int64_t FramesPerDay(TimecodeRate rate) {
    int64_t n = rate.fps;
    int64_t k = n / kDropFrameGroup;
    int64_t perDay = n * kSecondsPerDay;
    if (rate.dropFrame && k >= 1) perDay -= k * kDroppedFramesPerDay;
    return perDay;
}

int64_t TimecodeSecondsToFrames(double seconds, double fps, TimecodeRate rate) {
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return 0;
    int32_t n = rate.fps;
    if (!(fps > 0.0)) fps = n;
    double whole = std::floor(seconds + 0.5 / fps);
    long ff = std::lround((seconds - whole) * fps);
    if (ff > n - 1) ff = n - 1;
    if (ff < 0) ff = 0;
    // Only the time of day matters; taking it first keeps a huge value from overflowing.
    int64_t s = static_cast<int64_t>(std::fmod(whole, static_cast<double>(kSecondsPerDay)));
    TimecodeRate nonDrop = rate;
    nonDrop.dropFrame = false;
    return TimecodeToFrames(static_cast<int32_t>((s / 3600) % 24), static_cast<int32_t>((s / 60) % 60),
                            static_cast<int32_t>(s % 60), static_cast<int32_t>(ff), nonDrop);
}

double FramesToTimecodeSeconds(int64_t frames, TimecodeRate rate, double fps) {
    int64_t n = rate.fps;
    int64_t k = n / kDropFrameGroup;
    bool drop = rate.dropFrame && k >= 1;
    int64_t perDay = n * kSecondsPerDay - (drop ? k * kDroppedFramesPerDay : 0);
    int64_t a = frames;
    if (perDay > 0) a = ((a % perDay) + perDay) % perDay;
    if (drop) {
        int64_t p = n * 600 - 9 * k;
        int64_t q = a / p;
        int64_t r = a % p;
        a += 9 * k * q;
        if (r >= k) a += k * ((r - k) / (60 * n - k));
    }
    if (n <= 0) return 0.0;
    int64_t hours = a / (3600 * n);
    int64_t minutes = (a / (60 * n)) % 60;
    int64_t secs = (a / n) % 60;
    int64_t ff = a % n;
    if (!(fps > 0.0)) fps = static_cast<double>(n);
    return static_cast<double>(hours * 3600 + minutes * 60 + secs) + static_cast<double>(ff) / fps;
}

int FindBusIndexById(const TrackLayout& layout, int32_t busId) {
    if (busId < 0) return -1;
    int count = std::clamp(layout.busCount, 0, kMaxBusses);
    for (int i = 0; i < count; ++i)
        if (layout.groups[i].busId == busId) return i;
    return -1;
}

// ---- Damage ---------------------------------------------------------------------

bool DiagnoseProjectText(std::string_view text, std::string* reasonOut) {
    auto fail = [reasonOut](const char* reason) {
        if (reasonOut) *reasonOut = reason;
        return false;
    };
    const char* kTruncated = "ends before the project is complete (truncated)";
    if (text.empty()) return fail(kTruncated);
    // The brackets outside strings are found 64 bytes at a time: walking from
    // quote to quote cost a third of an open. Everything before the first NUL
    // is walked, so the first fault in the text is the one reported.
    const char* p = text.data();
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', text.size()));
    const char* end = nul ? nul : p + text.size();
    std::vector<char> stack;
    JsonScanState state;
    bool seenBracket = false, ended = false;
    while (p < end && !ended) {
        const char* block = p;
        p += std::min(kJsonMarkBlockBytes, static_cast<size_t>(end - p));
        for (uint64_t marks = JsonBlockMarks(block, end, state); marks; marks &= marks - 1) {
            const char* at = block + __builtin_ctzll(marks);
            const char c = *at;
            if (c == '{' || c == '[') {
                stack.push_back(c);
                seenBracket = true;
                continue;
            }
            if (stack.empty() || stack.back() != (c == '}' ? '{' : '[')) return fail("mismatched brackets");
            stack.pop_back();
            if (stack.empty()) {
                ended = true;
                p = at + 1;
                break;
            }
        }
    }
    for (; ended && p < end; ++p)
        if (*p != '\t' && *p != '\n' && *p != '\r' && *p != ' ') return fail("unexpected data after the end of the project");
    if (nul) return fail("contains NUL bytes (damaged or partially written)");
    if (!ended && state.inString) return fail("ends inside a string (truncated)");
    if (seenBracket && stack.empty() && ended) return true;
    return fail(kTruncated);
}

// ---- Reading --------------------------------------------------------------------

// Files this large are checked for damage on a thread of their own.
constexpr size_t kSideBySideBytes = 4u << 20;

ProjectReadResult ReadProjectFile(const std::string& path, ProjectModel& model) {
    ProjectReadResult result;
    std::string text;
    int64_t fileSize = 0;
    const WholeFileRead read = ReadWholeFileUpTo(path, kMaxProjectFileBytes, &text, &fileSize);
    if (read == WholeFileRead::kTooLarge) {
        result.error = CLocale::FormatString("Project file is damaged - it is %.0f MB, more than any project holds "
                                             "(%.0f MB at most)",
                                             static_cast<double>(fileSize) / kBytesPerMegabyte,
                                             static_cast<double>(kMaxProjectFileBytes) / kBytesPerMegabyte) +
                       kDamageHint;
        return result;
    }
    if (read != WholeFileRead::kRead) {
        result.error = "Could not open file: " + path;
        return result;
    }
    // Some editors put a byte-order mark before the text.
    if (std::string_view(text).starts_with(kUtf8ByteOrderMark)) text.erase(0, kUtf8ByteOrderMark.size());
    if (text.empty()) {
        result.error = "Empty file";
        return result;
    }
    // The events and layers, most of the file, are read one at a time from the
    // text: their parsed form would take twice the file's size at once. The
    // parse of the rest and the damage check read the text side by side (a
    // large file on two threads); nothing is taken from a damaged file.
    static const std::vector<std::string_view> kListNames = {"events", "results"};
    std::vector<JsonSkippedList> lists;
    JsonFault fault;
    std::string reason;
    bool sound = true, checked = false;
    JsonDocument root;
    auto check = [&] {
        sound = DiagnoseProjectText(text, &reason);
        checked = true;
    };
    auto parse = [&] { root = JsonParseSkippingLists(text, kListNames, &lists, &fault); };
    if (text.size() < kSideBySideBytes) {
        check();
        if (sound) parse();
    } else {
        try {
            RunWorkers(2, [&](int worker) { worker == 0 ? check() : parse(); });
        } catch (const std::system_error&) {
            if (checked) throw;
            check();  // no thread could be had for it
        }
    }
    if (!sound) {
        result.error = "Project file is damaged - " + reason + kDamageHint;
        return result;
    }
    const size_t fileBytes = text.size();
    if (!root.IsObject()) {
        result.error = "Invalid JSON";
        return result;
    }
    const std::string folder = fs::path(path).parent_path().string();
    if (!root.Get("format").IsString() || root.Get("format").Text() != kProjectFormatName) {
        result.error = "Not a Tessaloom project file";
        return result;
    }
    // A value the parse stepped past would drop what follows it: the file is
    // refused rather than opened short, and saved over later.
    if (fault.Found()) {
        result.error = "Project file is damaged - " + FaultReason(text, fault, "a project setting") + kDamageHint;
        return result;
    }
    for (const char* key : {"totalDuration", "maxEventDuration", "videoStartTime"}) {
        reason = TimeDamage(key, root.Get(key).AsFloat(0.0f), "the project");
        if (!reason.empty()) {
            result.error = "Project file is damaged - " + reason + kDamageHint;
            return result;
        }
    }
    JsonSkippedList eventList, layerList;
    for (const JsonSkippedList& list : lists) (list.name == "events" ? eventList : layerList) = list;
    const size_t userShapeCount = root.Get("userShapes").Items().size();
    // The layers are counted once the events' remembered ones are known.
    reason = CountLimitReason(eventList.items, userShapeCount, 0, fileBytes);
    if (!reason.empty()) {
        result.error = "Project file is damaged - " + reason + kDamageHint;
        return result;
    }
    const int32_t version = root.Get("version").AsInt(1);
    const int32_t minReader = root.Get("minReaderVersion").AsInt(1);
    if (version > kProjectFileVersion || minReader > kProjectFileVersion) {
        result.warning = "Newer version project";
        std::string_view savedBy = root.Get("savedBy").Text();
        if (!savedBy.empty()) result.warning += " (saved by v" + std::string(savedBy) + ")";
        result.warning += " - some data may be lost if you save";
    }
    const bool legacyShapes = version < kLegacyShapesBelowVersion;

    // Registered before the layers, so that their ids resolve through them.
    ReadFileRefs(root.Get("fileRefs"), folder);

    ClampNotes clamps;
    // An event's fields are read where its item was parsed, on a helper
    // thread in a long list, into its own place; its file ids and damage
    // follow in order, and only the events before the first refused one stay.
    std::vector<SyncEvent> events(std::min(eventList.separators.size() + 1, eventList.items));
    std::vector<uint8_t> eventTaken(events.size());
    size_t accepted = 0;
    size_t remembered = 0;
    bool tooManyRemembered = false;
    if (eventList.at) {
        JsonParseEachItem(
            eventList,
            [&](size_t index, const JsonValue& item) {
                if (index >= events.size()) {  // past what the step over the list counted: this thread alone
                    events.resize(index + 1);
                    eventTaken.resize(index + 1);
                }
                SyncEvent& event = events[index];
                if (eventTaken[index]) event = SyncEvent();
                eventTaken[index] = 1;
                ReadEventFieldsJson(event, item, &folder, legacyShapes, static_cast<int32_t>(userShapeCount));
            },
            [&](size_t index, const JsonValue& item) {
                const size_t count = static_cast<size_t>(item.Get("preAlloy").Size());
                tooManyRemembered = tooManyRemembered || count > kMaxRememberedLayersPerEvent;
                remembered += count;
                if (tooManyRemembered || !reason.empty()) return;
                SyncEvent& event = events[index];  // the events taken so far are those before it
                ++accepted;
                SettleEventFileIds(event);
                if (version <= kClipWeightResetUpToVersion) {
                    event.clipWeight = -1.0f;
                    for (float& w : event.bedLayerWeight) w = -1.0f;
                }
                reason = ItemTimeDamage("event", accepted - 1, eventList.items, "time", event.time, event.duration);
                if (reason.empty()) ClampEventValues(clamps, item, event, accepted - 1, eventList.items);
            },
            &fault);
        if (fault.Found() && reason.empty())
            reason = FaultReason(text, fault, ItemName("event", accepted, eventList.items));
    }
    events.resize(accepted);
    if (reason.empty())
        reason = tooManyRemembered ? CLocale::FormatString("holds more than %zu remembered layers in one event",
                                                           kMaxRememberedLayersPerEvent)
                                   : CountLimitReason(events.size(), userShapeCount, layerList.items + remembered,
                                                      fileBytes);
    if (!reason.empty()) {
        result.error = "Project file is damaged - " + reason + kDamageHint;
        return result;
    }

    const int32_t eventCount = static_cast<int32_t>(events.size());
    ParsedLayers layers;
    std::vector<int32_t> storedUids;
    if (eventCount > 0 && layerList.at) {
        // What touches anything beyond a layer (file ids, sources, damage)
        // follows in order, as the layers are handed over; the first damage
        // ends it.
        size_t readLayers = 0;
        SourceAnswers sources;
        ParseLayers(layerList, folder, layers, [&](size_t index) {
            if (!reason.empty()) return;
            readLayers = index + 1;
            ResultBlock& layer = layers.blocks[index];
            SettleLayerFileIds(layer);
            reason = ItemTimeDamage("layer", index, layerList.items, "startTime", layer.startTime, layer.duration);
            if (reason.empty()) ClampLayerValues(clamps, layers.facts[index], layer, index, layerList.items);
            if (layer.eventIdx < 0 || layer.eventIdx >= eventCount) layer.eventIdx = 0;
            SettleLayerSource(layer, result, sources);
            if (version <= kMutedTrackFixUpToVersion && layer.muted && layer.groupTrack < 0) layer.muted = false;
            if (version <= kSrcWeightResetUpToVersion) layer.srcW = -1.0f;
        });
        layers.blocks.resize(readLayers);
        storedUids = std::move(layers.uids);
        storedUids.resize(readLayers);
        if (layers.fault.Found() && reason.empty())
            reason = FaultReason(text, layers.fault, ItemName("layer", readLayers, layerList.items));
        if (!reason.empty()) {
            result.error = "Project file is damaged - " + reason + kDamageHint;
            result.missingFiles.clear();
            return result;
        }
    }
    std::string().swap(text);  // gives the buffer back; assigning an empty string would keep it

    // Only an accepted file touches the model.
    model.events = std::move(events);
    model.blocks = std::move(layers.blocks);
    model.userShapes.clear();
    model.bannedFiles.clear();
    model.bannedFileIds.clear();
    model.hasBlocks = false;

    model.totalDuration = root.Get("totalDuration").AsFloat(30.0f);
    float fps = root.Get("fps").AsFloat(kDefaultProjectFps);
    if (!std::isfinite(fps) || fps < kMinProjectFps || fps > kMaxProjectFps) fps = kDefaultProjectFps;
    model.fps = fps;
    NoteChangedSetting(clamps, root, "fps", fps);
    int32_t sampleRate = root.Get("projectSampleRate").AsInt(kDefaultProjectSampleRate);
    for (int32_t allowed : kProjectSampleRates)
        if (sampleRate == allowed) result.projectSampleRate = sampleRate;
    NoteChangedSetting(clamps, root, "projectSampleRate", float(result.projectSampleRate));
    model.dropFrame = root.Get("dropFrame").AsBool(false);

    TimecodeRate rate = MakeTimecodeRate(model.fps, model.dropFrame);
    int64_t startFrames = 0;
    if (root.HasMember("startTCFrames")) {
        startFrames = root.Get("startTCFrames").AsInt(0);
    } else {
        const JsonValue& startTC = root.Get("startTC");
        startFrames = TimecodeSecondsToFrames(startTC.IsNumber() ? startTC.number : 0.0, model.fps, rate);
    }
    if (startFrames < 0 || startFrames >= FramesPerDay(rate)) startFrames = 0;
    model.startTC = static_cast<float>(FramesToSeconds(startFrames, rate));

    model.maxEventDuration = root.Get("maxEventDuration").AsFloat(30.0f);
    model.scaleType = std::clamp(root.Get("scaleType").AsInt(0), 0, kMaxScaleType);
    model.scaleRoot = std::clamp(root.Get("scaleRoot").AsInt(0), 0, kMaxScaleRoot);
    model.pitchShiftProb = std::clamp(root.Get("pitchShiftProb").AsInt(0), 0, kMaxPercent);
    model.freqShiftIntensity = std::clamp(root.Get("freqShiftIntensity").AsInt(0), 0, kMaxPercent);
    model.reverseProb = std::clamp(root.Get("reverseProb").AsInt(0), 0, kMaxPercent);
    model.normalizeLUFS = root.Get("normalizeLUFS").AsBool(true);
    model.exportEQ = root.Get("exportEQ").AsBool(false);
    model.exportEQDecided = root.Get("exportEQDecided").AsBool(false);
    model.alloyAlgorithm = std::clamp(root.Get("alloyAlgorithm").AsInt(2), 0, kMaxAlloyAlgorithm);
    model.alloyTransferDepth = ClampOrLow(root.Get("alloyTransferDepth").AsFloat(0.2f), 0.0f, 1.0f);
    model.alloyAttackGraft = ClampOrLow(root.Get("alloyAttackGraft").AsFloat(0.03f), 0.0f, kMaxAlloyAttackGraft);
    model.alloyMicroPitch = ClampOrLow(root.Get("alloyMicroPitch").AsFloat(0.03f), 0.0f, kMaxAlloyMicroPitch);
    model.alloyFilterBands =
        std::clamp(root.Get("alloyFilterBands").AsInt(10), kMinAlloyFilterBands, kMaxAlloyFilterBands);

    result.videoPath = ResolveJsonPath(std::string(root.Get("videoPath").Text()), folder);
    result.videoStartTime = root.Get("videoStartTime").AsFloat(0.0f);
    result.projectDescription = root.Get("projectDescription").Text();
    AppendStrings(root.Get("libraryPaths"), result.libraryPaths, false);

    const JsonValue& layout = root.Get("trackLayout");
    if (layout.IsObject()) ReadTrackLayout(layout, model.trackLayout, version);

    ReadBannedFiles(root, model);
    for (const JsonValue& item : root.Get("linkedGroups").Items())
        if (!item.Text().empty()) result.linkedGroups.emplace(item.Text());

    const JsonValue& shapes = root.Get("userShapes");
    model.userShapes.resize(shapes.Items().size());
    for (size_t i = 0; i < shapes.Items().size(); ++i) ReadUserShape(shapes.Items()[i], model.userShapes[i]);

    SettleLoadedClipFlags(model.events, model.blocks);
    RecoverScatterSeedsAfterLoad(model.events, model.blocks);
    ReconcileLayerUids(model.blocks, storedUids);
    model.hasBlocks = !model.blocks.empty();

    if (!result.videoPath.empty() && !FileIsReadable(result.videoPath)) result.missingFiles.push_back(result.videoPath);

    OpticalSettings optical;
    ReadOpticalJson(root.Get("optical"), result.optical, optical);
    result.opticalDetail = optical.opticalDetail;
    result.traceKeepAbove = optical.traceKeepAbove;
    result.settings = ProjectSettingsJson::Read(root);
    NoteChangedSetting(clamps, root, "masterGain", result.settings.masterGain);
    NoteChangedSetting(clamps, root, "refGain", result.settings.refGain);
    for (int i = 0; i < kProjectGroupGains; ++i)
        NoteChangedSetting(clamps, root, ProjectSettingsJson::GroupGainKey(i), result.settings.groupGains[i]);
    const std::string clampWarning = clamps.Warning();
    if (!clampWarning.empty()) result.warning += (result.warning.empty() ? "" : "; ") + clampWarning;
    result.ok = true;
    return result;
}

// ---- Writing --------------------------------------------------------------------

void WriteFileRefs(JsonWriter& w, std::string_view key, const std::set<std::string>& ids, const JsonPathMap& collectMap) {
    if (ids.empty()) return;
    w.Key(key);
    w.BeginArray();
    for (const std::string& id : ids) {
        FileRef ref;
        if (!ResolveFileIdRef(id, &ref)) ref = FileRef{};
        w.BeginObject();
        w.StringMember("id", id);
        if (ref.contentHash != 0) w.StringMember("hash", CLocale::FormatString("%016llx", static_cast<unsigned long long>(ref.contentHash)));
        if (ref.size != 0) w.StringMember("size", std::to_string(ref.size));
        w.StringMember("path", ref.path.empty() ? ref.path : MapWrittenPath(collectMap, ref.path));
        w.EndObject();
    }
    w.EndArray();
}

bool WriteProjectFile(const std::string& path, const ProjectSaveInputs& inputs, std::string* textOut) {
    const std::string folder = fs::path(path).parent_path().string();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    JsonPathMap collectMap;
    if (inputs.collectAudio && inputs.model)
        collectMap = CollectProjectAudio(*inputs.model, folder, inputs.collectInBackground);

    std::string text = BuildProjectText(inputs, folder, collectMap);
    if (textOut) {
        *textOut = std::move(text);
        return true;
    }
    if (!WriteFileAtomically(path, text)) {
        std::printf("[Project] Could not replace %s (flush/rename failed)\n", path.c_str());
        return false;
    }
    int collected = 0;
    for (const auto& entry : collectMap)
        if (entry.second.rfind("Audio/", 0) == 0) ++collected;
    std::printf("[Project] Saved %s - %d audio files collected\n", path.c_str(), collected);
    return true;
}
