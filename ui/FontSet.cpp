#include "ui/FontSet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/FileUtil.h"
#include "platform/Images.h"

namespace {

// Icons are drawn at this share of the text size they sit in.
constexpr float kIconSizeRatio = 0.78f;

// Latin-1 text plus the punctuation the interface writes (dashes, typographic
// quotes, bullet, ellipsis, minus).
constexpr ImWchar kTextRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x203A, 0x2190, 0x2193, 0x2212, 0x2212, 0};
// The display font writes only the program's name.
constexpr ImWchar kDisplayRanges[] = {0x0020, 0x007E, 0};
// The logo glyphs.
constexpr ImWchar kLogoRanges[] = {0xE400, 0xE400, 0xE800, 0xE806, 0};
// Only the icons in use are merged: every text font carries them, and the
// whole icon font in 24 fonts would not fit one atlas texture.
constexpr ImWchar kIconRanges[] = {
    0xE06E, 0xE06E, 0xE09A, 0xE09A, 0xE131, 0xE131, 0xE477, 0xE477, 0xE47A, 0xE47A, 0xE4C0, 0xE4C0,
    0xE51E, 0xE51E, 0xF001, 0xF002, 0xF008, 0xF008, 0xF00B, 0xF00E, 0xF010, 0xF011, 0xF021, 0xF021,
    0xF023, 0xF023, 0xF025, 0xF025, 0xF028, 0xF028, 0xF02E, 0xF02E, 0xF048, 0xF048, 0xF04B, 0xF04B,
    0xF04D, 0xF04D, 0xF051, 0xF051, 0xF053, 0xF054, 0xF060, 0xF060, 0xF063, 0xF063, 0xF065, 0xF065,
    0xF067, 0xF067, 0xF074, 0xF074, 0xF07B, 0xF07B, 0xF09C, 0xF09C, 0xF0AB, 0xF0AB, 0xF0C1, 0xF0C1,
    0xF0C7, 0xF0C7, 0xF0D7, 0xF0D7, 0xF0DA, 0xF0DA, 0xF0F3, 0xF0F3, 0xF127, 0xF127, 0xF140, 0xF142,
    0xF144, 0xF144, 0xF164, 0xF165, 0xF1DE, 0xF1DE, 0xF1F8, 0xF1F8, 0xF204, 0xF205, 0xF24D, 0xF24D,
    0xF26C, 0xF26C, 0xF276, 0xF276, 0xF28B, 0xF28B, 0xF28D, 0xF28D, 0xF303, 0xF303, 0xF3A5, 0xF3A5,
    0xF5D2, 0xF5D2, 0xF5FD, 0xF5FD, 0xF621, 0xF621, 0xF65E, 0xF65E, 0xF682, 0xF682, 0xF6A9, 0xF6A9,
    0xF828, 0xF828, 0};

// A file's bytes, read once per process and kept: the atlas refers to them
// for as long as it lives, and every preset reuses them.
const std::string* FontData(const std::string& path) {
    static std::map<std::string, std::string> cache;
    auto [it, added] = cache.try_emplace(path);
    if (added && !ReadWholeFile(path, &it->second)) it->second.clear();
    return it->second.empty() ? nullptr : &it->second;
}

ImFont* AddFont(const std::string& path, float pixels, ImFontConfig config, const ImWchar* ranges) {
    const std::string* data = path.empty() ? nullptr : FontData(path);
    if (!data) return nullptr;
    config.FontDataOwnedByAtlas = false;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<char*>(data->data()), static_cast<int>(data->size()),
                                                      pixels, &config, ranges);
}

// Oversampling places glyphs between pixels, which matters less the more
// pixels a glyph has: above scale 1 it shrinks with the scale, so that the
// atlas of a 2x display still fits one 4096 x 4096 texture.
ImFontConfig Oversampled(int h, int v, float scale) {
    ImFontConfig config;
    float reduce = std::max(1.0f, scale);
    config.OversampleH = std::max(1, static_cast<int>(std::lround(h / reduce)));
    config.OversampleV = std::max(1, static_cast<int>(std::lround(v / reduce)));
    return config;
}

// Glyphs merged into the font added last, snapped to pixels and moved one
// unit down to sit on the text's line.
ImFontConfig MergedGlyphs(int oversampleH, int oversampleV, float scale) {
    ImFontConfig config = Oversampled(oversampleH, oversampleV, scale);
    config.MergeMode = true;
    config.PixelSnapH = true;
    config.GlyphOffset = ImVec2(0, scale);
    return config;
}

// A text font at a logical size, with the icon and logo glyphs merged in.
ImFont* AddTextFont(const FontFiles& files, const std::string& path, float size, float scale) {
    ImFontConfig text = Oversampled(3, 2, scale);
    ImFont* font = AddFont(path, size * scale, text, kTextRanges);
    if (!font) return nullptr;
    AddFont(files.icons, kIconSizeRatio * size * scale, MergedGlyphs(2, 1, scale), kIconRanges);
    AddFont(files.logo, size * scale, MergedGlyphs(3, 2, scale), kLogoRanges);
    return font;
}

}  // namespace

ImFont* FontOr(ImFont* font) { return font ? font : ImGui::GetFont(); }

FontSet& GetFontSet() {
    static FontSet fonts;
    return fonts;
}

std::string LocateFontFile(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name + ".ttf";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path;
}

FontFiles LocateFontFiles(const std::string& folder) {
    return {LocateFontFile(folder, "Roboto-Regular"), LocateFontFile(folder, "Roboto-Medium"),
            LocateFontFile(folder, "Roboto-Bold"), LocateFontFile(folder, "fa-solid-900"),
            LocateFontFile(folder, "qx_logo")};
}

std::string ProgramFontsFolder() { return ProgramFolderUtf8() + "/Fonts"; }

void BuildFontSet(const FontFiles& files, float uiScale) {
    FontSet& fonts = GetFontSet();
    float scale = uiScale > 0.0f ? uiScale : 1.0f;
    // OpenGL 3.3 takes any texture height: no need to round it up.
    ImGui::GetIO().Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    // Nothing of an earlier context's atlas may survive.
    fonts.fontSmall = fonts.fontBody = fonts.fontEmphasis = fonts.fontLarge = nullptr;
    fonts.bakedScale = scale;
    for (int p = 0; p < kFontPresetCount; ++p) {
        const float* sizes = kFontPresetSizes[p];
        for (int s = 0; s < kFontSlotCount; ++s) {
            const std::string& path = s < 2 ? files.regular : files.medium;
            fonts.regular[p][s] = AddTextFont(files, path, sizes[s], scale);
        }
    }
    for (int p = 0; p < kFontPresetCount; ++p)
        for (int s = 0; s < kFontSlotCount; ++s)
            fonts.bold[p][s] = AddTextFont(files, files.bold, kFontPresetSizes[p][s], scale);
    ImFontConfig display = Oversampled(3, 2, scale);
    display.PixelSnapH = true;
    fonts.fontDisplay = AddFont(files.bold, kDisplayFontSize * scale, display, kDisplayRanges);
    ImGui::GetIO().FontGlobalScale = 1.0f / scale;

    fonts.automaticPreset = kMediumFontPreset;
    std::printf("[UI] uiScale=%.2f, autoFontPreset=Medium\n", static_cast<double>(scale));
    SetFontPreset(fonts.automaticPreset);
    if (!fonts.fontBody) {
        // The built-in font is a bitmap of one size: it is drawn as it is.
        ImFontConfig builtIn;
        builtIn.SizePixels = 13.0f * scale;
        ImFont* font = ImGui::GetIO().Fonts->AddFontDefault(&builtIn);
        fonts.fontSmall = fonts.fontBody = fonts.fontEmphasis = fonts.fontLarge = font;
        ImGui::GetIO().FontDefault = font;
    }
}

void SetFontPreset(int preset) {
    FontSet& fonts = GetFontSet();
    fonts.preset = std::clamp(preset, 0, kFontPresetCount - 1);
    ImFont* const* row = fonts.boldFonts ? fonts.bold[fonts.preset] : fonts.regular[fonts.preset];
    fonts.fontSmall = row[0] ? row[0] : fonts.fontBody;
    if (row[1]) fonts.fontBody = row[1];
    fonts.fontEmphasis = row[2] ? row[2] : fonts.fontBody;
    fonts.fontLarge = row[3] ? row[3] : fonts.fontBody;
    if (ImGui::GetCurrentContext()) ImGui::GetIO().FontDefault = fonts.fontBody;
}

int CurrentFontPreset() { return GetFontSet().preset; }
int AutomaticFontPreset() { return GetFontSet().automaticPreset; }

const ImWchar* IconGlyphRanges() { return kIconRanges; }
