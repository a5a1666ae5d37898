#include "ui/library/MaterialPreview.h"

MaterialPreviewState& GetMaterialPreview() {
    static MaterialPreviewState state;
    return state;
}

void StopMaterialPreview() {
    MaterialPreviewState& preview = GetMaterialPreview();
    if (preview.job) preview.job->stop.store(true);
    if (preview.thread.joinable()) preview.thread.join();
}
