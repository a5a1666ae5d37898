// The main of every test executable: folders of killed test processes are
// cleared and this one gets a home of its own before any test runs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "tests/common/TestProcess.h"

namespace {

// A death test's child runs the executable again: it keeps the home its
// parent made (the environment carries it over), and it ends without the
// exit handler that would remove one of its own.
bool IsDeathTestChild(int argc, char** argv) {
    constexpr const char* kFlag = "--gtest_internal_run_death_test";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!IsDeathTestChild(argc, argv)) {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (!ec)
            for (const char* prefix : {testprocess::kHomePrefix, testprocess::kVideoClipsPrefix})
                testprocess::RemoveFoldersOfEndedProcesses(temp, prefix);
        testprocess::UsePrivateHome();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
