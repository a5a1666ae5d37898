#pragma once
// A short text one thread writes while another reads it every frame: it is
// copied in and out under its own lock, so a reader never sees it half
// written or without its terminator.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "core/FixedText.h"

template <size_t N>
struct GuardedText {
    mutable std::mutex mutex;
    char text[N] = {};
};

// Stores text, cut to N - 1 bytes at a character boundary.
template <size_t N>
void SetGuardedText(GuardedText<N>& field, std::string_view text) {
    std::lock_guard<std::mutex> lock(field.mutex);
    SetFixedText(field.text, text);
}

template <size_t N>
std::string GuardedTextCopy(const GuardedText<N>& field) {
    std::lock_guard<std::mutex> lock(field.mutex);
    return std::string(FixedTextView(field.text));
}

template <size_t N>
bool GuardedTextEmpty(const GuardedText<N>& field) {
    std::lock_guard<std::mutex> lock(field.mutex);
    return field.text[0] == '\0';
}
