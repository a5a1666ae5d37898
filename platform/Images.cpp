/*
 * Reads and writes PNG files with libpng's simplified interface, and finds the program's folder.
 * Both directions open the path through OpenRegularStream, describe the picture in a png_image and
 * let libpng convert from or to RGBA.
 */
#include "platform/Images.h"

#include <cstdio>
#include <cstring>

#include <png.h>
#include <unistd.h>

#include "platform/FileCopy.h"

namespace {

// Larger images are refused rather than allocated.
constexpr png_uint_32 kMaxImageSide = 16384;

// Regular files only (never blocking on a FIFO or device), as a stdio stream.
FILE* OpenRegularStream(const std::string& path, bool forWriting) {
    Platform::FileHandle handle;
    const bool opened = forWriting ? Platform::OpenRegularFileForWriting(path.c_str(), &handle, nullptr)
                                   : Platform::OpenRegularFile(path.c_str(), &handle, nullptr);
    if (!opened) return nullptr;
    FILE* file = ::fdopen(handle.fd, forWriting ? "wb" : "rb");
    if (file) handle.fd = -1;  // the stream owns it now
    return file;
}

}  // namespace

bool DecodeImageFileRgba(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height) {
    FILE* file = OpenRegularStream(path, false);
    if (!file) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    bool ok = png_image_begin_read_from_stdio(&image, file) != 0;
    // Only the header has been read so far, so the check comes before the pixel memory is
    // allocated: 16384 x 16384 x 4 bytes is already 1 GiB.
    if (ok && (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide))
        ok = false;
    if (ok) {
        image.format = PNG_FORMAT_RGBA;
        pixels->assign(PNG_IMAGE_SIZE(image), 0);
        ok = png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
    }
    png_image_free(&image);
    std::fclose(file);
    // width and height are written only on success.
    if (!ok) {
        pixels->clear();
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

bool SavePngRgba(const std::string& path, const uint8_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    FILE* file = OpenRegularStream(path, true);
    if (!file) return false;
    // Row stride 0 means rows without gaps, so pixels must hold width * height * 4 bytes.
    bool ok = png_image_write_to_stdio(&image, file, 0, pixels, 0, nullptr) != 0;
    png_image_free(&image);
    // fclose stands first so that it runs even after a failed write. Its result counts because
    // buffered bytes may reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
    // A half-written image is worse than none.
    if (!ok) std::remove(path.c_str());
    return ok;
}

std::string ProgramFolderUtf8() {
    char self[4096];
    // readlink adds no terminating zero, so the length comes from n. /opt/app/tool gives /opt/app,
    // and a program directly in / gives an empty string.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}
