// The interface tests show pictures and read sounds, and the program caches
// what it measures of them (fingerprints ahead of a conform, analysis). Give
// the whole process a cache folder of its own, so nothing a test does lands
// in the user's own cache; fixtures that set their own folders still win.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class ProcessCacheFolder : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tl-app-cache-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        setenv("XDG_CACHE_HOME", folder_.c_str(), 1);
    }

    void TearDown() override {
        if (folder_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const kProcessCacheFolder =
    ::testing::AddGlobalTestEnvironment(new ProcessCacheFolder);

}  // namespace
