#pragma once
// Bus templates kept beside the preferences file. Thin for now: the template
// records and their file come with the delivery layout work.

inline constexpr const char* kBusTemplatesFileName = "qx_bus_templates.json";
inline constexpr const char* kOlderDeliveryTemplatesFileName = "qx_delivery_templates.json";

// Reads the bus template file.
void LoadBusTemplates();
// Moves the entries of the older delivery template file into bus layouts.
void MigrateDeliveryTemplates();
