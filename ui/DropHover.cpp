/*
 * Hands out the same drag state on every call.
 */
#include "ui/DropHover.h"

DropHoverState& GetDropHover() {
    static DropHoverState hover;
    return hover;
}
