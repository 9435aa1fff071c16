// Ends like the launcher after an update check, with one ordering forced that a busy
// machine gives only now and then: the update thread, whose owner has already seen it
// finish, reaches the end of its system thread only once OpenSSL's teardown at exit has
// freed what it keeps for every thread. A thread that still holds such state then frees
// it a second time. app_update_test runs it.
//
// Exit status 0: the update thread held no OpenSSL state by then; 3: it still did (the
// heap may or may not notice the double free, AddressSanitizer does); 4: the ordering
// was never reached, so nothing was shown; 5: the check it ends after failed.
#include "local_update_server.h"
#include "manifest_signer.h"
#include "platform/tasks/queued_call.h"
#include "platform/tasks/thread_handover.h"
#include "tests/support/gui_event_loop.h"
#include "tests/support/openssl_thread_key.h"
#include "updates/app_update.h"
#include "updates/update_worker.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore>
#include <unistd.h>

// glibc's own name for the function this program takes the place of.
extern "C" int __pthread_key_create(pthread_key_t* key, void (*destructor)(void*));

namespace {

// What the interposed key functions, the held thread and the verdict at exit share; they
// meet only through free functions, so it cannot live anywhere narrower.
std::atomic<pthread_key_t> cryptoThreadKey{PTHREAD_KEYS_MAX};  // OpenSSL's thread-stop key, once made
pthread_key_t lastPassKey;
std::atomic<bool> threadHeld{false};
std::atomic<bool> orderingReached{false};
std::atomic<bool> stateHeldAtExit{false};
std::binary_semaphore threadMayEnd{0};
std::binary_semaphore threadEnded{0};

const char kFirstPass = 0;

// Runs in the system thread's passes over its keys. Set again in the first pass, it runs
// once more in a second one, and so after every destructor of the first, OpenSSL's too.
void lastPass(void* pass)
{
    if (pass == &kFirstPass) {
        pthread_setspecific(lastPassKey, &lastPassKey);
        return;
    }
    threadEnded.release();
}

// On the update thread, destroyed after its owner's wait() has returned and before the
// system thread's keys are destroyed: there it waits for OpenSSL's teardown.
struct HeldEnd {
    ~HeldEnd()
    {
        threadMayEnd.acquire();
        stateHeldAtExit = pthread_getspecific(cryptoThreadKey) != nullptr;
        pthread_setspecific(lastPassKey, &kFirstPass);
    }
};

void reportAtExit()
{
    if (!orderingReached) {
        std::fputs("OpenSSL's teardown at exit never dropped its thread key while the update thread was held\n",
                   stderr);
        ::_exit(4);
    }
    if (stateHeldAtExit) {
        std::fputs(
            "the update thread still held OpenSSL state after its owner saw it finish; OpenSSL's teardown "
            "at exit had already freed it, and the thread's end freed it again\n",
            stderr);
        ::_exit(3);
    }
}

}  // namespace

// OpenSSL makes its thread-stop key with a destructor of its own; that key is the one
// remembered. ThreadSanitizer makes a key of its own before it can see anything, so the two
// key functions stay out of its sight.
extern "C" __attribute__((no_sanitize("thread"))) int pthread_key_create(pthread_key_t* key, void (*destructor)(void*))
{
    const int made = __pthread_key_create(key, destructor);
    if (made == 0 && openssl_thread_stop_destructor(destructor)) cryptoThreadKey = *key;
    return made;
}

// OpenSSL drops its thread-stop key right after freeing every thread's state, before the
// rest of its teardown: the held update thread ends in between.
extern "C" __attribute__((no_sanitize("thread"))) int pthread_key_delete(pthread_key_t key)
{
    static const auto systemDelete = reinterpret_cast<int (*)(pthread_key_t)>(dlsym(RTLD_NEXT, "pthread_key_delete"));
    if (key == cryptoThreadKey && threadHeld.exchange(false)) {
        orderingReached = true;
        threadMayEnd.release();
        threadEnded.acquire();
    }
    return systemDelete(key);
}

int main(int argc, char** argv)
{
    // Registered before OpenSSL registers its teardown, so it runs after it.
    std::atexit(reportAtExit);
    pthread_key_create(&lastPassKey, lastPass);
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    LocalUpdateServer server;
    LocalUpdateServer::Response manifest;
    manifest.body = manifest_test::signedDocument(manifest_test::compact(manifest_test::validPayload()));
    server.answer(QStringLiteral("/api/corvane/latest"), manifest);

    AppUpdate::Config config;
    config.origin = QUrl(server.origin());
    config.publicKey = manifest_test::publicKeyBlob();
    config.version = QStringLiteral("0.3.5");
    config.downloadDirectory = folder.filePath(QStringLiteral("updates"));
    config.installDirectory = QStringLiteral("/opt/Corvane");
    {
        AppUpdate update(config, AppUpdate::Seams(), nullptr);
        update.check();  // verifies the manifest's signature on the update thread
        if (!pumpUntil([&] { return update.state() == AppUpdate::Available; })) {
            std::fprintf(stderr, "the check ended in state %d: %s\n", int(update.state()),
                         update.message().toLocal8Bit().constData());
            ::_exit(5);
        }
        QSemaphore planted;
        queueCall(update.worker(), [&] {
            static thread_local HeldEnd held;
            (void)&held;
            threadHandOver(&planted);
            planted.release();
        });
        planted.acquire();
        threadTakeOver(&planted);
        threadHeld = true;
    }
    return 0;
}
