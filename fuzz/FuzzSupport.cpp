/*
 * Holds the harness registry and the one scratch folder that inputs are written to. The folder is
 * made by the first call that needs its path, emptied by ClearFuzzScratchFolder and deleted at
 * exit. A broken property throws in the replay and aborts under the fuzzer.
 */
#include "fuzz/FuzzHarness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

// Registrations run as static initialisers in other source files, in no fixed order, so the list
// is built on first call.
std::vector<FuzzHarnessInfo>& FuzzHarnesses() {
    static std::vector<FuzzHarnessInfo> harnesses;
    return harnesses;
}

namespace {

std::string MakeScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tl_fuzz_XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "[Fuzz] cannot make a scratch folder\n");
        std::abort();
    }
    // Readers hand back resolved paths; so does this.
    std::string folder = fs::canonical(pattern).string();
    // The exit handler cannot capture, hence a static. It is constructed before atexit registers
    // the handler, so it is destroyed only after the handler has run.
    static std::string removeAtExit;
    removeAtExit = folder;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(removeAtExit, ec);
    });
    return folder;
}

} // namespace

const std::string& FuzzScratchFolder() {
    static const std::string folder = MakeScratchFolder();
    return folder;
}

std::string WriteFuzzFile(const std::string& name, std::string_view bytes) {
    fs::path path = fs::path(FuzzScratchFolder()) / name;
    std::error_code ec;
    // The name may contain subfolders, which must exist before the stream opens.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string WriteFuzzFile(const std::string& name, const uint8_t* data, size_t size) {
    return WriteFuzzFile(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

void ClearFuzzScratchFolder() {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(FuzzScratchFolder(), ec))
        fs::remove_all(e.path(), ec);
}

void FuzzRequire(bool holds, const char* what) {
    if (holds) return;
#ifdef TL_FUZZ_REPLAY
    throw std::runtime_error(what);
#else
    std::fprintf(stderr, "[Fuzz] property broken: %s\n", what);
    std::abort();
#endif
}
