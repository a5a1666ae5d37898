#pragma once
// Functions compiled once per instruction set and chosen when the program
// loads, so the default build target still uses the processor's wider
// instructions.
//
// The loader calls a clone's resolver before ThreadSanitizer's runtime is up,
// and that build instruments the resolver too: it keeps the default code only.
#if defined(__SANITIZE_THREAD__)
#define TL_VECTOR_CLONES(...)
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TL_VECTOR_CLONES(...)
#endif
#endif
#ifndef TL_VECTOR_CLONES
#define TL_VECTOR_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
