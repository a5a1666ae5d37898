#pragma once
// The picture output's full-screen window on a second display: made on the
// interface thread, drawn by the output's window thread through a context
// of its own, with a second shared context through which the output's
// decoder thread fills the frame textures.
#include <cstdint>
#include <string>

union SDL_Event;

namespace PlatformWindow {

struct MainWindow;
struct PictureWindow;

// Whether windows can be placed on a chosen display here (X11, XWayland
// included); not where the compositor places them itself.
bool CanPlaceWindowsOnDisplays();

// Borderless, kept off the taskbar and shown without taking the focus, at
// the rectangle in desktop pixels. Both contexts share the main window's
// objects. Interface thread; null with the reason in error.
PictureWindow* CreatePictureWindow(MainWindow& main, int left, int top, int width, int height, std::string& error);
// Interface thread, once no thread uses either context any more.
void DestroyPictureWindow(PictureWindow* window);

// Window thread: makes its drawing context current and builds the drawing
// program. False with the reason in error.
bool BeginPictureDrawing(PictureWindow* window, std::string& error);
// Window thread, before it ends: releases the program and the context.
void EndPictureDrawing(PictureWindow* window);
// Decoder thread: makes the upload context current, and releases it again.
bool BeginPictureUploads(PictureWindow* window, std::string& error);
void EndPictureUploads(PictureWindow* window);

// Interface thread: takes an event meant for an output window, so the
// interface never sees it; the pointer entering one hides the cursor until
// it leaves. True when the event was one.
bool TakePictureWindowEvent(const SDL_Event& event);
// Interface thread: the pointer is over an output window.
bool PointerOverPictureWindow();
// The window system's id of the output window (0 for null).
uint32_t PictureWindowId(PictureWindow* window);

// Window thread, after a swap: the drawing context's reset status, 0 while
// it is sound (always 0 where the driver cannot report a reset).
unsigned long PictureWindowResetStatus(PictureWindow* window);
// The next status query reports this loss, as a reset driver would.
void SimulatePictureWindowReset(unsigned long status);

// The window's size in pixels and the index of the display it lies on.
void PictureWindowSize(PictureWindow* window, int* width, int* height);
int PictureWindowDisplay(PictureWindow* window);
void PictureWindowCentre(PictureWindow* window, int* x, int* y);

// Plane textures of one frame, R8 or R16 by bit depth, on the current
// context; false when the driver refuses one (those made are released).
bool CreatePlaneTextures(uint32_t textures[3], int lumaWidth, int lumaHeight, int chromaWidth, int chromaHeight,
                         int bitDepth);
// Deletes them and zeroes the names; zero names are skipped.
void DeletePlaneTextures(uint32_t textures[3]);
// Writes three planes (rows top to bottom, pitches in bytes) and waits until
// the copy is complete, so the frame can be drawn from another context.
bool UploadPlaneTextures(const uint32_t textures[3], int lumaWidth, int lumaHeight, int chromaWidth,
                         int chromaHeight, int bitDepth, const uint8_t* const planes[3], const int pitches[3]);

// 32 floats: three conversion rows, the crop, the picture's rectangle in
// window pixels, luma and chroma sizes, and the sample scale, layout, filter
// (0 point, 1 bilinear, 2 bicubic, 3 box-down) and black switch.
inline constexpr int kPictureBlockFloats = 32;
// Window thread: draws a frame of these planes over the whole window, or
// black when the block's black switch is set.
bool DrawPictureFrame(PictureWindow* window, const float block[kPictureBlockFloats], const uint32_t textures[3]);
// Window thread: shows what was drawn.
void SwapPictureWindow(PictureWindow* window);
// Window thread: RGBA rows bottom to top of what was drawn and not yet shown.
bool ReadPictureWindowPixels(PictureWindow* window, int x, int y, int width, int height, unsigned char* rgba);

}  // namespace PlatformWindow
