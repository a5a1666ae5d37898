/*
 * Holds one counter, starting at zero and handed out by reference.
 */
#include "core/MuteRevision.h"

uint32_t& MuteRevision() {
    static uint32_t revision = 0;
    return revision;
}
