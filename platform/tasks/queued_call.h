#pragma once

#include "platform/tasks/thread_handover.h"

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

// A call on its way to the receiver's thread. Qt orders its posting before its running
// under the event queue lock, which ThreadSanitizer cannot see inside the uninstrumented
// Qt library; so each copy or move hands the call over again once it is written (the
// last one is the copy inside the event that Qt posts), and running it takes it over
// before reading anything of it.
template <class Receiver, class Call>
class QueuedCall {
public:
    QueuedCall(Receiver* receiver, Call call) : receiver_(receiver), call_(std::move(call)) { threadHandOver(&key); }
    QueuedCall(QueuedCall&& other) : receiver_(other.receiver_), call_(std::move(other.call_)) { threadHandOver(&key); }
    QueuedCall(const QueuedCall& other) : receiver_(other.receiver_), call_(other.call_) { threadHandOver(&key); }
    QueuedCall& operator=(const QueuedCall&) = delete;

    void operator()()
    {
        threadTakeOver(&key);
        if constexpr (std::is_member_function_pointer_v<Call>)
            (receiver_->*call_)();
        else
            call_();
    }

private:
    static inline const char key = 0;
    Receiver* receiver_;
    Call call_;
};

// Runs `call` (a functor, or a member function of `receiver` taking nothing) on the
// receiver's thread through its event queue, never on the caller's stack. What the
// caller did before happens before the call.
template <class Receiver, class Call>
void queueCall(Receiver* receiver, Call call)
{
    QMetaObject::invokeMethod(receiver, QueuedCall<Receiver, Call>(receiver, std::move(call)), Qt::QueuedConnection);
}
