/*
 * Counts how often one signal is emitted, through a lambda connected in the constructor and
 * disconnected in the destructor, so the lambda capturing this never runs after the counter is
 * gone.
 */
#pragma once

#include <QObject>

// Counts the emissions of one signal while it lives.
class SignalCounter {
public:
    template <class Sender, class Signal>
    SignalCounter(Sender* sender, Signal signal) : connection(QObject::connect(sender, signal, [this] { ++emitted; }))
    {}
    ~SignalCounter() { QObject::disconnect(connection); }
    SignalCounter(const SignalCounter&) = delete;
    SignalCounter& operator=(const SignalCounter&) = delete;

    int count() const { return emitted; }
    void clear() { emitted = 0; }

private:
    int emitted = 0;
    QMetaObject::Connection connection;
};
