// Reconnection: the device of the port went away (an unplugged adapter, a sensor switched off on
// a USB cable); once the same device is back, the port start-up runs again by itself. Unsent
// edits on the panel are not read over without asking.

#include "app/callbacks.h"
#include "app/connection.h"
#include "app/port_start.h"
#include "app/startup.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/sensor.h"
#include "gui/connection_view.h"
#include "gui/panel_binding.h"
#include "gui/sensor_view.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <string>

namespace {

constexpr double WATCH_INTERVAL = 0.5; // seconds between two looks for the device
// Looks that may still find the device not yet usable (its permissions are set a moment after it
// appears) before the program gives up and leaves the port to the user.
constexpr int OPEN_ATTEMPTS = 6;

// Asks before the sensor's parameters replace edits that were never sent. True: read them.
bool ReadOverEdits(const Window &w, int port) {
    if (!PanelModified(w.copy, w.sensor.info))
        return true;
    const std::string message =
        "The sensor on " + PortName(port) +
        " is connected again.\n\nThe panel holds parameter values that were not sent to the "
        "sensor. Read the sensor's parameters and replace them?\n\nYes: the panel shows the "
        "sensor's parameters.\nNo: the panel keeps its values; SEND writes them to the sensor.";
    return ConfirmPopup("Sensor connected again", message.c_str()) == 1;
}

// The port start-up of a port change, run by the program, on the device that came back.
void Reconnect(Window &w, int port) {
    Sensor &s = w.sensor;
    PortWatch &watch = w.watch;
    watch.reconnecting = true;
    s.link.stop_flag = 1;
    CloseCom(s.link.com);
    s.link.com = port;
    FillComPortRing(w);
    const std::string back = "Sensor back on " + PortName(port) + " - reconnecting ...";
    ShowStatusText(s.link, back.c_str());
    ShowConnectionState(w);
    if (ConnectSensor(w, port)) {
        const std::string serialNumber = SensorSerialNumber(s.info);
        if (!watch.serialNumber.empty() && serialNumber != watch.serialNumber) {
            // Another sensor under the adapter's name: the panel holds the other sensor's set,
            // calibration words included, and none of it may reach this one: its own set is
            // read, and until it has come nothing is written.
            const std::string number = serialNumber.empty() ? "unknown" : serialNumber;
            if (ReadSensorParameters(w)) {
                SetStatus(s.link,
                          ("Another sensor is connected now: serial number " + number).c_str());
            } else {
                SetSeriesLock(1);
                SetStatus(s.link, ("Another sensor, serial number " + number +
                                   ": its parameters did not come")
                                      .c_str());
            }
        } else if (ReadOverEdits(w, port)) {
            ReadSensorParameters(w);
            SetStatus(s.link, (std::string("Reconnected: ") + s.info.szVersion).c_str());
        } else {
            // The panel is what the user means: the variables follow it, so that adapting the
            // panel to the firmware shows the edited values.
            GetPanelValues(s);
            SetStatus(s.link, "Reconnected - the panel keeps its changes (SEND writes them)");
        }
    }
    ShowStatus(s.link);
    ShowConnectionState(w);
    InitGUI(w);
    // A device that is there but cannot be opened yet is tried again a few times.
    const bool open = GetInQLen(port) >= 0;
    if (open || PortLost(port) || ++watch.attempts >= OPEN_ATTEMPTS)
        ForgetLostPort(watch);
    watch.reconnecting = false;
}

void WatchPort(int, void *data) {
    Window &w = *static_cast<Window *>(data);
    PortWatch &watch = w.watch;
    // Never in the middle of something the user started, nor of a reconnection of its own.
    if (watch.reconnecting || CallbackRunning(w) || panels.pHandle <= 0)
        return;
    const int com = w.sensor.link.com;
    if (watch.identity.empty()) {
        if (!PortLost(com))
            return;
        watch.identity = GetComPortInfo(com).identity;
        watch.serialNumber = SensorSerialNumber(w.sensor.info);
        watch.seenAway = false;
        watch.attempts = 0;
        if (watch.identity.empty())
            return;
        ShowStatus(w.sensor.link); // says that the device is gone, also when nothing was under way
    }
    if (!ComIdentityPresent(watch.identity)) {
        watch.seenAway = true;
        return;
    }
    if (!watch.seenAway)
        return;
    RefreshComPorts();
    const int port = FindComPortByIdentity(watch.identity);
    if (port > 0)
        Reconnect(w, port);
}

} // namespace

void StartPortWatch(Window &w) {
    w.watch = PortWatch{};
    InstallPanelTimer(panels.pHandle, WATCH_INTERVAL, WatchPort, &w);
}

void ForgetLostPort(PortWatch &watch) {
    watch.identity.clear();
    watch.serialNumber.clear();
    watch.seenAway = false;
    watch.attempts = 0;
}
