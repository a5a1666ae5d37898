#pragma once
// Bus templates kept beside the preferences file: named bus layouts the user
// applies to projects, one of them the default for new projects. The store's
// file reading and writing are thin for now.
#include <string>
#include <vector>

#include "core/TrackLayout.h"

inline constexpr const char* kBusTemplatesFileName = "qx_bus_templates.json";
inline constexpr const char* kOlderDeliveryTemplatesFileName = "qx_delivery_templates.json";

// Reads the bus template file.
void LoadBusTemplates();
// Moves the entries of the older delivery template file into bus layouts.
void MigrateDeliveryTemplates();

// One bus of a template; it gets its id when the template is applied.
struct BusTemplateBus {
    char name[kBusNameSize] = {};
    float targetLUFS = -24.0f;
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

std::vector<BusTemplate>& GetBusTemplates();
// The name of the layout last applied or saved ("Default" for the built-in
// one); lives for the process, never saved with a project.
std::string& CurrentBusTemplateName();
// The name of the template new projects take; empty when none.
std::string& DefaultBusTemplateName();
// The default template; null when none is set or it is gone.
const BusTemplate* FindCurrentBusTemplate();
// Writes the template list and the default name to the store.
void WriteBusTemplates();
