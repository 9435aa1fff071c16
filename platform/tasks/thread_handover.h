#pragma once

// An ordering between two threads that Qt provides with its own locks, which ThreadSanitizer
// cannot see inside the uninstrumented Qt libraries: what a thread did before
// `threadHandOver(key)` happens before what another thread does after `threadTakeOver(key)`
// with the same key. Outside ThreadSanitizer builds both do nothing.

#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef CORVANE_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

inline void threadHandOver([[maybe_unused]] const void* key)
{
#ifdef CORVANE_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void threadTakeOver([[maybe_unused]] const void* key)
{
#ifdef CORVANE_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(key));
#endif
}
