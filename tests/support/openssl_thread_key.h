#pragma once
// For the probes that interpose pthread_key_create to find OpenSSL's thread-stop key: the
// key whose destructor frees what libcrypto keeps for a thread, which its teardown at exit
// frees for every thread at once before it drops the key.

#include <dlfcn.h>

#include <cstring>

// Whether a key made with `destructor` is that key: its destructor lies in libcrypto.
inline bool openssl_thread_stop_destructor(void (*destructor)(void*))
{
    Dl_info where;
    return destructor && dladdr(reinterpret_cast<void*>(destructor), &where) && where.dli_fname &&
           std::strstr(where.dli_fname, "libcrypto");
}
