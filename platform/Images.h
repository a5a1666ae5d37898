#pragma once
// Image files as 8-bit RGBA pixels: rows top to bottom, stride width * 4.
#include <cstdint>
#include <string>
#include <vector>

// Any PNG (16-bit, palette, grey, with or without alpha) as RGBA; false for
// a missing, unreadable or oversized image.
bool DecodeImageFileRgba(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height);
// Writes RGBA pixels as a PNG; on failure no file is left behind.
bool SavePngRgba(const std::string& path, const uint8_t* pixels, int width, int height);
// The folder of the running program, without a trailing '/'.
std::string ProgramFolderUtf8();
