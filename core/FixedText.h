#pragma once
// Copies between the model's fixed-size, NUL-terminated text fields.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/TextUtil.h"

// Copies bytes up to the source's terminator, never more than the source's
// capacity and never more than the destination's capacity minus one, then
// terminates. Longer text is cut at a character boundary without a message.
template <size_t DstN, size_t SrcN>
void CopyFixedText(char (&dst)[DstN], const char (&src)[SrcN]) {
    static_assert(DstN > 0, "destination needs room for the terminator");
    size_t length = 0;
    while (length < SrcN && src[length] != '\0') ++length;
    const size_t n = Utf8CutLength(std::string_view(src, length), DstN - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

inline void CopyCString256(char (&dst)[256], const char (&src)[128]) { CopyFixedText(dst, src); }
inline void CopyCString64(char (&dst)[64], const char (&src)[64]) { CopyFixedText(dst, src); }
inline void CopyCString128(char (&dst)[128], const char (&src)[256]) { CopyFixedText(dst, src); }

// Stores a text into a fixed field, cut to the capacity minus one byte at a
// character boundary.
template <size_t N>
void SetFixedText(char (&dst)[N], std::string_view text) {
    static_assert(N > 0, "destination needs room for the terminator");
    const size_t n = Utf8CutLength(text, N - 1);
    if (n > 0) std::memmove(dst, text.data(), n); // an empty view may carry no pointer
    dst[n] = '\0';
}

// Length of a fixed field's text (up to its terminator or its capacity).
template <size_t N>
size_t FixedTextLength(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return n;
}

template <size_t N>
std::string_view FixedTextView(const char (&field)[N]) {
    return std::string_view(field, FixedTextLength(field));
}
