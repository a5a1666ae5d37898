/*
 * Keeps one control record for the whole program, built on first call.
 */
#include "video/PictureOutputControlState.h"

PictureOutputControl& GetPictureOutputControl() {
    static PictureOutputControl control;
    return control;
}
