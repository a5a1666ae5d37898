/*
 * Starts and joins a pthread with a given stack size, passing its body over on the heap.
 */
#include "platform/NativeThread.h"

#include <memory>

namespace Platform {
namespace {

void* ThreadEntry(void* arg) {
    // Takes ownership, so the body is destroyed when the thread function returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

} // namespace

// The holder must not hold an unjoined thread, whose handle would be overwritten.
bool StartNativeThread(NativeThread& holder, size_t stackBytes, std::function<void()> body) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stackBytes);
    // On the heap because this call may return before the thread runs.
    auto* heapBody = new std::function<void()>(std::move(body));
    int rc = pthread_create(&holder.handle, &attr, &ThreadEntry, heapBody);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heapBody;
        holder.active = false;
        return false;
    }
    holder.active = true;
    return true;
}

void JoinNativeThread(NativeThread& holder) {
    if (!holder.active) return;
    pthread_join(holder.handle, nullptr);
    // Makes a second join do nothing.
    holder.active = false;
    holder.handle = {};
}

} // namespace Platform
