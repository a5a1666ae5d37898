#pragma once
// Bus templates kept beside the preferences file. Thin for now: the template
// records and their file come with the delivery layout work.
#include <string>
#include <vector>

#include "core/TrackLayout.h"

inline constexpr const char* kBusTemplatesFileName = "qx_bus_templates.json";
inline constexpr const char* kOlderDeliveryTemplatesFileName = "qx_delivery_templates.json";

// Reads the bus template file.
void LoadBusTemplates();
// Moves the entries of the older delivery template file into bus layouts.
void MigrateDeliveryTemplates();

struct BusTemplate {
    std::string name;
    TrackLayout layout;
};

std::vector<BusTemplate>& GetBusTemplates();
// The name of the template in use; empty when none is.
std::string& CurrentBusTemplateName();
// The template whose name is the current one; null when unnamed or gone.
const BusTemplate* FindCurrentBusTemplate();
