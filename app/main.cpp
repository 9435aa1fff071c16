#include "app/launcher_main.h"

#include <openssl/crypto.h>

int main(int argc, char** argv)
{
    // OpenSSL keeps state for every thread that used it. Its teardown at exit would free
    // that state for all threads at once, without their locks, while a thread whose end
    // nobody waits for (Qt's HTTP thread after the TLS of an update check, every QThread
    // after wait() has returned) can still be freeing its own: twice freed. Without the
    // teardown, each thread's end frees its own, and what the process still holds at exit
    // goes with it. Only the first use of OpenSSL decides, so this comes before any.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return qMain(argc, argv);
}
