#include "delivery/BusTemplates.h"

void LoadBusTemplates() {}

void MigrateDeliveryTemplates() {}
