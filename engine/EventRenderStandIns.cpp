/*
 * Appends each service's name to one shared list in call order; renders nothing.
 */
#include "engine/EventRenderStandIns.h"

#include "core/StandInCalls.h"

void ProcessPendingEventCache() { StandInCalls().push_back("ProcessPendingEventCache"); }
void ServicePendingEventRender() { StandInCalls().push_back("ServicePendingEventRender"); }
