/*
 * Checks how the interface fonts are found on disk, baked into the ImGui atlas at a given scale
 * and assigned to the text slots. LocateFontFiles gives the paths, BuildFontSet adds the fonts and
 * picks the first preset, and SetFontPreset later points the slots at another row of the regular
 * or bold table. The result lives in one global FontSet whose pointers lead into the current ImGui
 * context's atlas, so both are renewed for each fixture test. Tests for absent files work on a
 * copy of the font folder with some files left out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <imgui.h>

#include "platform/Images.h"
#include "ui/FontSet.h"

namespace fs = std::filesystem;

namespace {

// The Fonts folder the build fills beside the program (out/Fonts).
std::string BuiltFontsFolder() { return ProgramFolderUtf8() + "/../Fonts"; }

class FontSetTest : public testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        // Without a file name ImGui does not write its window settings to disk.
        ImGui::GetIO().IniFilename = nullptr;
        GetFontSet() = FontSet{};
        files_ = LocateFontFiles(BuiltFontsFolder());
        // The fonts are made by the setup script, so a tree without them skips these tests instead
        // of failing them.
        if (files_.regular.empty() || files_.medium.empty() || files_.bold.empty() || files_.icons.empty() ||
            files_.logo.empty())
            GTEST_SKIP() << "fonts missing in " << BuiltFontsFolder() << " (scripts/setup makes them)";
    }
    void TearDown() override {
        ImGui::DestroyContext();
        // The fonts went away with the context, so the global set must not keep pointers to them.
        GetFontSet() = FontSet{};
        std::error_code ec;
        // In tests that made no copy temp_ is empty, and removing an empty path does nothing. The
        // error code form keeps a failed removal from throwing.
        fs::remove_all(temp_, ec);
    }
    // A folder holding the built fonts except the named ones.
    std::string FolderWithout(std::initializer_list<std::string> left) {
        temp_ = fs::temp_directory_path() / ("fontset-" + std::to_string(::getpid()));
        fs::create_directories(temp_);
        for (const auto& entry : fs::directory_iterator(BuiltFontsFolder())) {
            std::string stem = entry.path().stem().string();
            // Names are compared without their extension, so "Roboto-Bold" leaves that font out
            // whatever its suffix. The copy does not overwrite: a file already in the target
            // folder would make it throw, so a test calls this once.
            if (std::find(left.begin(), left.end(), stem) == left.end())
                fs::copy_file(entry.path(), temp_ / entry.path().filename());
        }
        return temp_.string();
    }
    FontFiles files_;
    fs::path temp_;
};

// Counts whole fonts. Icons and logo are merged into a text font and do not add to the number.
int AtlasFontCount() { return ImGui::GetIO().Fonts->Fonts.Size; }

TEST_F(FontSetTest, AllFilesGiveTwentyFourTextFontsAndTheDisplayFont) {
    // Capturing has to start before the build, which prints the line checked below.
    testing::internal::CaptureStdout();
    BuildFontSet(files_, 2.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[UI] uiScale=2.00, autoFontPreset=Medium\n");
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels makes ImGui build the atlas, which the glyph lookups further down
    // need. It also gives the texture size.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    EXPECT_LE(w, 4096);
    EXPECT_LE(h, 4096);
    const FontSet& f = GetFontSet();
    // Three presets of four slots in two tables, regular and bold, make 24, and the display font
    // is the 25th.
    EXPECT_EQ(AtlasFontCount(), 25);
    for (int p = 0; p < kFontPresetCount; ++p)
        for (int s = 0; s < kFontSlotCount; ++s) {
            ASSERT_NE(f.regular[p][s], nullptr);
            ASSERT_NE(f.bold[p][s], nullptr);
            EXPECT_FLOAT_EQ(f.regular[p][s]->FontSize, 2.0f * kFontPresetSizes[p][s]);
            EXPECT_FLOAT_EQ(f.bold[p][s]->FontSize, 2.0f * kFontPresetSizes[p][s]);
        }
    ASSERT_NE(f.fontDisplay, nullptr);
    EXPECT_FLOAT_EQ(f.fontDisplay->FontSize, 84.0f);
    // Fonts are baked at twice their size and drawn at half, so layout keeps its units while the
    // pixels stay sharp: the body font is baked at 36 and shown at 18.
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
    // Bold is on by default: the Medium row of the bold table.
    EXPECT_EQ(f.preset, kMediumFontPreset);
    EXPECT_EQ(f.fontSmall, f.bold[1][0]);
    EXPECT_EQ(f.fontBody, f.bold[1][1]);
    EXPECT_EQ(f.fontEmphasis, f.bold[1][2]);
    EXPECT_EQ(f.fontLarge, f.bold[1][3]);
    EXPECT_EQ(ImGui::GetIO().FontDefault, f.fontBody);

    // The icons and logo glyphs ride in every text font, not in the display font.
    for (ImFont* font : {f.regular[0][0], f.bold[2][3]}) {
        EXPECT_NE(font->FindGlyphNoFallback(0xF04B), nullptr);  // play
        EXPECT_NE(font->FindGlyphNoFallback(0xE806), nullptr);  // Scatter
        EXPECT_NE(font->FindGlyphNoFallback(0xE400), nullptr);  // logo
        EXPECT_NE(font->FindGlyphNoFallback(0x201C), nullptr);  // typographic quote
        EXPECT_EQ(font->FindGlyphNoFallback(0xF000), nullptr);  // unused icons stay out
    }
    EXPECT_EQ(f.fontDisplay->FindGlyphNoFallback(0xF04B), nullptr);

    // Icons at 0.78 of the text size and the logo at the text size, both
    // rasterised at the scale and moved one unit down.
    const ImFont* body = f.fontBody;
    // The three sources in the order they were added: text, icons, logo. The first starts the
    // font, and the other two are merged into it.
    ASSERT_EQ(body->ConfigDataCount, 3);
    // At scale 2 the body text is 36 pixels, so the icons get 0.78 * 36 = 28.08. The offset of one
    // unit becomes 2 pixels.
    struct Config {
        float pixels;
        int oversampleH, oversampleV;
        bool snap, merge;
        float offsetY;
    } want[] = {{36.0f, 2, 1, false, false, 0.0f}, {0.78f * 36.0f, 1, 1, true, true, 2.0f},
                {36.0f, 2, 1, true, true, 2.0f}};
    for (int i = 0; i < 3; ++i) {
        const ImFontConfig& c = body->ConfigData[i];
        EXPECT_FLOAT_EQ(c.SizePixels, want[i].pixels) << i;
        EXPECT_EQ(c.OversampleH, want[i].oversampleH) << i;
        EXPECT_EQ(c.OversampleV, want[i].oversampleV) << i;
        EXPECT_EQ(c.PixelSnapH, want[i].snap) << i;
        EXPECT_EQ(c.MergeMode, want[i].merge) << i;
        EXPECT_FLOAT_EQ(c.GlyphOffset.x, 0.0f) << i;
        EXPECT_FLOAT_EQ(c.GlyphOffset.y, want[i].offsetY) << i;
    }
    EXPECT_TRUE(f.fontDisplay->ConfigData[0].PixelSnapH);
    EXPECT_EQ(f.fontDisplay->ConfigDataCount, 1);
}

TEST_F(FontSetTest, AtScaleOneTheTextIsOversampledThreeByTwo) {
    BuildFontSet(files_, 1.0f);
    // ImGui sets up a font's configs and glyphs while it builds the atlas, so the build comes
    // before the checks.
    ImGui::GetIO().Fonts->Build();
    const ImFont* small = GetFontSet().regular[0][0];
    ASSERT_EQ(small->ConfigDataCount, 3);
    EXPECT_EQ(small->ConfigData[0].OversampleH, 3);
    EXPECT_EQ(small->ConfigData[0].OversampleV, 2);
    EXPECT_EQ(small->ConfigData[1].OversampleH, 2);  // icons
    EXPECT_EQ(small->ConfigData[1].OversampleV, 1);
    EXPECT_EQ(small->ConfigData[2].OversampleH, 3);  // logo
    EXPECT_EQ(small->ConfigData[2].OversampleV, 2);
    EXPECT_FLOAT_EQ(small->ConfigData[1].SizePixels, 0.78f * 15.0f);
}

TEST_F(FontSetTest, PresetsTakeTheirRowAndClamp) {
    BuildFontSet(files_, 1.0f);
    FontSet& f = GetFontSet();
    // The flag alone moves no slot. It takes effect when SetFontPreset next picks a table.
    f.boldFonts = false;
    struct Case {
        // Numbers outside the table go to the nearest row: -3 gives 0 and 9 gives 2.
        int asked, row;
    } cases[] = {{0, 0}, {2, 2}, {-3, 0}, {9, 2}, {1, 1}};
    for (const Case& c : cases) {
        SetFontPreset(c.asked);
        EXPECT_EQ(CurrentFontPreset(), c.row);
        EXPECT_EQ(f.fontSmall, f.regular[c.row][0]);
        EXPECT_EQ(f.fontBody, f.regular[c.row][1]);
        EXPECT_EQ(f.fontEmphasis, f.regular[c.row][2]);
        EXPECT_EQ(f.fontLarge, f.regular[c.row][3]);
        EXPECT_EQ(ImGui::GetIO().FontDefault, f.fontBody);
    }
    EXPECT_EQ(AutomaticFontPreset(), kMediumFontPreset);
}

TEST_F(FontSetTest, WithoutBoldTheBuiltInFontServesEverySlot) {
    BuildFontSet(LocateFontFiles(FolderWithout({"Roboto-Bold"})), 2.0f);
    FontSet& f = GetFontSet();
    ImGui::GetIO().Fonts->Build();
    EXPECT_FLOAT_EQ(f.fontBody->FontSize, 26.0f);  // its own 13 units at the scale
    EXPECT_EQ(AtlasFontCount(), 13);  // twelve regular-table fonts and the built-in one
    // The built-in font is added after the twelve others, so it is the last in the atlas.
    ImFont* builtIn = ImGui::GetIO().Fonts->Fonts.back();
    for (ImFont* slot : {f.fontSmall, f.fontBody, f.fontEmphasis, f.fontLarge}) EXPECT_EQ(slot, builtIn);
    // The display font is missing as well when the bold file is, so code that uses it must expect
    // null.
    EXPECT_EQ(f.fontDisplay, nullptr);
    EXPECT_EQ(f.bold[1][1], nullptr);
    ASSERT_NE(f.regular[2][0], nullptr);

    // Bold still on: the body font stays and everything falls back to it.
    SetFontPreset(2);
    for (ImFont* slot : {f.fontSmall, f.fontBody, f.fontEmphasis, f.fontLarge}) EXPECT_EQ(slot, builtIn);
    // The regular table was built in full, so turning bold off and setting the preset again brings
    // the real fonts back.
    f.boldFonts = false;
    SetFontPreset(2);
    EXPECT_EQ(f.fontSmall, f.regular[2][0]);
    EXPECT_EQ(f.fontLarge, f.regular[2][3]);
}

TEST_F(FontSetTest, MissingMediumFallsBackToTheBody) {
    // Set before the build, so the first choice of slots already comes from the regular table.
    GetFontSet().boldFonts = false;
    BuildFontSet(LocateFontFiles(FolderWithout({"Roboto-Medium", "fa-solid-900", "qx_logo"})), 0.0f);
    const FontSet& f = GetFontSet();
    EXPECT_FLOAT_EQ(f.bakedScale, 1.0f);  // an unknown scale counts as 1
    ImGui::GetIO().Fonts->Build();
    // Small and body text need just the regular file. Emphasis and large need the medium one, so
    // without it they share the body font.
    EXPECT_EQ(f.fontSmall, f.regular[1][0]);
    EXPECT_EQ(f.fontEmphasis, f.fontBody);
    EXPECT_EQ(f.fontLarge, f.fontBody);
    EXPECT_EQ(f.fontBody->FindGlyphNoFallback(0xF04B), nullptr);  // no icons without their file
}

// Uses no fixture, because the lookup needs neither ImGui nor the built fonts; it runs even where
// the tests above are skipped.
TEST(LocateFontFileTest, OnlyRegularFiles) {
    fs::path dir = fs::temp_directory_path() / ("locate-font-" + std::to_string(::getpid()));
    // A folder whose name looks like a font file: the name matches, but it must not be returned.
    fs::create_directories(dir / "Folder.ttf");
    std::FILE* file = std::fopen((dir / "Roboto-Regular.ttf").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The file stays empty, which shows that the lookup goes by name and kind and does not read
    // the contents.
    std::fclose(file);
    EXPECT_EQ(LocateFontFile(dir.string(), "Roboto-Regular"), (dir / "Roboto-Regular.ttf").string());
    EXPECT_EQ(LocateFontFile(dir.string(), "Folder"), "");
    EXPECT_EQ(LocateFontFile(dir.string(), "Roboto-Bold"), "");
    fs::remove_all(dir);
}

}  // namespace
