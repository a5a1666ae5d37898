#pragma once
// Float lanes for loops written once for every instruction set: each clone's
// compiler maps them onto the widest registers it has, and the lanes, and so
// the order of every sum, stay the same on every machine.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));

// Halves, then halves again: a few vector additions instead of seven in a row.
[[gnu::always_inline]] inline float AddLanes8(const Lanes8& v) {
    const Lanes4 a = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
    const Lanes4 b = a + __builtin_shufflevector(a, a, 2, 3, 0, 1);
    return b[0] + b[1];
}
