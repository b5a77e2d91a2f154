#pragma once
// A condition wait that lets events run (the receive notification, nested callbacks) without
// spinning.

#include <functional>

#include "platform/runtime.h"

// Processes events until `done` holds or `seconds` pass; false on the time limit.
inline bool WaitFor(const std::function<bool()> &done, double seconds) {
    const double deadline = Timer() + seconds;
    while (!done()) {
        if (Timer() > deadline)
            return false;
        ProcessEventsUntil(deadline);
    }
    return true;
}
