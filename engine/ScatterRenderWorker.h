#pragma once
// The engine's side of Scatter re-renders: the "Scatter worker" body that
// regenerates a request's hits on its copies, and the frame's cache rebuild
// step that replays deferred rebuilds and installs finished requests.
#include <cstddef>
#include <functional>

#include "core/ProjectModel.h"
#include "core/ScatterRenderQueue.h"

struct AudioMixerState;

// Renders one layer of a request into the scatter cache.
using ScatterLayerRenderFn = std::function<void(const ScatterRenderRequest& request, size_t layer)>;

// The default: the layer's mix rendered into the scatter mix cache at the
// request's rate and scale (none when the event turns tuning off).
void RenderScatterRequestLayer(const ScatterRenderRequest& request, size_t layer);

// Body of the "Scatter worker": waits for requests until stop is raised;
// per request it regenerates the hits of the copies, then, layer by layer,
// goes on only while the request is still its event's newest, and hands the
// finished request to `done`. A request whose work throws is logged and
// dropped; the worker goes on with the next.
void ScatterRenderWorker(ScatterRenderQueue& queue, const ScatterLayerRenderFn& renderLayer = {});

// Once per frame on the interface thread, while no busy work or export runs:
// replays the deferred rebuilds, then installs every finished request that
// is still its event's newest and whose key matches the event now. When the
// layers are locked the results wait for the next frame. The engine is
// re-seeked to the playhead after a result went in.
void StepCacheRebuild(ProjectModel& model, AudioMixerState& engine, ScatterRenderQueue& queue, float playheadSeconds);
