/*
 * Checks image saving and decoding by writing small PNG files and comparing the RGBA bytes that
 * come back. The fixtures are written by libpng directly, so the decoder meets layouts beyond the
 * one SavePngRgba is given. Each image test works in a folder of its own, emptied before and after
 * it. The program folder check needs none of this and stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <png.h>
#include <string>
#include <vector>

#include "platform/Images.h"

namespace {

namespace fs = std::filesystem;

// Writes a 2 x 2 fixture in the given layout (16-bit, palette or grey) with
// libpng, as image programs write them.
void WriteFixture(const std::string& path, png_uint_32 format, const std::vector<uint8_t>& rgba) {
    png_image image;
    // libpng's simplified interface wants the structure zeroed, with the version set, before its
    // first use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 2;
    image.format = format;
    // In this branch the 16 bytes of rgba are the colour table, not the pixels.
    if (format & PNG_FORMAT_FLAG_COLORMAP) {
        // Palette image: one index per pixel into the four RGBA colours.
        uint8_t indices[4] = {0, 1, 2, 3};
        image.colormap_entries = 4;
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, indices, 0, rgba.data()));
    } else if (format & PNG_FORMAT_FLAG_LINEAR) {
        std::vector<uint16_t> wide(rgba.size());
        // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535 and 0 stays 0.
        // These two ends of the range also survive the step from linear light back to 8 bits.
        for (size_t i = 0; i < rgba.size(); ++i) wide[i] = static_cast<uint16_t>(rgba[i] * 257);
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, wide.data(), 0, nullptr));
    } else {
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
    }
}

class ImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("images-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ImagesTest, SixteenBitPaletteAndGreyDecodeToRgba) {
    const std::vector<uint8_t> opaque = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    std::string saved = (dir / "rgba.png").string();
    ASSERT_TRUE(SavePngRgba(saved, opaque.data(), 2, 2));
    // For grey, `in` has one byte a pixel, and decoding spreads it over the three colours with
    // full alpha: 85 becomes 85, 85, 85, 255.
    struct Case {
        const char* name;
        png_uint_32 format;
        std::vector<uint8_t> in, out;
    } cases[] = {
        {"16bit.png", PNG_FORMAT_LINEAR_RGB_ALPHA, opaque, opaque},
        {"palette.png", PNG_FORMAT_RGBA_COLORMAP, opaque, opaque},
        {"grey.png", PNG_FORMAT_GRAY, {0, 85, 170, 255},
         {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        std::string path = (dir / c.name).string();
        WriteFixture(path, c.format, c.in);
        // New for each case, so pixels of the case before cannot pass for this one's.
        std::vector<uint8_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(DecodeImageFileRgba(path, &pixels, &w, &h)) << c.name;
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(pixels, c.out) << c.name;
    }
    std::vector<uint8_t> back;
    int w = 0, h = 0;
    ASSERT_TRUE(DecodeImageFileRgba(saved, &back, &w, &h));
    EXPECT_EQ(back, opaque);
}

TEST_F(ImagesTest, FailuresLeaveNothing) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    std::string missing = (dir / "no-such-folder" / "x.png").string();
    EXPECT_FALSE(SavePngRgba(missing, pixel, 1, 1));
    EXPECT_FALSE(fs::exists(missing));
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    EXPECT_FALSE(DecodeImageFileRgba(missing, &pixels, &w, &h));
    EXPECT_FALSE(DecodeImageFileRgba(dir.string(), &pixels, &w, &h));  // a folder
    std::string notPng = (dir / "a.png").string();
    // The name ends in .png but the content is text, so the decoder has to fail on the bytes.
    FILE* f = std::fopen(notPng.c_str(), "wb");
    std::fputs("not an image", f);
    std::fclose(f);
    EXPECT_FALSE(DecodeImageFileRgba(notPng, &pixels, &w, &h));
    // The same vector went through all three failed calls, so this one check covers them all.
    EXPECT_TRUE(pixels.empty());
}

TEST(ProgramFolderTest, FolderOfTheRunningTest) {
    std::string folder = ProgramFolderUtf8();
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_NE(folder.back(), '/');
}

}  // namespace
