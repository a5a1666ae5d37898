#include "delivery/BusTemplates.h"

#include "core/StandInCalls.h"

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

std::string& DefaultBusTemplateName() {
    static std::string name;
    return name;
}

const BusTemplate* FindCurrentBusTemplate() {
    const std::string& name = DefaultBusTemplateName();
    if (name.empty()) return nullptr;
    for (const BusTemplate& t : GetBusTemplates())
        if (t.name == name) return &t;
    return nullptr;
}

// Until the store's file is written, each write is only noted.
void WriteBusTemplates() { NoteStandInCall("WriteBusTemplates"); }
