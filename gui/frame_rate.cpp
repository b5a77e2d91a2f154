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

} // namespace

void FrameRateLabel::CountFrame(double now) {
    if (!counting_) {
        counting_ = true;
        since_ = now;
        frames_ = 0;
        return;
    }
    ++frames_;
    const double elapsed = now - since_;
    if (elapsed < SHOW_INTERVAL)
        return;
    // Tenths by integers: the text does not depend on the locale's decimal sign.
    const long tenths = std::lround(double(frames_) / elapsed * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%ld fps", tenths / 10, tenths % 10);
    SetCtrlVal(panels.pHandle, PANEL_FPS, text);
    since_ = now;
    frames_ = 0;
}

void FrameRateLabel::ShowIdle() {
    counting_ = false;
    SetCtrlVal(panels.pHandle, PANEL_FPS, IDLE_TEXT);
}
