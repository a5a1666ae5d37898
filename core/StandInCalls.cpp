#include "core/StandInCalls.h"

#include <cstdint>
#include <mutex>

#include "core/StatusToast.h"

namespace {
constexpr size_t kMaxNotedCalls = 4096;
// Counted per thread: stand-ins the frame calls elsewhere never count for a
// worker's action, nor the reverse.
thread_local uint64_t tStandInCallCount = 0;
// Workers reach stand-ins too (the variations export runs as busy work), while
// the interface thread notes its own every frame.
std::mutex gStandInCallsMutex;
}  // namespace

std::vector<std::string>& StandInCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void NoteStandInReached() { ++tStandInCallCount; }

void NoteStandInCall(const char* name) {
    NoteStandInReached();
    const std::lock_guard<std::mutex> lock(gStandInCallsMutex);
    std::vector<std::string>& calls = StandInCalls();
    if (calls.size() >= kMaxNotedCalls) calls.erase(calls.begin(), calls.begin() + kMaxNotedCalls / 2);
    calls.emplace_back(name);
}

bool ReachedStandIn(const std::function<void()>& work) {
    const uint64_t before = tStandInCallCount;
    work();
    return tStandInCallCount != before;
}

bool RunUnlessStandIn(const char* feature, const std::function<void()>& work) {
    if (!ReachedStandIn(work)) return true;
    ShowStatus(std::string(feature) + " is not available yet");
    return false;
}
