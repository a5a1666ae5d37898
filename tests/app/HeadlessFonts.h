#pragma once
// A headless toolkit context with the program's own fonts, for the tests
// that draw the whole window.
#include <imgui.h>

#include "platform/Images.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/FontSet.h"

// Creates the context and builds the fonts beside the program; false when
// they are missing (scripts/setup makes them).
inline bool CreateContextWithProgramFonts() {
    headless::CreateContext();
    const FontFiles files = LocateFontFiles(ProgramFolderUtf8() + "/../Fonts");
    if (files.regular.empty() || files.bold.empty() || files.icons.empty()) return false;
    BuildFontSet(files, 1.0f);
    ImGui::GetIO().Fonts->Build();
    return true;
}

inline void DestroyContextWithProgramFonts() {
    ImGui::DestroyContext();
    GetFontSet() = FontSet{};
}
