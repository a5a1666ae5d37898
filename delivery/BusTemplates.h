#pragma once
// Bus templates kept beside the preferences file: named bus layouts the user
// applies to projects, one of them the default for new projects, and the
// one-time move of the older delivery templates into them.
#include <string>
#include <string_view>
#include <vector>

#include "core/TrackLayout.h"
#include "protools/ProToolsTrackList.h"

inline constexpr const char* kBusTemplatesFileName = "qx_bus_templates.json";
inline constexpr const char* kOlderDeliveryTemplatesFileName = "qx_delivery_templates.json";
// The store's format; a store of this version or later has taken the older file in.
inline constexpr int kBusTemplatesVersion = 1;

// The preferences file's folder plus the store's name; empty when there is no
// preferences folder.
std::string BusTemplatesPath();

// Replaces the store from its file; a missing or broken file gives an empty
// store. Absent or malformed parts take their defaults and clamps.
void LoadBusTemplates();
// Moves the templates of the older delivery template file into the store,
// once: a store of the current version reads nothing.
void MigrateDeliveryTemplates();

// The busses of one older delivery template: mapped busses by section, then
// one bus per section no map entry takes. Empty when more than 16 are needed.
std::vector<ImportedBus> BusesFromDeliveryTemplate(const std::vector<std::string>& sectionNames,
                                                   const std::vector<int>& sectionTracks,
                                                   const std::vector<int>& sectionFormats,
                                                   const std::vector<std::string>& busNames,
                                                   const std::vector<int>& busSections);

// One bus of a template; it gets its id when the template is applied.
struct BusTemplateBus {
    char name[kBusNameSize] = {};
    float targetLUFS = kDefaultBusTargetLufs;
    int32_t colorIdx = 0;
    BusSlot slots[kMaxBusSlots];
    int32_t slotCount = 0;
};

struct BusTemplate {
    BusTemplate() {
        for (int i = 0; i < kMaxBusses; ++i) busOrder[i] = i;
    }
    std::string name;
    int32_t busCount = 3;
    int32_t busOrder[kMaxBusses];
    int32_t shapeHome[kShapeTypeCount] = {};  // bus indices, not ids
    BusTemplateBus buses[kMaxBusses];
};

// A template of these busses (at most 16 with eight slots each) in the palette
// order new busses take, at the default loudness target, with the shapes at
// their usual homes for that many busses.
BusTemplate BusTemplateFromBusses(const std::string& name, const std::vector<ImportedBus>& busses);

std::vector<BusTemplate>& GetBusTemplates();
// The name of the layout last applied or saved ("Default" for the built-in
// one); lives for the process, never saved with a project.
std::string& CurrentBusTemplateName();
// The name of the template new projects take ("defaultLayout" in the store);
// empty when none.
std::string& DefaultBusTemplateName();
// The store's version as read: -1 until a file was read, 0 for a file without one.
int& BusTemplatesVersion();
// The default template; null when none is set or it is gone.
const BusTemplate* FindCurrentBusTemplate();
const BusTemplate* FindBusTemplate(std::string_view name);
// Writes the template list and the default name to the store; a failed write
// is logged and leaves the templates in memory as they are.
void WriteBusTemplates();
