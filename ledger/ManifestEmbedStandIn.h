#pragma once
// Whether delivered files carry the embedded event manifest: on unless the
// deliveries are confidential. Kept here until the manifest writer lands.

void SetManifestEmbedEnabled(bool enabled);
bool ManifestEmbedEnabled();
