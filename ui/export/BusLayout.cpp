#include "ui/export/BusLayout.h"

#include "delivery/BusTemplates.h"

void NormalizeTrackLayout(ProjectModel& model, const BusTemplate& busTemplate) {
    model.trackLayout = busTemplate.layout;
}
