#pragma once
// Test helper: switches LC_NUMERIC to a locale whose decimal separator is a
// comma, compiling one into a temporary folder when none is installed.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

struct CommaLocale {
    bool active = false;

    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"})
            if (std::setlocale(LC_NUMERIC, name)) {
                active = true;
                return;
            }
        namespace fs = std::filesystem;
        fs::path root = fs::temp_directory_path() / "tl_test_locales";
        fs::path compiled = root / "de_DE.UTF-8";
        std::error_code ec;
        if (!fs::exists(compiled / "LC_NUMERIC", ec)) {
            // Built under a private name, then renamed, so parallel tests never see half a locale.
            fs::path work = root / ("build" + std::to_string(::getpid()));
            fs::create_directories(root, ec);
            std::string cmd = "localedef -i de_DE -f UTF-8 '" + work.string() + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0 && !fs::exists(work / "LC_NUMERIC", ec)) {
                fs::remove_all(work, ec);
                return;
            }
            fs::rename(work, compiled, ec);
            fs::remove_all(work, ec);
        }
        ::setenv("LOCPATH", root.c_str(), 1);
        active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }

    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
    }
};
