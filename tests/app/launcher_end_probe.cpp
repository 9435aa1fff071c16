// Linked with the launcher's own main, it is the launcher with one ordering forced that a
// busy machine gives only now and then: a thread that nobody joins (every QThread, Qt's own
// HTTP thread among them) has been seen finished by whoever waited for it, but reaches the
// end of its system thread only when the program's exit handlers have got to where
// OpenSSL's teardown runs. That teardown frees what OpenSSL keeps for every thread, and a
// thread that still holds such state then frees it a second time. app_launcher_process_test
// runs it.
//
// Exit status as the launcher's, or 3: OpenSSL's teardown at exit freed the state of a
// thread that had not ended (AddressSanitizer may stop the program before, at the second
// free); 4: no such thread ended holding OpenSSL state, so nothing was shown.
#include "tests/support/openssl_thread_key.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

// glibc's own name for the function this program takes the place of.
extern "C" int __pthread_key_create(pthread_key_t* key, void (*destructor)(void*));

namespace {

// What the interposed thread functions, the held threads and the exit handlers share;
// they meet only through free functions, so it cannot live anywhere narrower.
struct HeldEnds {
    std::atomic<pthread_key_t> cryptoThreadKey{PTHREAD_KEYS_MAX};  // OpenSSL's thread-stop key, once made
    pthread_key_t lastPassKey;
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;   // threads that reached their end holding OpenSSL state
    int ended = 0;  // of those, the ones through their key destructors
    bool released = false;
    bool teardownWhileHeld = false;
};
HeldEnds ends;

const char kFirstPass = 0;

// Runs in a held thread's passes over its keys. Set again in the first pass, it runs once
// more in a second one, and so after every destructor of the first, OpenSSL's too.
void lastPass(void* pass)
{
    if (pass == &kFirstPass) {
        pthread_setspecific(ends.lastPassKey, &ends.lastPassKey);
        return;
    }
    const std::lock_guard lock(ends.mutex);
    ++ends.ended;
    ends.changed.notify_all();
}

bool detached()
{
    pthread_attr_t attributes;
    int state = PTHREAD_CREATE_JOINABLE;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getdetachstate(&attributes, &state);
        pthread_attr_destroy(&attributes);
    }
    return state == PTHREAD_CREATE_DETACHED;
}

// The thread's start function has returned, so whoever waits for it has been told it
// finished; what is left is the end of the system thread, which waits here.
void holdEnd()
{
    std::unique_lock lock(ends.mutex);
    ++ends.held;
    ends.changed.wait(lock, [] { return ends.released; });
    lock.unlock();
    pthread_setspecific(ends.lastPassKey, &kFirstPass);
}

// Lets the held threads end and waits until each has been through its key destructors.
void releaseHeldEnds()
{
    std::unique_lock lock(ends.mutex);
    ends.released = true;
    ends.changed.notify_all();
    ends.changed.wait(lock, [] { return ends.ended == ends.held; });
}

void reportAtExit()
{
    releaseHeldEnds();
    if (ends.teardownWhileHeld) {
        std::fputs(
            "OpenSSL's teardown at exit freed the state of a thread that had not ended, and that thread's end "
            "freed it again\n",
            stderr);
        ::_exit(3);
    }
    if (ends.held == 0) {
        std::fputs("no thread that nobody joins ended holding OpenSSL state, so nothing was shown\n", stderr);
        ::_exit(4);
    }
}

// Registered before OpenSSL is first used, so it runs after every other exit handler.
const bool reportRegistered = [] {
    __pthread_key_create(&ends.lastPassKey, lastPass);
    return std::atexit(reportAtExit) == 0;
}();

struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* startWithHeldEnd(void* start)
{
    const Start own = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    void* const result = own.routine(own.argument);
    const pthread_key_t key = ends.cryptoThreadKey;
    if (key != PTHREAD_KEYS_MAX && pthread_getspecific(key) && detached()) holdEnd();
    return result;
}

}  // namespace

// Every thread starts through startWithHeldEnd.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto systemCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    auto* start = new Start{routine, argument};
    const int made = systemCreate(thread, attributes, startWithHeldEnd, start);
    if (made != 0) delete start;
    return made;
}

// OpenSSL makes its thread-stop key with a destructor of its own; that key is the one
// remembered. Its teardown at exit, if it has one, is registered right after: the held
// threads are let go just behind it, where it would have run. ThreadSanitizer makes a key
// of its own before it can see anything, so the two key functions stay out of its sight.
extern "C" __attribute__((no_sanitize("thread"))) int pthread_key_create(pthread_key_t* key, void (*destructor)(void*))
{
    const int made = __pthread_key_create(key, destructor);
    if (made == 0 && openssl_thread_stop_destructor(destructor)) {
        ends.cryptoThreadKey = *key;
        std::atexit(releaseHeldEnds);
    }
    return made;
}

// OpenSSL drops its thread-stop key right after freeing every thread's state, before the
// rest of its teardown: a thread held then shows what its own end does after that.
extern "C" __attribute__((no_sanitize("thread"))) int pthread_key_delete(pthread_key_t key)
{
    static const auto systemDelete = reinterpret_cast<int (*)(pthread_key_t)>(dlsym(RTLD_NEXT, "pthread_key_delete"));
    if (key == ends.cryptoThreadKey) {
        {
            const std::lock_guard lock(ends.mutex);
            ends.teardownWhileHeld = ends.held > ends.ended && !ends.released;
        }
        releaseHeldEnds();
    }
    return systemDelete(key);
}
