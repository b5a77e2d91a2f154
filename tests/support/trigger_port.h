#pragma once
// A second pseudo-terminal whose incoming byte runs an action inside the program's event
// processing: the tests' way to act (click STOP, press a command) while a loop runs nested in a
// callback. fire() may be called from another thread; the action runs on the event thread.

#include <functional>

#include "platform/runtime.h"
#include "tests/support/pty_pair.h"

class TriggerPort {
public:
    explicit TriggerPort(int port) : port_(port) {
        current() = this;
        MapComPort(port_, line_.slavePath());
        opened_ = OpenComConfig(port_, "", 19200, 0, 8, 1, 4096, 4096) >= 0;
        if (opened_)
            InstallComCallback(port_, COM_EVENT_NOTIFY_COUNT, 1, 0, OnByte, nullptr);
    }
    ~TriggerPort() {
        if (opened_) {
            InstallComCallback(port_, 0, 1, 0, nullptr, nullptr);
            CloseCom(port_);
        }
        current() = nullptr;
    }
    TriggerPort(const TriggerPort &) = delete;
    TriggerPort &operator=(const TriggerPort &) = delete;

    bool opened() const { return opened_; }
    std::function<void()> action;
    void fire() const { line_.write({1}); }

private:
    static TriggerPort *&current() {
        static TriggerPort *instance = nullptr;
        return instance;
    }
    static void OnByte(int, int eventMask, void *) {
        TriggerPort *self = current();
        if (!self || !(eventMask & COM_EVENT_NOTIFY_COUNT))
            return;
        char buf[64];
        const int n = GetInQLen(self->port_);
        ComRd(self->port_, buf, n < 64 ? n : 64);
        if (self->action)
            self->action();
    }

    int port_;
    bool opened_ = false;
    PtyPair line_;
};
