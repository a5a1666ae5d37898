#pragma once
// The ffmpeg tool as the benchmarks run it: quiet, overwriting, no input.
#include <string>
#include <vector>

#include "platform/Spawn.h"

namespace bench {

inline bool Ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    command.insert(command.end(), args.begin(), args.end());
    int status = -1;
    return RunProgram(command, nullptr, &status) && status == 0;
}

}  // namespace bench
