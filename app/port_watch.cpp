// Reconnection: the device of the port went away (an unplugged adapter, a sensor switched off on
// a USB cable); once the same device is back, the port start-up runs again by itself. Unsent
// edits on the panel are not read over without asking.

#include "app/callbacks.h"
#include "app/connection.h"
#include "app/startup.h"
#include "com232/link.h"
#include "com232/sensor.h"
#include "gui/panel_binding.h"
#include "gui/transfer.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <string>

namespace {

constexpr double WATCH_INTERVAL = 0.5; // seconds between two looks for the device
// Looks that may still find the device not yet usable (its permissions are set a moment after it
// appears) before the program gives up and leaves the port to the user.
constexpr int OPEN_ATTEMPTS = 6;

struct PortWatch {
    std::string identity;     // of the device that went away; empty: none is waited for
    std::string serialNumber; // of the sensor that went away with it; empty: it did not say
    bool seenAway = false;    // it was seen gone: the next time it is there, it came back
    int attempts = 0;
    bool reconnecting = false;
};
PortWatch watch;

// Asks before the sensor's parameters replace edits that were never sent. True: read them.
bool ReadOverEdits(int port) {
    if (!PanelModified())
        return true;
    const std::string message =
        "The sensor on " + PortName(port) +
        " is connected again.\n\nThe panel holds parameter values that were not sent to the "
        "sensor. Read the sensor's parameters and replace them?\n\nYes: the panel shows the "
        "sensor's parameters.\nNo: the panel keeps its values; SEND writes them to the sensor.";
    return ConfirmPopup("Sensor connected again", message.c_str()) == 1;
}

// The port start-up of a port change, run by the program, on the device that came back.
void Reconnect(int port) {
    watch.reconnecting = true;
    linkState.stop_flag = 1;
    CloseCom(linkState.com);
    linkState.com = port;
    FillComPortRing();
    const std::string back = "Sensor back on " + PortName(port) + " - reconnecting ...";
    ShowStatusText(back.c_str());
    ShowConnection();
    if (ConnectSensor(port)) {
        const std::string serialNumber = SensorSerialNumber(sensor);
        if (!watch.serialNumber.empty() && serialNumber != watch.serialNumber) {
            // Another sensor under the adapter's name: the panel holds the other sensor's set,
            // calibration words included, and none of it may reach this one: its own set is
            // read, and until it has come nothing is written.
            const std::string number = serialNumber.empty() ? "unknown" : serialNumber;
            if (ReadSensorParameters()) {
                SetStatus(("Another sensor is connected now: serial number " + number).c_str());
            } else {
                SetSeriesLock(1);
                SetStatus(
                    ("Another sensor, serial number " + number + ": its parameters did not come")
                        .c_str());
            }
        } else if (ReadOverEdits(port)) {
            ReadSensorParameters();
            SetStatus((std::string("Reconnected: ") + sensor.szVersion).c_str());
        } else {
            // The panel is what the user means: the variables follow it, so that adapting the
            // panel to the firmware shows the edited values.
            GetPanelValues();
            SetStatus("Reconnected - the panel keeps its changes (SEND writes them)");
        }
    }
    ShowStatus();
    ShowConnection();
    InitGUI();
    // A device that is there but cannot be opened yet is tried again a few times.
    const bool open = GetInQLen(port) >= 0;
    if (open || PortLost(port) || ++watch.attempts >= OPEN_ATTEMPTS)
        ForgetLostPort();
    watch.reconnecting = false;
}

void WatchPort(int) {
    // Never in the middle of something the user started, nor of a reconnection of its own.
    if (watch.reconnecting || CallbackRunning() || panels.pHandle <= 0)
        return;
    const int com = linkState.com;
    if (watch.identity.empty()) {
        if (!PortLost(com))
            return;
        watch.identity = GetComPortInfo(com).identity;
        watch.serialNumber = SensorSerialNumber(sensor);
        watch.seenAway = false;
        watch.attempts = 0;
        if (watch.identity.empty())
            return;
        ShowStatus(); // says that the device is gone, also when nothing was under way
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
        Reconnect(port);
}

} // namespace

void StartPortWatch() {
    watch = PortWatch{};
    InstallPanelTimer(panels.pHandle, WATCH_INTERVAL, WatchPort);
}

void ForgetLostPort() {
    watch.identity.clear();
    watch.serialNumber.clear();
    watch.seenAway = false;
    watch.attempts = 0;
}
