#pragma once

#include <QTimer>

#include <functional>

// The two clocks of the automatic update checks: a first check shortly after
// start-up, then one at a fixed interval. Tests replace them to fire by hand.
// GUI thread.
class UpdateTimers {
public:
    virtual ~UpdateTimers() = default;
    // Fires `fire` every `intervalMs` from now on.
    virtual void startRepeating(int intervalMs, std::function<void()> fire) = 0;
    // Fires `fire` once, `delayMs` from now.
    virtual void singleShot(int delayMs, std::function<void()> fire) = 0;
};

// The real clocks: a very coarse repeating timer (hours apart, exactness does not
// matter) and a single shot.
class QtUpdateTimers final : public UpdateTimers {
public:
    void startRepeating(int intervalMs, std::function<void()> fire) override
    {
        timer_.setTimerType(Qt::VeryCoarseTimer);
        timer_.setInterval(intervalMs);
        QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(fire));
        timer_.start();
    }
    void singleShot(int delayMs, std::function<void()> fire) override
    {
        QTimer::singleShot(delayMs, &timer_, std::move(fire));
    }

private:
    QTimer timer_;
};
