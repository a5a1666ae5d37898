#include "core/StandInCalls.h"

namespace {
constexpr size_t kMaxNotedCalls = 4096;
}

std::vector<std::string>& StandInCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void NoteStandInCall(const char* name) {
    std::vector<std::string>& calls = StandInCalls();
    if (calls.size() >= kMaxNotedCalls) calls.erase(calls.begin(), calls.begin() + kMaxNotedCalls / 2);
    calls.emplace_back(name);
}
