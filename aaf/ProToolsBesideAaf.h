#pragma once
// The Pro Tools session a session export writes beside its AAF: only the
// session is lost when it fails, never the export.
#include "aaf/SessionExportInputs.h"

// With inputs.ptxOptions set, writes the session after the AAF; a failure
// becomes the run's session note ("Pro Tools session not written: ...").
void WriteProToolsBesideAaf(const SessionExportInputs& inputs);
