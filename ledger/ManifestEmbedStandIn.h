#pragma once
// Whether delivered files carry the embedded event manifest: on unless the
// deliveries are confidential. Kept here until the manifest writer lands.

void SetManifestEmbedEnabled(bool enabled);
bool ManifestEmbedEnabled();

#include <string>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

// The iXML text with the manifest of the events and layers (times from t0)
// added. Until the manifest writer lands it returns the host text as it is.
std::string EmbedManifestInIxml(const std::string& hostIxml, const std::vector<SyncEvent>& events,
                                const std::vector<ResultBlock>& layers, const std::vector<std::string>& fileRefs,
                                double t0, const std::string& printId, const std::vector<int32_t>& eventIndices);
