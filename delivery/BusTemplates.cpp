/*
 * Keeps the bus layout templates in memory and in a JSON store beside the preferences file, and
 * converts an older delivery template file into them once. LoadBusTemplates fills the shared list,
 * the default name and the store version; MigrateDeliveryTemplates then compares that version with
 * the current one, so it must run after the load and before the store is written again. The
 * templates, names and version live in function-local statics handed out by reference, so readers,
 * writers and lookups work on the same data. Values read from JSON pass through range limits
 * before they are used as counts or indices.
 */
#include "delivery/BusTemplates.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "core/Clamp.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/Json.h"
#include "project/ProjectJson.h"
#include "project/UserFolders.h"

using ProjectJson::ClampedInt;

namespace {

constexpr const char* kVersionKey = "qx_bus_templates_version";
constexpr const char* kDefaultLayoutKey = "defaultLayout";
constexpr int kOrderPrecision = 6;          // "busOrder" and "shapeHome" numbers
// Used when a stored template has no usable "busCount".
constexpr int32_t kDefaultTemplateBusCount = 3;

// Older delivery templates.
constexpr int kMaxOldSectionTracks = 128;

// name in the preferences file's folder; empty when there is no preferences path.
std::string FileBesidePrefs(const char* name) {
    // Callers test for the empty result before any file access, so without a preferences folder
    // loading, saving and migrating do nothing.
    const std::string folder = PrefsFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

// Home busses of the shapes when a template gives none: like a new layout's,
// limited to the template's busses.
void SetDefaultShapeHomes(BusTemplate& t) {
    // Needs busCount already set and at least 1, since the homes derive from the last index. With
    // 3 busses they are 0, 1, 1, 2, 0, 0, 2; with 1 bus both last and second are 0, so every shape
    // goes to bus 0.
    const int32_t last = t.busCount - 1;
    const int32_t second = std::min(last, 1);
    const int32_t homes[kShapeTypeCount] = {0, second, second, last, 0, 0, last};
    std::copy(std::begin(homes), std::end(homes), std::begin(t.shapeHome));
}

// Fills one bus in place. A loudness target that is not a number leaves the bus's initial one, and
// a missing colour falls back to the bus's own index.
void ReadTemplateBus(const JsonValue& v, int32_t index, BusTemplateBus& bus) {
    SetFixedText(bus.name, v.Get("name").Text());
    const JsonValue& lufs = v.Get("targetLUFS");
    if (lufs.IsNumber()) bus.targetLUFS = ClampOrLow(lufs.AsFloat(kDefaultBusTargetLufs), kMinBusTargetLufs, kMaxBusTargetLufs);
    bus.colorIdx = ClampedInt(v.Get("colorIdx"), index, INT32_MIN, INT32_MAX);
    bus.slotCount = ProjectJson::ReadBusSlots(v.Get("slots"), bus.slots);
}

// busCount is read first because the order, the shape homes and the bus loop are all bounded by
// it.
BusTemplate ReadTemplate(const JsonValue& v) {
    BusTemplate t;
    t.name = std::string(v.Get("name").Text());
    t.busCount = ClampedInt(v.Get("busCount"), kDefaultTemplateBusCount, 1, kMaxBusses);

    // A short order says nothing about the busses it leaves out: keep the plain one.
    const JsonValue& order = v.Get("busOrder");
    if (order.IsArray() && order.Size() >= t.busCount)
        for (int32_t i = 0; i < t.busCount; ++i) t.busOrder[i] = ClampedInt(order.At(i), i, 0, kMaxBusses - 1);

    const JsonValue& homes = v.Get("shapeHome");
    if (homes.IsArray() && homes.Size() >= kShapeTypeCount) {
        // Homes are limited to this template's own busses: with busCount 2 a stored 5 becomes 1.
        for (int s = 0; s < kShapeTypeCount; ++s) t.shapeHome[s] = ClampedInt(homes.At(s), 0, 0, t.busCount - 1);
    } else {
        SetDefaultShapeHomes(t);
    }

    const JsonValue& buses = v.Get("buses");
    // Either count may be the smaller: surplus entries in the file are ignored, and busses without
    // an entry keep their initial values.
    const int32_t readable = std::min(t.busCount, buses.Size());
    for (int32_t i = 0; i < readable; ++i) ReadTemplateBus(buses.At(i), i, t.buses[i]);
    return t;
}

void WriteTemplate(JsonWriter& w, const BusTemplate& t) {
    // Limits the loops below to the fixed-size arrays, whatever count the template holds.
    const int32_t busCount = std::clamp(t.busCount, 0, kMaxBusses);
    w.BeginObject();
    w.StringMember("name", t.name);
    w.Int("busCount", t.busCount);
    ProjectJson::WriteNumberArray(w, "busOrder", t.busOrder, busCount, kOrderPrecision);
    ProjectJson::WriteNumberArray(w, "shapeHome", t.shapeHome, kShapeTypeCount, kOrderPrecision);
    w.Key("buses");
    w.BeginArray();
    for (int32_t i = 0; i < busCount; ++i) {
        const BusTemplateBus& bus = t.buses[i];
        w.BeginObject();
        w.StringMember("name", FixedTextView(bus.name));
        w.Float("targetLUFS", bus.targetLUFS);
        w.Int("colorIdx", bus.colorIdx);
        ProjectJson::WriteBusSlots(w, bus.slots, bus.slotCount);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

std::string BusTemplatesText() {
    JsonWriter w;
    w.BeginDocument();
    // Writes the current version, not the loaded one. A store saved before
    // MigrateDeliveryTemplates has run therefore counts as migrated at the next load.
    w.Int(kVersionKey, kBusTemplatesVersion);
    if (!DefaultBusTemplateName().empty()) w.StringMember(kDefaultLayoutKey, DefaultBusTemplateName());
    w.Key("templates");
    w.BeginArray();
    for (const BusTemplate& t : GetBusTemplates()) WriteTemplate(w, t);
    w.EndArray();
    w.EndDocument();
    // The text is a member of the local writer, so without the move it would be copied on return.
    return std::move(w.out);
}

// An older template's sections and bus map as read; false when no section is kept.
struct OldDeliveryTemplate {
    std::vector<std::string> sectionNames;
    std::vector<int> sectionTracks;
    std::vector<int> sectionFormats;
    std::vector<std::string> busNames;
    std::vector<int> busSections;
};

bool ReadOldDeliveryTemplate(const JsonValue& v, OldDeliveryTemplate& out) {
    for (const JsonValue& section : v.Get("sections").Items()) {
        const JsonValue& n = section.Get("n");
        // Written as a negated comparison so that NaN is dropped along with zero and negative
        // counts.
        if (!n.IsNumber() || !(n.number > 0.0)) continue;
        out.sectionNames.emplace_back(section.Get("name").Text());
        out.sectionTracks.push_back(ClampedInt(n, 0, 0, kMaxOldSectionTracks));  // a fraction makes one track
        out.sectionFormats.push_back(ClampedInt(section.Get("fmt"), 0, 0, kMaxSlotFormat));
    }
    if (out.sectionNames.empty()) return false;
    for (const JsonValue& entry : v.Get("busMap").Items()) {
        out.busNames.emplace_back(entry.Get("bus").Text());
        // A missing section becomes -1, which BusesFromDeliveryTemplate rejects, so that name is
        // left out of the bus list.
        out.busSections.push_back(ClampedInt(entry.Get("section"), -1, INT32_MIN, INT32_MAX));
    }
    return true;
}

BusSlot SectionSlot(const std::vector<int>& sectionTracks, const std::vector<int>& sectionFormats, size_t k) {
    BusSlot slot;
    // Sections kept for a fractional count such as 0.5 arrive here as 0 and get their single
    // track.
    slot.n = std::max(sectionTracks[k], 1);
    slot.fmt = sectionFormats[k];
    return slot;
}

}  // namespace

// Busses past kMaxBusses and slots past kMaxBusSlots are dropped without notice; a caller that
// must not lose any checks the counts first.
BusTemplate BusTemplateFromBusses(const std::string& name, const std::vector<ImportedBus>& busses) {
    BusTemplate t;
    t.name = name;
    t.busCount = static_cast<int32_t>(std::min<size_t>(busses.size(), kMaxBusses));
    SetDefaultShapeHomes(t);
    for (int32_t j = 0; j < t.busCount; ++j) {
        BusTemplateBus& bus = t.buses[j];
        SetFixedText(bus.name, busses[j].name);
        bus.colorIdx = GroupColorIndex(j);
        bus.slotCount = static_cast<int32_t>(std::min<size_t>(busses[j].slots.size(), kMaxBusSlots));
        std::copy_n(busses[j].slots.begin(), bus.slotCount, bus.slots);
    }
    return t;
}

std::string BusTemplatesPath() { return FileBesidePrefs(kBusTemplatesFileName); }

void LoadBusTemplates() {
    std::vector<BusTemplate>& templates = GetBusTemplates();
    templates.clear();
    DefaultBusTemplateName().clear();
    // -1 stands for no store read. It stays when the file is missing, which lets the migration
    // run; a store without the version key gives 0.
    BusTemplatesVersion() = -1;
    const std::string path = BusTemplatesPath();
    std::string text;
    if (path.empty() || !ReadWholeFile(path, &text)) return;

    const JsonDocument root = JsonParse(text);
    BusTemplatesVersion() = ClampedInt(root.Get(kVersionKey), 0, INT32_MIN, INT32_MAX);
    DefaultBusTemplateName() = std::string(root.Get(kDefaultLayoutKey).Text());
    for (const JsonValue& item : root.Get("templates").Items()) {
        BusTemplate t = ReadTemplate(item);
        if (!t.name.empty()) templates.push_back(std::move(t));
    }
}

void WriteBusTemplates() {
    const std::string path = BusTemplatesPath();
    if (path.empty()) return;
    if (!WriteFileAtomically(path, BusTemplatesText()))
        std::printf("[Layout] bus template store write failed: %s\n", path.c_str());
}

// Each mapped name starts a bus at its section and runs up to the next mapped section. With four
// sections and the map Music at 1, FX at 3, Music takes sections 1 and 2, FX takes 3, and section
// 0 gets a bus of its own at the end.
std::vector<ImportedBus> BusesFromDeliveryTemplate(const std::vector<std::string>& sectionNames,
                                                   const std::vector<int>& sectionTracks,
                                                   const std::vector<int>& sectionFormats,
                                                   const std::vector<std::string>& busNames,
                                                   const std::vector<int>& busSections) {
    const int sections = static_cast<int>(std::min({sectionNames.size(), sectionTracks.size(), sectionFormats.size()}));
    struct Entry {
        int section;
        // Points into busNames, which outlives the entries.
        const std::string* name;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < std::min(busNames.size(), busSections.size()); ++i)
        if (!busNames[i].empty() && busSections[i] >= 0 && busSections[i] < sections)
            entries.push_back({busSections[i], &busNames[i]});
    // The name breaks ties, so the result does not depend on the order of the map.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.section != b.section ? a.section < b.section : *a.name < *b.name;
    });

    std::vector<ImportedBus> busses;
    std::vector<bool> taken(static_cast<size_t>(sections), false);
    for (size_t i = 0; i < entries.size(); ++i) {
        const int from = entries[i].section;
        const int until = i + 1 < entries.size() ? entries[i + 1].section : sections;
        // Two names on section 2 sort next to each other; the first sees an empty range and is
        // skipped, so the alphabetically last one wins.
        if (from >= until) continue;  // a later name of the same section takes it
        ImportedBus bus;
        bus.name = *entries[i].name;
        // Sections beyond the slot limit stay untaken and get busses of their own below.
        for (int s = from; s < until && bus.slots.size() < static_cast<size_t>(kMaxBusSlots); ++s) {
            bus.slots.push_back(SectionSlot(sectionTracks, sectionFormats, static_cast<size_t>(s)));
            taken[static_cast<size_t>(s)] = true;
        }
        busses.push_back(std::move(bus));
    }
    for (int k = 0; k < sections; ++k) {
        if (taken[static_cast<size_t>(k)]) continue;
        ImportedBus bus;
        bus.name = sectionNames[static_cast<size_t>(k)].empty() ? "Section " + std::to_string(k + 1)
                                                                : sectionNames[static_cast<size_t>(k)];
        bus.slots.push_back(SectionSlot(sectionTracks, sectionFormats, static_cast<size_t>(k)));
        busses.push_back(std::move(bus));
    }
    // All or nothing: a template that needs too many busses yields an empty list, which the
    // migration reports and skips instead of cutting it short.
    if (busses.size() > static_cast<size_t>(kMaxBusses)) busses.clear();
    return busses;
}

void MigrateDeliveryTemplates() {
    if (BusTemplatesVersion() >= kBusTemplatesVersion) return;
    const std::string path = FileBesidePrefs(kOlderDeliveryTemplatesFileName);
    std::string text;
    // An unreadable file is tried again at the next start.
    if (path.empty() || !ReadWholeFile(path, &text)) return;

    const JsonDocument root = JsonParse(text);
    int migrated = 0;
    for (const JsonValue& item : root.Get("templates").Items()) {
        const std::string_view name = item.Get("name").Text();
        // An existing layout is never replaced. Converted templates join the same list, so a
        // second older one with the same name is skipped too.
        if (!name.empty() && FindBusTemplate(name)) continue;
        OldDeliveryTemplate old;
        if (!ReadOldDeliveryTemplate(item, old)) continue;
        const std::vector<ImportedBus> busses = BusesFromDeliveryTemplate(
            old.sectionNames, old.sectionTracks, old.sectionFormats, old.busNames, old.busSections);
        if (busses.empty()) {
            std::printf("[Layout] delivery template \"%s\" needs %d busses (max %d) - NOT migrated. It remains in %s.\n",
                        std::string(name).c_str(), static_cast<int>(old.sectionNames.size()), kMaxBusses,
                        kOlderDeliveryTemplatesFileName);
            continue;
        }
        BusTemplate t = BusTemplateFromBusses(std::string(name), busses);
        // Overrides the homes BusTemplateFromBusses has just set.
        std::fill(std::begin(t.shapeHome), std::end(t.shapeHome), 0);  // the older templates had no shapes
        GetBusTemplates().push_back(std::move(t));
        ++migrated;
    }
    if (migrated > 0)
        std::printf("[Layout] migrated %d delivery template%s into bus layouts (\xC2\xA7" "4b)\n", migrated,
                    migrated == 1 ? "" : "s");
    // Written even when nothing moved, so the older file is read only once.
    WriteBusTemplates();
    // Set even if the write failed, so the migration is not repeated in this run.
    BusTemplatesVersion() = kBusTemplatesVersion;
}

std::vector<BusTemplate>& GetBusTemplates() {
    static std::vector<BusTemplate> templates;
    return templates;
}

std::string& CurrentBusTemplateName() {
    static std::string name;
    return name;
}

std::string& DefaultBusTemplateName() {
    static std::string name;
    return name;
}

int& BusTemplatesVersion() {
    static int version = -1;
    return version;
}

// Exact match, first one wins. The pointer refers into the shared vector, so adding templates or
// reloading can invalidate it; don't keep it across either.
const BusTemplate* FindBusTemplate(std::string_view name) {
    for (const BusTemplate& t : GetBusTemplates())
        if (t.name == name) return &t;
    return nullptr;
}

// Null both when no default is set and when the default names a template that is not in the list.
const BusTemplate* FindCurrentBusTemplate() {
    const std::string& name = DefaultBusTemplateName();
    return name.empty() ? nullptr : FindBusTemplate(name);
}
