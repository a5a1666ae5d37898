/*
 * Connects the picture output engine to the window layer by filling in its hook tables.
 * InstallPictureOutputHooks sets the display source, the platform support answer, the window hooks
 * and the frame texture hooks, then the clock. The engine holds its window as a plain void
 * pointer, which AsWindow turns back into the window layer's type on the way into a hook. The
 * lambdas capture the main window by reference, so they work on the live window whenever the
 * engine calls them.
 */
#include "app/PictureOutputHooks.h"

#include <string>
#include <vector>

#include "app/PictureOutputControl.h"
#include "engine/AudioMixerState.h"
#include "platform/window/MainWindow.h"
#include "platform/window/PictureOutputWindow.h"
#include "video/PictureOutput.h"
#include "edits/ProjectContext.h"

namespace {

PlatformWindow::PictureWindow* AsWindow(void* window) { return static_cast<PlatformWindow::PictureWindow*>(window); }

std::vector<SystemDisplay> SystemDisplays(PlatformWindow::MainWindow& window) {
    std::vector<SystemDisplay> displays;
    for (const PlatformWindow::DisplayDescription& d : PlatformWindow::ListDisplays(window)) {
        SystemDisplay s;
        // A display without a name gets a key made from its number, such as "display 2", so the
        // key is not left empty; friendlyName stays empty for it.
        s.key = d.name.empty() ? "display " + std::to_string(d.number) : d.name;
        s.friendlyName = d.name;
        s.number = d.number;
        s.left = d.left;
        s.top = d.top;
        s.width = d.width;
        s.height = d.height;
        s.refreshRate = d.refreshRate;
        s.primary = d.primary;
        s.hostsMainWindow = d.hostsWindow;
        displays.push_back(s);
    }
    return displays;
}

// The display of the current list a point lies on, by the same rectangles
// the output is placed by; -1 when on none.
int DisplayAt(const std::vector<SystemDisplay>& displays, int x, int y) {
    for (size_t i = 0; i < displays.size(); ++i) {
        const SystemDisplay& d = displays[i];
        // The right and bottom edges are exclusive: a display at left 0 with width 1920 holds x
        // from 0 to 1919, and x = 1920 belongs to a neighbour that starts there. A point on a
        // shared edge therefore matches one display, not two.
        if (x >= d.left && x < d.left + d.width && y >= d.top && y < d.top + d.height) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void InstallPictureOutputHooks(ProjectContext& ctx, PlatformWindow::MainWindow& window) {
    // The list is built afresh on each call, so a caller sees the displays as they are at that
    // moment.
    PictureDisplaySource() = [&window] { return SystemDisplays(window); };
    PictureOutputSupport() = [] { return PlatformWindow::CanPlaceWindowsOnDisplays(); };
    window.onDisplayChange = &NotifyDisplayChange;
    PictureOutputWindowHooks& hooks = GetPictureOutputWindowHooks();
    hooks.create = [&window](const PictureDisplay& d, std::string& error) -> void* {
        return PlatformWindow::CreatePictureWindow(window, d.left, d.top, d.width, d.height, error);
    };
    hooks.makeCurrent = [](void* w, std::string& error) {
        return PlatformWindow::BeginPictureDrawing(AsWindow(w), error);
    };
    hooks.releaseCurrent = [](void* w) { PlatformWindow::EndPictureDrawing(AsWindow(w)); };
    hooks.beginUploads = [](void* w, std::string& error) {
        return PlatformWindow::BeginPictureUploads(AsWindow(w), error);
    };
    hooks.endUploads = [](void* w) { PlatformWindow::EndPictureUploads(AsWindow(w)); };
    hooks.size = [](void* w, int* width, int* height) { PlatformWindow::PictureWindowSize(AsWindow(w), width, height); };
    hooks.draw = [](void* w, const PictureDrawBlock& block, const uint32_t textures[3]) {
        return PlatformWindow::DrawPictureFrame(AsWindow(w), &block.rowR[0], textures);
    };
    hooks.swap = [](void* w) { PlatformWindow::SwapPictureWindow(AsWindow(w)); };
    hooks.resetStatus = [](void* w) { return PlatformWindow::PictureWindowResetStatus(AsWindow(w)); };
    // Compares the displays under the two window centres, found in one list fetched here, so both
    // are judged by the same rectangles.
    hooks.onMainDisplay = [&window](void* w) {
        int outX = 0, outY = 0, mainX = 0, mainY = 0;
        PlatformWindow::PictureWindowCentre(AsWindow(w), &outX, &outY);
        PlatformWindow::WindowCentre(window, &mainX, &mainY);
        const auto& source = PictureDisplaySource();
        const std::vector<SystemDisplay> displays = source ? source() : std::vector<SystemDisplay>{};
        const int outDisplay = DisplayAt(displays, outX, outY), mainDisplay = DisplayAt(displays, mainX, mainY);
        // The rectangles decide only when both centres lie on a listed display. A centre in a gap
        // or off the desktop gives -1, and the window layer's own display numbers are compared
        // instead.
        if (outDisplay >= 0 && mainDisplay >= 0) return outDisplay == mainDisplay;
        const int display = PlatformWindow::PictureWindowDisplay(AsWindow(w));
        // Without the check for a negative number, two unknown displays, -1 and -1, would count as
        // the same one.
        return display >= 0 && display == PlatformWindow::DisplayOf(window);
    };
    hooks.destroy = [](void* w) { PlatformWindow::DestroyPictureWindow(AsWindow(w)); };

    PictureFrameHooks& frames = GetPictureFrameHooks();
    frames.allocate = [](PictureFrameSlot& slot, const PictureFormat& f) {
        return PlatformWindow::CreatePlaneTextures(slot.textures, f.lumaWidth, f.lumaHeight, f.chromaWidth,
                                                   f.chromaHeight, f.bitDepth);
    };
    frames.release = [](PictureFrameSlot& slot) { PlatformWindow::DeletePlaneTextures(slot.textures); };
    frames.upload = [](PictureFrameSlot& slot, const PictureFormat& f, const uint8_t* const planes[3],
                       const int pitches[3]) {
        return PlatformWindow::UploadPlaneTextures(slot.textures, f.lumaWidth, f.lumaHeight, f.chromaWidth,
                                                   f.chromaHeight, f.bitDepth, planes, pitches);
    };
    // The clock is passed as an address, not a value, so ctx has to live for as long as the output
    // reads its position.
    SetPictureOutputClock(&ctx.mixer.playPosition);
}
