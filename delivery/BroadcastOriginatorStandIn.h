#pragma once
// Whether delivered broadcast-wave headers name their originator: on unless
// the deliveries are confidential (the origination date and time are always
// written). Kept here until the delivery writer lands.

void SetBroadcastOriginatorEnabled(bool enabled);
bool BroadcastOriginatorEnabled();
