#include "delivery/BusTemplates.h"

void LoadBusTemplates() {}

void MigrateDeliveryTemplates() {}

std::vector<BusTemplate>& GetBusTemplates() {
    static std::vector<BusTemplate> templates;
    return templates;
}

std::string& CurrentBusTemplateName() {
    static std::string name;
    return name;
}

const BusTemplate* FindCurrentBusTemplate() {
    const std::string& name = CurrentBusTemplateName();
    if (name.empty()) return nullptr;
    for (const BusTemplate& t : GetBusTemplates())
        if (t.name == name) return &t;
    return nullptr;
}
