#pragma once
// A folder of the test's own, named after the test, for the EDLs, change
// lists and picture names a test writes; removed when the test ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class EdlTestFolder {
public:
    explicit EdlTestFolder(const char* prefix)
        : path_(std::filesystem::temp_directory_path() /
                (std::string(prefix) + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~EdlTestFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    EdlTestFolder(const EdlTestFolder&) = delete;
    EdlTestFolder& operator=(const EdlTestFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string At(const std::string& name) const { return (path_ / name).string(); }
    // Writes bytes to name inside the folder; its path.
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return At(name);
    }

private:
    std::filesystem::path path_;
};
