#pragma once
// Functions compiled once per instruction set and chosen when the program
// loads, so the default build target still uses the processor's wider
// instructions.
//
// The loader calls a clone's resolver before ThreadSanitizer's runtime is up,
// and that build instruments the resolver too: it keeps the default code only.
// TL_VECTOR_CLONES_OFF tells code that names its clone itself.
#if defined(__SANITIZE_THREAD__)
#define TL_VECTOR_CLONES_OFF
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TL_VECTOR_CLONES_OFF
#endif
#endif
#ifdef TL_VECTOR_CLONES_OFF
#define TL_VECTOR_CLONES(...)
#else
#define TL_VECTOR_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
