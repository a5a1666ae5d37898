#pragma once
// Whether delivered broadcast-wave headers carry the print identity (originator
// reference and coding history): on unless the deliveries are confidential.

void SetBroadcastOriginatorEnabled(bool enabled);
bool BroadcastOriginatorEnabled();
