/*
 * Scans argv, either for the project to open or for a text to print instead of starting the
 * program. The scans share no state and begin at index 1, past the program name. AnswerCommandLine
 * looks through the arguments for an unknown option first and only then calls
 * CommandLineAsksForHelp, so the usage is chosen over the version.
 */
#include "app/CommandLine.h"

#include <cstring>

#include "core/TextUtil.h"
#include "project/Version.h"

namespace {

// The extension also has 7 characters, so the length check with this value keeps arg.size() -
// extLength from wrapping below zero.
constexpr size_t kMinPathLength = 7;

bool IsOption(const char* arg) { return arg && arg[0] == '-'; }
bool Is(const char* arg, const char* a, const char* b) {
    return arg && (std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0);
}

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

CommandLineAnswer AnswerCommandLine(int argc, const char* const* argv) {
    CommandLineAnswer answer;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!IsOption(arg) || Is(arg, "-h", "--help")) continue;
        if (Is(arg, "-V", "--version")) {
            // Only noted here: a later unknown option must still give exit code 2.
            version = true;
            continue;
        }
        answer.exitCode = 2;
        answer.toStderr = true;
        answer.text = std::string("tessaloom: unknown option \"") + arg + "\"\n" + kCommandLineUsage;
        return answer;
    }
    if (CommandLineAsksForHelp(argc, argv)) {
        answer.exitCode = 0;
        answer.text = kCommandLineUsage;
    } else if (version) {
        answer.exitCode = 0;
        answer.text = std::string("Tessaloom ") + kRunningVersion + "\n";
    }
    return answer;
}
