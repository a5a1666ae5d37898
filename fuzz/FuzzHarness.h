#pragma once
// One fuzzing harness per reader of outside input. Built with clang and
// libFuzzer each harness is its own fuzzer; built as an ordinary test (the
// replay of fuzz/corpus/) every harness registers itself by name instead.
//
// A harness writes only inside FuzzScratchFolder() and leaves every global it
// touches as it found it, so one input never changes how the next is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

struct FuzzHarnessInfo {
    const char* name;
    FuzzEntry entry;
};

// Every harness linked into this program (the replay only).
std::vector<FuzzHarnessInfo>& FuzzHarnesses();

struct FuzzHarnessRegistration {
    FuzzHarnessRegistration(const char* name, FuzzEntry entry) { FuzzHarnesses().push_back({name, entry}); }
};

#ifdef TL_FUZZ_REPLAY
#define TL_FUZZ_HARNESS(name)                                                                \
    static int FuzzOne_##name(const uint8_t* data, size_t size);                           \
    static const FuzzHarnessRegistration kFuzzRegistration_##name(#name, FuzzOne_##name); \
    static int FuzzOne_##name(const uint8_t* data, size_t size)
#else
#define TL_FUZZ_HARNESS(name) extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
#endif

// A private folder for this process, made on first use and removed at exit.
const std::string& FuzzScratchFolder();

// Writes the input to name inside the scratch folder and returns its path.
std::string WriteFuzzFile(const std::string& name, const uint8_t* data, size_t size);
std::string WriteFuzzFile(const std::string& name, std::string_view bytes);

// Removes everything inside the scratch folder (not the folder itself).
void ClearFuzzScratchFolder();

// A property a harness checks beyond "no crash": stops the fuzzer with the
// message, or fails the replay of the input that broke it.
void FuzzRequire(bool holds, const char* what);
