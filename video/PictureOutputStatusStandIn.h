#pragma once
// The picture output's status, until the picture output lands: what the
// output would report about the display it runs on.
#include <string>

struct PictureOutputStatus {
    bool running = false;  // its window, device and decoder are up and it has not failed
    std::string displayName;
    int width = 0;
    int height = 0;
    double refreshRate = 0.0;  // Hz
    std::string note;          // optional
};

// A copy of the status, taken under the output's lock.
void ReadPictureOutputStatus(PictureOutputStatus& out);
// What ReadPictureOutputStatus reports from now on.
void SetPictureOutputStatusStandIn(const PictureOutputStatus& status);
