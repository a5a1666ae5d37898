/*
 * A base fixture for tests that depend on where user folders lie. SetUp saves and clears the
 * listed variables, creates a unique root and points four variables below it; TearDown undoes
 * both. A derived fixture that overrides either method must also call the one here.
 */
#pragma once
// Points every folder variable at a fresh temporary folder for one test and
// puts the environment back afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/library/TempDir.h"

using libtest::ReadFile;
using libtest::WriteFile;

class UserFolderEnv : public ::testing::Test {
protected:
    // Variables outside this list are not restored, so a test that changes another one must add it
    // here.
    static constexpr const char* kVars[] = {"APPDATA", "USERPROFILE", "LOCALAPPDATA", "HOME",
                                            "XDG_CONFIG_HOME", "XDG_DATA_HOME", "COMPUTERNAME"};

    void SetUp() override {
        for (const char* v : kVars) {
            const char* value = std::getenv(v);
            // nullopt marks a variable that was not set, which TearDown unsets again instead of
            // leaving it empty.
            saved_[v] = value ? std::optional<std::string>(value) : std::nullopt;
            unsetenv(v);
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / "tl-folders-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so it needs a writable buffer. The folders
        // named below are not created.
        root_ = mkdtemp(tmpl.data());
        Set("APPDATA", root_ + "/roaming");
        Set("USERPROFILE", root_ + "/profile");
        Set("LOCALAPPDATA", root_ + "/local");
        Set("HOME", root_ + "/home");
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    static void Unset(const char* name) { unsetenv(name); }

    std::string root_;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};
