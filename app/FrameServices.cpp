#include "app/FrameServices.h"

#include "app/BusyDriver.h"
#include "app/SaveAfterCollect.h"
#include "app/ScatterServices.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"

void StepFrameServices(float frameSeconds, bool escapePressed) {
    double now = InterfaceClockNow();
    DriveBusyWork(now, escapePressed);
    DriveBackgroundExport(now);
    StepScatterServices();
    SaveAfterCollect();
    StepStatusToast(frameSeconds);
}
