// Replays every file of fuzz/corpus/<harness>/ through that harness: the
// seeds, and the reproducer of every fault the fuzzers found.
#include "fuzz/FuzzHarness.h"

#include "aaf/AafRunTime.h"
#include "aaf/sdk/AafSdk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Far above what any input needs; the fuzzers themselves stop at 1 s with sanitizers.
constexpr double kSlowInputSeconds = 5.0;

// TL_FUZZ_DIR comes from the build, so the corpus is found whatever the working directory.
const fs::path kCorpusRoot = fs::path(TL_FUZZ_DIR) / "corpus";

// "harness/file" lines of fuzz/pending.txt: reproducers committed before the
// fix of their fault, skipped until it lands.
std::set<std::string> PendingInputs() {
    // If pending.txt cannot be opened, the first getline fails and the set stays empty, so no
    // input is skipped.
    std::set<std::string> pending;
    std::ifstream in(fs::path(TL_FUZZ_DIR) / "pending.txt");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') pending.insert(line);
    return pending;
}

std::vector<std::string> HarnessNames() {
    std::vector<std::string> names;
    for (const FuzzHarnessInfo& h : FuzzHarnesses()) names.push_back(h.name);
    return names;
}

// Returns nullptr for an unknown name; callers check for that before they use the entry.
FuzzEntry FindHarness(const std::string& name) {
    for (const FuzzHarnessInfo& h : FuzzHarnesses())
        if (name == h.name) return h.entry;
    return nullptr;
}

class CorpusReplay : public ::testing::TestWithParam<std::string> {};

// Runs once per harness. A std::exception is recorded against its file and the loop goes on, so
// one run reports every input that throws.
TEST_P(CorpusReplay, EveryFileIsReadWithoutFaultOrStall) {
    const std::string name = GetParam();
    const FuzzEntry entry = FindHarness(name);
    ASSERT_NE(entry, nullptr);
    const std::set<std::string> pending = PendingInputs();

    std::vector<fs::path> files;
    std::error_code ec;
    // With an error code, a missing folder gives an empty loop instead of an exception, and the
    // check for an empty list below reports it.
    for (const fs::directory_entry& e : fs::directory_iterator(kCorpusRoot / name, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory order is unspecified; sorting keeps the replay order the same between runs.
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << "no corpus for " << name;

    int skipped = 0;
    for (const fs::path& file : files) {
        // Must have the same form as the lines of pending.txt, such as
        // aaf_file/seed-two-clips.aaf.
        const std::string key = name + "/" + file.filename().string();
        if (pending.count(key)) {
            ++skipped;
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The clock starts after the file is read, so disk time does not count against the input.
        const auto start = std::chrono::steady_clock::now();
        try {
            entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::exception& error) {
            ADD_FAILURE() << key << ": " << error.what();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, kSlowInputSeconds) << key;
    }
    if (skipped) std::printf("[Fuzz] %s: %d input(s) waiting for their fix\n", name.c_str(), skipped);
}

// The harness name becomes part of the test name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Harnesses, CorpusReplay, ::testing::ValuesIn(HarnessNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(CorpusReplayLayout, TheAafHarnessLeavesTheAafGlobalsAsItFoundThem) {
    const FuzzEntry entry = FindHarness("aaf_file");
    ASSERT_NE(entry, nullptr);
    std::ifstream in(kCorpusRoot / "aaf_file" / "seed-two-clips.aaf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    // Hooks and loaded flags are cleared first, so anything found set after the call was left by
    // the harness.
    SetAafStorageHooks({});
    ResetAafLoadedForTests();
    ResetAafRunTimeLoadedForTests();
    entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const AafStorageHooks hooks = GetAafStorageHooks();
    EXPECT_FALSE(hooks.open || hooks.create || hooks.save || hooks.close);
    EXPECT_FALSE(AafLoadedForTests());
    EXPECT_FALSE(AafRunTimeLoadedForTests());
}

// The counterpart of the replay test: that one reports a harness without a corpus, this one a
// folder that no harness would replay.
TEST(CorpusReplayLayout, EveryCorpusFolderHasItsHarness) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(kCorpusRoot, ec)) {
        if (!e.is_directory()) continue;
        EXPECT_NE(FindHarness(e.path().filename().string()), nullptr) << e.path();
    }
    // If the root could not be opened, the loop would run zero times and the test would pass
    // without this check.
    EXPECT_FALSE(ec) << ec.message();
}

} // namespace
