// The indicators' timer: the sensor's state, the broker's and Record's, as they are now.

#include "app/connection.h"

#include "app/window.h"
#include "gui/connection_view.h"
#include "layout/controls.h"
#include "platform/runtime.h"

namespace {

// Four ticks a second, and each tick redraws every indicator.
constexpr double WATCH_INTERVAL = 0.25; // seconds

// Every state but CONNECTED and REFUSED shows as a warning.
Tone ToneOf(BrokerState state) {
    switch (state) {
    case BrokerState::CONNECTED:
        return Tone::GOOD;
    case BrokerState::REFUSED:
        return Tone::FAULT;
    default:
        return Tone::WARNING;
    }
}

void WatchTick(int, void *data) {
    Window &w = *static_cast<Window *>(data);
    ShowConnectionState(w);
    w.displays.ShowAge(Timer());
    const BrokerStatus broker = w.publishing.State();
    // With publishing inactive the text is empty, while the tone still follows the broker's state.
    ShowBrokerState(w.indicators,
                    w.publishing.Active() ? BrokerStatusText(broker, w.publishing.Dropped()) : "",
                    ToneOf(broker.state));
    double seconds = 0;
    long lines = 0;
    // Record's elapsed seconds and line count come back through the pointers; the result says
    // whether it is recording.
    const bool recording = w.recording.Progress(&seconds, &lines);
    ShowRecordingMark(w.indicators, recording, seconds, lines);
}

} // namespace

void ShowConnectionState(Window &w) {
    const ConnectionView view = DescribeConnection(w.sensor);
    w.sensor.feed.State(view.state);
    ShowConnection(w.indicators, view);
}

void WatchConnection(Window &w) {
    // The indicators are prepared before the timer can fire its first tick.
    PrepareIndicators(w.indicators);
    InstallPanelTimer(panels.pHandle, WATCH_INTERVAL, WatchTick, &w);
}
