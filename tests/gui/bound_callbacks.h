#pragma once
// Control callbacks a test binds with its own window (or calibration procedure) as their data,
// taken off again when the test ends: the panels outlive every test of the process, and a later
// click must not reach a window that is gone.

#include <utility>
#include <vector>

#include "platform/runtime.h"

class BoundCallbacks {
public:
    BoundCallbacks() = default;
    ~BoundCallbacks() {
        for (const auto &[panel, control] : bound_)
            InstallCtrlCallback(panel, control, nullptr, nullptr);
    }
    BoundCallbacks(const BoundCallbacks &) = delete;
    BoundCallbacks &operator=(const BoundCallbacks &) = delete;

    void Bind(int panel, int control, CtrlCallbackPtr callback, void *callbackData) {
        InstallCtrlCallback(panel, control, callback, callbackData);
        bound_.emplace_back(panel, control);
    }

private:
    std::vector<std::pair<int, int>> bound_;
};
