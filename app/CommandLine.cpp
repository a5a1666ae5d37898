#include "app/CommandLine.h"

#include <cstring>

#include "core/TextUtil.h"

namespace {

constexpr size_t kMinPathLength = 7;

}  // namespace

std::string CommandLineProjectPath(int argc, const char* const* argv) {
    const size_t extLength = std::strlen(kProjectArgumentExtension);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // Only options are skipped: absolute paths begin with '/' here.
        if (arg.empty() || arg[0] == '-' || arg.size() < kMinPathLength) continue;
        if (EqualsIgnoreCaseAscii(std::string_view(arg).substr(arg.size() - extLength), kProjectArgumentExtension))
            return arg;
    }
    return {};
}

bool CommandLineAsksForHelp(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)) return true;
    return false;
}
