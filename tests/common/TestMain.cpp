// The main of every test executable: folders of killed test processes are
// cleared and this one gets a home of its own before any test runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tests/common/TestProcess.h"

int main(int argc, char** argv) {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (!ec)
        for (const char* prefix : {testprocess::kHomePrefix, testprocess::kVideoClipsPrefix})
            testprocess::RemoveFoldersOfEndedProcesses(temp, prefix);
    testprocess::UsePrivateHome();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
