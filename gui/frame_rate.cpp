// The frame-rate label: a frame counter read against the timer, shown at most twice a second so
// the label costs the loop nothing it would notice.
#include "gui/frame_rate.h"

#include "layout/controls.h"
#include "platform/runtime.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double SHOW_INTERVAL = 0.5;
constexpr const char *IDLE_TEXT = "— fps";

struct FrameRate {
    bool counting = false;
    double since = 0; // Timer() of the frame that opened the current interval
    long frames = 0;  // frames drawn since then
};
FrameRate rate;

} // namespace

void CountFrame(double now) {
    if (!rate.counting) {
        rate = {true, now, 0};
        return;
    }
    ++rate.frames;
    const double elapsed = now - rate.since;
    if (elapsed < SHOW_INTERVAL)
        return;
    // Tenths by integers: the text does not depend on the locale's decimal sign.
    const long tenths = std::lround(double(rate.frames) / elapsed * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%ld fps", tenths / 10, tenths % 10);
    SetCtrlVal(panels.pHandle, PANEL_FPS, text);
    rate.since = now;
    rate.frames = 0;
}

void ShowIdleFrameRate() {
    rate.counting = false;
    SetCtrlVal(panels.pHandle, PANEL_FPS, IDLE_TEXT);
}
