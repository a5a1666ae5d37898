#pragma once
// A thread with a chosen stack size. std::thread cannot set one, and the
// background export needs a deep stack.
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace Platform {

struct NativeThread {
    pthread_t handle{};
    bool active = false;  // holds a thread not yet joined
};

// Starts body on a new thread with the given stack size. False (holder left
// empty, body dropped) when the thread cannot be created.
bool StartNativeThread(NativeThread& holder, size_t stackBytes, std::function<void()> body);

// Waits without limit for the held thread and empties the holder; nothing
// when the holder is empty.
void JoinNativeThread(NativeThread& holder);

} // namespace Platform
