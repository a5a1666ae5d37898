#pragma once
// libjack stops its threads with an asynchronous cancel, which may land on
// any instruction of a callback it is running: inside an allocation, between
// a lock and its guard, or between a thread's start and its handle letting go
// of the thread's state, which then ends twice. A callback that does more
// than store atomics runs its body whole this way, and a cancel that came
// meanwhile takes effect as it returns, where it cuts nothing.
#include <pthread.h>

namespace rt::audio {

// body must not throw.
template <class Body>
void RunUncancellable(Body&& body) {
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    body();
    pthread_setcancelstate(previous, nullptr);
}

}  // namespace rt::audio
