/*
 * Runs the event loop, then destroys deferred-delete objects and releases OpenSSL's per-thread
 * state.
 */
#include "updates/update_thread.h"

#include <QCoreApplication>
#include <QEvent>

#include <openssl/crypto.h>

void UpdateThread::run()
{
    exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OPENSSL_thread_stop();
}
