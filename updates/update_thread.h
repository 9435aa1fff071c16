#pragma once

#include <QThread>

// The update thread. What was handed to it with deleteLater (the worker with its network
// objects) is destroyed on it, and then the state OpenSSL keeps for it is released, all
// before wait() returns. Left to the end of the system thread, which comes only after
// wait() has returned, that state would be freed at a moment nobody orders: on a busy
// machine, while the program is already ending and OpenSSL's teardown at exit frees the
// same blocks.
class UpdateThread final : public QThread {
protected:
    void run() override;
};
