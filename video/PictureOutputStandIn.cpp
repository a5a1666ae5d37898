// Stand-ins for the picture output's control until it lands: each call is
// noted, and nothing is sent to a second display.
#include "core/StandInCalls.h"
#include "video/PictureOutput.h"

void UpdatePictureOutput() { NoteStandInCall("UpdatePictureOutput"); }
void TogglePictureOutput() { NoteStandInCall("TogglePictureOutput"); }
