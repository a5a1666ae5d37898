#pragma once
// The base of the tests that draw the main window in headless frames: one
// toolkit context per suite with the program's own fonts (the tests skip
// without them), and user folders of the test's own.
#include <gtest/gtest.h>

#include <imgui.h>

#include "HeadlessFonts.h"
#include "app/DrawUI.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

class HeadlessWindowTest : public UserFolderEnv {
protected:
    static void SetUpTestSuite() { fontsBuilt_ = CreateContextWithProgramFonts(); }
    static void TearDownTestSuite() {
        DestroyContextWithProgramFonts();
        fontsBuilt_ = false;
    }
    // Call first in SetUp; false (the test is skipped) without the fonts.
    bool SetUpWindowTest() {
        if (!fontsBuilt_) return false;
        UserFolderEnv::SetUp();
        Set("XDG_CONFIG_HOME", root_ + "/config");
        Set("XDG_DATA_HOME", root_ + "/data");
        return true;
    }
    // One frame of the whole window.
    static void Frame() {
        ImGui::NewFrame();
        DrawUI(TestProject());
        ImGui::Render();
    }
    static void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    static inline bool fontsBuilt_ = false;
};
