#include "platform/Images.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger images are refused rather than allocated.
constexpr png_uint_32 kMaxImageSide = 16384;

// Regular files only, opened without blocking on a FIFO or device.
FILE* OpenRegularForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

}  // namespace

bool DecodeImageFileRgba(const std::string& path, std::vector<uint8_t>* pixels, int* width, int* height) {
    FILE* file = OpenRegularForReading(path);
    if (!file) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    bool ok = png_image_begin_read_from_stdio(&image, file) != 0;
    if (ok && (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide))
        ok = false;
    if (ok) {
        image.format = PNG_FORMAT_RGBA;
        pixels->assign(PNG_IMAGE_SIZE(image), 0);
        ok = png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
    }
    png_image_free(&image);
    std::fclose(file);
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
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st;
    FILE* file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        ::close(fd);
        return false;
    }
    bool ok = png_image_write_to_stdio(&image, file, 0, pixels, 0, nullptr) != 0;
    png_image_free(&image);
    ok = std::fclose(file) == 0 && ok;
    // A half-written image is worse than none.
    if (!ok) std::remove(path.c_str());
    return ok;
}

std::string ProgramFolderUtf8() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}
