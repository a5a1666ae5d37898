/*
 * Holds one shared status record that is copied in and out whole under a mutex, so readers never
 * see a half-written one.
 */
#include "video/PictureOutputStatusStandIn.h"

#include <mutex>

namespace {
std::mutex g_statusMutex;
PictureOutputStatus g_status;
}  // namespace

void ReadPictureOutputStatus(PictureOutputStatus& out) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    out = g_status;
}

void SetPictureOutputStatusStandIn(const PictureOutputStatus& status) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status = status;
}
